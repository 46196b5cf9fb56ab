/*
 * Parses a command line against a table of declared options. The declaring calls add rows that
 * hold a name, a kind and a pointer to the caller's variable; Parse looks names up there and
 * writes through the pointers, and Usage prints the same rows in the order of declaration. Options
 * must therefore be declared before parsing, and their variables must outlive it. ParseOrExit
 * wraps this for a command, printing help or errors and giving an exit code.
 */
#include "options.hpp"

#include <fmt/format.h>

#include <charconv>
#include <iostream>
#include <optional>

namespace tl::release {

void Options::Value(std::string name, std::string* out, std::string help) {
  // The pointer is stored as void*, so the kind is the only record of its type. Parse casts back
  // by kind, and the two must agree in these four methods.
  options_.push_back({std::move(name), Kind::Value, out, std::move(help)});
}
void Options::Int(std::string name, int64_t* out, std::string help) {
  options_.push_back({std::move(name), Kind::Int, out, std::move(help)});
}
void Options::List(std::string name, std::vector<std::string>* out, std::string help) {
  options_.push_back({std::move(name), Kind::List, out, std::move(help)});
}
void Options::Flag(std::string name, bool* out, std::string help) {
  options_.push_back({std::move(name), Kind::Flag, out, std::move(help)});
}

// Returns the first match, so a name declared twice reaches only its first row; nullptr when there
// is none.
const Options::Option* Options::find(std::string_view name) const {
  for (const Option& o : options_) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

// Reads from left to right and stops at the first error or help request; values stored before that
// point stay written.
Result<Options::Outcome> Options::Parse(const std::vector<std::string>& args,
                                        std::vector<std::string>& positional) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    // A lone "-" and an empty argument are positional.
    if (arg.size() < 2 || arg[0] != '-') {
      positional.emplace_back(arg);
      continue;
    }
    arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
    std::string_view name = arg;
    std::optional<std::string> value;
    // Splits at the first "=", so "--a=b=c" gives the name a and the value "b=c". "--a=" gives an
    // empty value, which still counts as given and doesn't take the next argument.
    if (const size_t eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = std::string(arg.substr(eq + 1));
    }
    if (name == "h" || name == "help") return Outcome::Help;
    const Option* opt = find(name);
    if (opt == nullptr) return Fail(Errorf("unknown option -{}", name));
    // A flag never takes the next argument: in "--x false" the word false becomes positional, and
    // only "--x=false" clears it.
    if (opt->kind == Kind::Flag) {
      if (value && *value != "true" && *value != "false") {
        return Fail(Errorf("option -{} takes no value other than true or false", name));
      }
      *static_cast<bool*>(opt->out) = !value || *value == "true";
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return Fail(Errorf("option -{} needs a value", name));
      // The next argument is taken whatever it looks like, so "--n -5" yields -5. The ++i keeps
      // the loop from reading it again.
      value = args[++i];
    }
    switch (opt->kind) {
      case Kind::Value:
        *static_cast<std::string*>(opt->out) = *value;
        break;
      case Kind::List:
        static_cast<std::vector<std::string>*>(opt->out)->push_back(*value);
        break;
      case Kind::Int: {
        int64_t n = 0;
        const auto* end = value->data() + value->size();
        // from_chars accepts no leading space or plus sign. An overflow sets ec, and "80x" stops
        // at the x with p short of end; either is refused before the output is touched.
        const auto [p, ec] = std::from_chars(value->data(), end, n);
        if (ec != std::errc() || p != end || value->empty()) {
          return Fail(Errorf("option -{}: {} is not an integer", name, *value));
        }
        *static_cast<int64_t*>(opt->out) = n;
        break;
      }
      // Flags were handled before the switch; the case keeps it covering every Kind.
      case Kind::Flag:
        break;
    }
  }
  return Outcome::Ok;
}

std::string Options::Usage() const {
  std::string out = fmt::format("usage: {}\n", usageLine_);
  for (const Option& o : options_) {
    const char* arg = o.kind == Kind::Flag ? "" : o.kind == Kind::Int ? " N" : " VALUE";
    out += fmt::format("  --{}{}\n      {}\n", o.name, arg, o.help);
  }
  return out;
}

// Errors go to stderr and requested help to stdout. Since 0 is a real exit code, callers must test
// for a result of 0 or more, not for nonzero.
int ParseOrExit(Options& opts, const std::vector<std::string>& args,
                std::vector<std::string>& positional) {
  auto outcome = opts.Parse(args, positional);
  if (!outcome) {
    std::cerr << outcome.error().message() << "\n" << opts.Usage();
    return 2;
  }
  if (*outcome == Options::Outcome::Help) {
    std::cout << opts.Usage();
    return 0;
  }
  return -1;
}

}  // namespace tl::release

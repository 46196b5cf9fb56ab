/*
 * Turns an argument list into values written straight through the pointers that String, Int and
 * Bool registered. Registration comes first, since Parse looks each name up in flags_ and the
 * usage text is built from the same list. Parse prints nothing: help and mistakes come back as a
 * ParseOutcome, which Report can write out and turn into an exit code. Values stored before a
 * mistake stay stored, so a Bad outcome can leave some targets updated.
 */
#include "base/flags.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>

#include "base/quote.hpp"

namespace tl {

int Report(const ParseOutcome& outcome) {
  std::FILE* out = outcome.kind == ParseOutcome::Kind::Bad ? stderr : stdout;
  std::fwrite(outcome.text.data(), 1, outcome.text.size(), out);
  std::fflush(out);
  return outcome.ExitCode();
}

void FlagSet::String(std::string name, std::string* target, std::string usage) {
  // An empty default text makes Usage leave out the "(default ...)" part. Taking the text now
  // keeps later parsing from changing it.
  std::string def = target->empty() ? std::string() : Quote(*target);
  flags_.push_back({std::move(name), Type::String, target, std::move(usage), std::move(def)});
}

void FlagSet::Int(std::string name, int64_t* target, std::string usage) {
  std::string def = *target == 0 ? std::string() : std::to_string(*target);
  flags_.push_back({std::move(name), Type::Int, target, std::move(usage), std::move(def)});
}

void FlagSet::Bool(std::string name, bool* target, std::string usage) {
  std::string def = *target ? "true" : "";
  flags_.push_back({std::move(name), Type::Bool, target, std::move(usage), std::move(def)});
}

// The first definition wins when a name is registered twice.
const FlagSet::Flag* FlagSet::find(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::string FlagSet::Usage() const {
  std::string out = header_.empty() ? fmt::format("Usage: {} [options]\n", program_) : header_;
  if (!out.ends_with('\n')) out.push_back('\n');
  // Sorting pointers gives alphabetical help while flags_ keeps its registration order.
  std::vector<const Flag*> sorted;
  for (const auto& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  for (const Flag* f : sorted) {
    const char* type = f->type == Type::String ? " string" : f->type == Type::Int ? " int" : "";
    out += fmt::format("  --{}{}\n        {}", f->name, type, f->usage);
    if (!f->defaultText.empty()) out += fmt::format(" (default {})", f->defaultText);
    out.push_back('\n');
  }
  return out;
}

ParseOutcome FlagSet::bad(std::string complaint) const {
  return {ParseOutcome::Kind::Bad, complaint + "\n" + Usage()};
}

ParseOutcome FlagSet::Parse(const std::vector<std::string>& args) {
  rest_.clear();
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // "-" alone and plain words end the options
    if (arg == "--") {
      // Step past the "--" so that it does not end up in rest_.
      ++i;
      break;
    }
    const size_t dashes = arg[1] == '-' ? 2 : 1;
    std::string_view body = std::string_view(arg).substr(dashes);
    // Refuses forms such as "---x" and "--=v", where no name follows the dashes.
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      return bad(fmt::format("malformed option: {}", arg));
    }
    std::string_view name = body;
    std::optional<std::string> value;
    // Only the first "=" splits, so "--x=a=b" gives the value "a=b", and "--x=" gives an empty
    // value rather than none.
    if (const auto eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = std::string(body.substr(eq + 1));
    }
    const Flag* flag = find(name);
    if (flag == nullptr) {
      // Help is tried only after the lookup fails, so a program may define its own "h" or "help".
      if (name == "h" || name == "help") return {ParseOutcome::Kind::Help, Usage()};
      return bad(fmt::format("unknown option: {}", arg.substr(0, dashes + name.size())));
    }
    const std::string shown = fmt::format("--{}", flag->name);
    if (flag->type == Type::Bool) {
      bool v = true;
      if (value) {
        if (*value == "true" || *value == "1") {
          v = true;
        } else if (*value == "false" || *value == "0") {
          v = false;
        } else {
          return bad(fmt::format("invalid value {} for option {}: want true or false",
                                 Quote(*value), shown));
        }
      }
      *static_cast<bool*>(flag->target) = v;
      // A bool does not take the next argument: with a bool v, "--v false" sets true and leaves
      // "false" in rest_.
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return bad(fmt::format("option needs a value: {}", shown));
      // The next argument is taken unexamined, even if it starts with a dash, so "--n -5" can set
      // -5.
      value = args[++i];
    }
    if (flag->type == Type::String) {
      *static_cast<std::string*>(flag->target) = *value;
    } else {
      int64_t n = 0;
      const char* first = value->data();
      const char* last = first + value->size();
      const auto [ptr, ec] = std::from_chars(first, last, n);
      // from_chars reports overflow through ec and stops at the first stray character, so "12a"
      // leaves ptr short of last and is refused.
      if (value->empty() || ec != std::errc() || ptr != last) {
        return bad(fmt::format("invalid value {} for option {}: want a whole number", Quote(*value),
                               shown));
      }
      *static_cast<int64_t*>(flag->target) = n;
    }
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return {};
}

ParseOutcome FlagSet::Parse(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return Parse(args);
}

ParseOutcome ParseLauncherOptions(std::string program, const std::vector<std::string>& args,
                                  LauncherOptions& out) {
  FlagSet flags(std::move(program));
  flags.String("after-update", &out.AfterUpdate, std::string(kAfterUpdateUsage));
  return flags.Parse(args);
}

}  // namespace tl

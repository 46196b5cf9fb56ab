// The command line: any arguments give one of the three outcomes with its text, and the values
// an accepted command line set are set again, unchanged, by their "--name=value" form.
//
// Input: the arguments, separated by NUL bytes.
#include <algorithm>
#include <string>
#include <vector>

#include "base/flags.hpp"
#include "fuzz_check.hpp"

using tl::fuzz::Require;

namespace {

// An option left out keeps the default given here, so the second pass can write out all three
// fields whatever the input named.
struct Values {
  std::string text;
  int64_t count = 0;
  bool on = false;
  bool operator==(const Values&) const = default;
};

// The flag set is built anew for each call and writes straight into v; rest is filled even on a
// refusal, when the caller does not read it.
tl::ParseOutcome parse(const std::vector<std::string>& args, Values& v,
                       std::vector<std::string>& rest) {
  tl::FlagSet flags("fuzz");
  flags.String("text", &v.text, "a text");
  flags.Int("count", &v.count, "a number");
  flags.Bool("on", &v.on, "a switch");
  auto out = flags.Parse(args);
  rest = flags.Args();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string_view input = tl::fuzz::AsText(data, size);
  // Takes at most 64 arguments and drops what follows. "a\0\0b" gives "a", "" and "b", while a NUL
  // at the very end adds no empty argument.
  while (!input.empty() && args.size() < 64) {
    const size_t nul = input.find('\0');
    args.emplace_back(input.substr(0, nul));
    input.remove_prefix(nul == std::string_view::npos ? input.size() : nul + 1);
  }

  tl::LauncherOptions launcher;
  const auto lo = tl::ParseLauncherOptions("TamberlynPatcher", args, launcher);
  Require(lo.ok() || !lo.text.empty(), "a launcher outcome without its text");
  Require(lo.ExitCode() == (lo.kind == tl::ParseOutcome::Kind::Bad ? 2 : 0), "a wrong exit code");

  Values v;
  std::vector<std::string> rest;
  const auto out = parse(args, v, rest);
  if (!out.ok()) {
    Require(out.text.find("--count int") != std::string::npos, "a refusal without the usage");
    return 0;
  }
  // The size is compared first, since a longer rest would put the start iterator before
  // args.begin(). With args {"--on", "x"} and rest {"x"}, the comparison starts at args.end() - 1.
  Require(
      rest.size() <= args.size() &&
          std::equal(rest.begin(), rest.end(), args.end() - static_cast<ptrdiff_t>(rest.size())),
      "the arguments after the options are not the command line's last ones");

  // Joining name and value by "=" keeps an empty text or one like "--on" within its own argument.
  // The closing "--" keeps a rest such as {"-x"} from being read as options.
  std::vector<std::string> again = {"--text=" + v.text, "--count=" + std::to_string(v.count),
                                    v.on ? "--on" : "--on=false", "--"};
  again.insert(again.end(), rest.begin(), rest.end());
  Values v2;
  std::vector<std::string> rest2;
  Require(parse(again, v2, rest2).ok(), "the options' own form is refused");
  Require(v2 == v && rest2 == rest, "the options' own form gives other values");
  return 0;
}

/*
 * Checks command-line parsing at two levels: ParseLauncherOptions with its fixed option set, and
 * FlagSet, where a test registers its own options bound to local variables. Parsing writes values
 * through those bound pointers and answers a ParseOutcome whose kind decides both the text and the
 * exit code. The same FlagSet is parsed several times in a row, so later checks also depend on
 * Args being replaced by each Parse. Report is the last step, turning an outcome into output and a
 * process exit code.
 */
#include "base/flags.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tl {
namespace {

using Kind = ParseOutcome::Kind;

// Compared whole below, so a change in the wording or indentation of the usage text fails the help
// and bad-option cases alike.
const std::string kLauncherUsage =
    "Usage: TamberlynPatcher [options]\n"
    "  --after-update string\n"
    "        internal: the version this instance replaced, passed by the self-update\n";

// One or two dashes and "=value" or a separate argument all mean the same. In the last spelling
// the option is repeated and the later 0.1.0 replaces 0.0.9.
TEST(LauncherOptionsTest, SpellingsOfTheOneOptionAreEqual) {
  const std::vector<std::vector<std::string>> spellings = {
      {"--after-update", "0.1.0"},
      {"--after-update=0.1.0"},
      {"-after-update", "0.1.0"},
      {"-after-update=0.1.0"},
      {"--after-update", "0.0.9", "--after-update", "0.1.0"},
  };
  for (const auto& args : spellings) {
    LauncherOptions opts;
    const auto out = ParseLauncherOptions("TamberlynPatcher", args, opts);
    EXPECT_TRUE(out.ok()) << args[0] << ": " << out.text;
    EXPECT_EQ(opts.AfterUpdate, "0.1.0") << args[0];
  }
  // No arguments at all is a valid command line and leaves the empty default.
  LauncherOptions none;
  EXPECT_TRUE(ParseLauncherOptions("TamberlynPatcher", {}, none).ok());
  EXPECT_EQ(none.AfterUpdate, "");
}

TEST(LauncherOptionsTest, HelpAndBadOptions) {
  struct Case {
    std::vector<std::string> args;
    Kind kind;
    std::string complaint;  // first line of a Bad outcome
  };
  // The complaint for an unknown option names it without its value, so "-x=1" is reported as "-x",
  // while a malformed one is quoted whole, as in "-=x".
  const std::vector<Case> cases = {
      {{"-h"}, Kind::Help, ""},
      {{"-help"}, Kind::Help, ""},
      {{"--help"}, Kind::Help, ""},
      {{"--unknown"}, Kind::Bad, "unknown option: --unknown"},
      {{"-x=1"}, Kind::Bad, "unknown option: -x"},
      {{"--after-update"}, Kind::Bad, "option needs a value: --after-update"},
      {{"---after-update", "x"}, Kind::Bad, "malformed option: ---after-update"},
      {{"-=x"}, Kind::Bad, "malformed option: -=x"},
  };
  for (const auto& c : cases) {
    LauncherOptions opts;
    const auto out = ParseLauncherOptions("TamberlynPatcher", c.args, opts);
    EXPECT_EQ(out.kind, c.kind) << c.args[0];
    if (c.kind == Kind::Help) {
      EXPECT_EQ(out.text, kLauncherUsage);
      EXPECT_EQ(out.ExitCode(), 0);
    } else {
      EXPECT_EQ(out.text, c.complaint + "\n" + kLauncherUsage);
      EXPECT_EQ(out.ExitCode(), 2);
    }
  }
}

// Parsing stops at the first argument that is not an option, so an option after "extra" is not
// read and stays in Args.
TEST(LauncherOptionsTest, ArgumentsAfterTheOptionsAreLeftAlone) {
  FlagSet flags("TamberlynPatcher");
  std::string after;
  flags.String("after-update", &after, "");
  ASSERT_TRUE(flags.Parse({"extra", "--after-update", "0.1.0"}).ok());
  EXPECT_EQ(after, "");
  EXPECT_THAT(flags.Args(), testing::ElementsAre("extra", "--after-update", "0.1.0"));

  // The "--" ends the options and is itself dropped; what follows is kept even when it looks like
  // an option.
  ASSERT_TRUE(flags.Parse({"--after-update", "1", "--", "--nope"}).ok());
  EXPECT_EQ(after, "1");
  EXPECT_THAT(flags.Args(), testing::ElementsAre("--nope"));

  // A single dash counts as an ordinary argument, so it stops the parsing and, unlike "--", stays
  // in Args.
  ASSERT_TRUE(flags.Parse({"-", "x"}).ok());
  EXPECT_THAT(flags.Args(), testing::ElementsAre("-", "x"));
}

TEST(FlagSetTest, IntAndBoolOptionsAndDefaultsInTheUsage) {
  FlagSet flags("tamberlyn-release serve");
  int64_t port = 8080;
  bool verbose = false;
  std::string root = "out";
  flags.Int("port", &port, "port to listen on");
  flags.Bool("verbose", &verbose, "say more");
  flags.String("root", &root, "folder to serve");

  EXPECT_TRUE(flags.Parse({"--port", "9000", "-verbose", "--root=x y"}).ok());
  EXPECT_EQ(port, 9000);
  EXPECT_TRUE(verbose);
  EXPECT_EQ(root, "x y");
  // A lone boolean does not take the next argument as its value.
  EXPECT_TRUE(flags.Parse({"--verbose=false", "--verbose", "rest"}).ok());
  EXPECT_TRUE(verbose);
  EXPECT_THAT(flags.Args(), testing::ElementsAre("rest"));

  EXPECT_THAT(
      flags.Parse({"--port", "80x"}).text,
      testing::StartsWith("invalid value \"80x\" for option --port: want a whole number\n"));
  EXPECT_THAT(flags.Parse({"--verbose=maybe"}).text,
              testing::StartsWith("invalid value \"maybe\" for option --verbose"));

  // Options are listed by name, not in the order they were registered: root comes before verbose.
  // String defaults are quoted, and the false default of a boolean is not shown.
  EXPECT_EQ(flags.Usage(),
            "Usage: tamberlyn-release serve [options]\n"
            "  --port int\n        port to listen on (default 8080)\n"
            "  --root string\n        folder to serve (default \"out\")\n"
            "  --verbose\n        say more\n");
  flags.SetUsageHeader("Usage: tamberlyn-release serve [options] FOLDER");
  EXPECT_THAT(flags.Usage(),
              testing::StartsWith("Usage: tamberlyn-release serve [options] FOLDER\n  --port"));
}

TEST(FlagSetTest, ReportPrintsOnTheRightStreamAndAnswersTheExitCode) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Both streams are captured across both calls, so text sent to the wrong stream would show up in
  // the other capture.
  EXPECT_EQ(Report({Kind::Help, "usage\n"}), 0);
  EXPECT_EQ(Report({Kind::Bad, "complaint\nusage\n"}), 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "complaint\nusage\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "usage\n");
}

}  // namespace
}  // namespace tl

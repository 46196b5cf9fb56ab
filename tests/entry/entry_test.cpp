// The launcher's start-up and its ways out: every row of the failure table that this system can
// bring about, run against the real executable.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "entry/launcher.hpp"
#include "manifest/keys.hpp"

namespace tl::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A build that trusts the development keys says so wherever it shows its version.
const std::string kVersion = manifest::VersionText(TL_LAUNCHER_VERSION);
// The check flow of a launcher that must keep running fails fast against a closed port.
const std::string kUnreachable = "TAMBERLYN_MANIFEST_URL=http://127.0.0.1:9/manifest.json";

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(Entry, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int code;
    bool usageOnStdout;
    std::string complaint;  // on standard error
  };
  const Case cases[] = {
      {{"-h"}, 0, true, ""},
      {{"-help"}, 0, true, ""},
      {{"--help"}, 0, true, ""},
      {{"--bogus"}, 2, false, "bogus"},
      {{"-after-update"}, 2, false, "after-update"},
  };
  for (const Case& c : cases) {
    LauncherFolder f;
    Exit e = f.Run(c.args);
    EXPECT_EQ(e.code, c.code) << c.args[0];
    const std::string usage =
        "internal: the version this instance replaced, passed by the "
        "self-update";
    EXPECT_EQ(Has(e.out, usage), c.usageOnStdout) << c.args[0] << "\n" << e.out;
    EXPECT_EQ(Has(e.err, usage), !c.usageOnStdout) << c.args[0] << "\n" << e.err;
    if (!c.complaint.empty()) {
      EXPECT_TRUE(Has(e.err, c.complaint)) << e.err;
    }
    // The parser runs before the log exists: nothing is logged.
    EXPECT_FALSE(fs::exists(f / "logs")) << c.args[0];
  }
}

TEST(Entry, NoManifestURLIsRefusedAfterTheLock) {
  if (!std::string(TL_BUILT_IN_MANIFEST_URL).empty()) GTEST_SKIP() << "a URL is built in";
  for (const std::vector<std::string>& env :
       {std::vector<std::string>{}, std::vector<std::string>{"TAMBERLYN_MANIFEST_URL="}}) {
    LauncherFolder f;
    Exit e = f.Run({}, env);
    EXPECT_EQ(e.code, 1);
    EXPECT_TRUE(Has(e.err,
                    "บิลด์นี้ไม่ได้ตั้งค่าที่อยู่ของไฟล์อัปเดตไว้\n\nThis build has no "
                    "manifest URL compiled in."))
        << e.err;
    std::string log = f.Log();
    EXPECT_TRUE(Has(
        log, " ---- TamberlynPatcher " + kVersion + " starting in \"" + f.dir().string() + "\"\n"))
        << log;
    EXPECT_TRUE(Has(log, " webview2: runtime ")) << log;
    // The keys this build trusts, by their first 8 hex digits (the test build trusts the
    // development keys, dev-1.pub and dev-2.pub).
    EXPECT_TRUE(Has(log, " manifest: trusted keys 521addb7, 991df0a5\n")) << log;
    EXPECT_FALSE(Has(log, "manifest: using")) << log;
    // Every log line is mirrored on standard output.
    EXPECT_TRUE(Has(e.out, "starting in \"" + f.dir().string())) << e.out;
    // The exit happens with the lock held and leaves the lock file for the next launcher.
    EXPECT_TRUE(fs::exists(f / ".tlpatch" / "lock"));
  }
}

TEST(Entry, ALockFailureIsShownAndEndsWithOne) {
  LauncherFolder f;
  WriteText(f / ".tlpatch", "a file where the tool folder belongs");
  Exit e = f.Run({}, {kUnreachable});
  EXPECT_EQ(e.code, 1);
  EXPECT_TRUE(Has(e.err, "เปิดโปรแกรมไม่ได้\n\ncannot create .tlpatch: ")) << e.err;
  EXPECT_TRUE(Has(f.Log(), " single instance: cannot create .tlpatch: ")) << f.Log();
}

// Only a lock file held by another launcher ends the start quietly; one that cannot be created at
// all is shown like any other lock failure.
TEST(Entry, ALockFileThatCannotBeCreatedIsShownAndEndsWithOne) {
  LauncherFolder f;
  fs::create_directories(f / ".tlpatch" / "lock");  // a folder where the file belongs
  Exit e = f.Run({}, {kUnreachable});
  EXPECT_EQ(e.code, 1);
  EXPECT_TRUE(Has(e.err, "เปิดโปรแกรมไม่ได้\n\ncannot create the lock file: ")) << e.err;
  EXPECT_TRUE(Has(f.Log(), " single instance: cannot create the lock file: ")) << f.Log();
  EXPECT_FALSE(Has(f.Log(), "another launcher owns this folder")) << f.Log();
}

// The log's copy on standard output goes into a pipe whose reader has gone: the launcher carries
// on to its own end (here the lock failure's 1), not killed by the broken pipe (141).
TEST(Entry, AClosedStandardOutputDoesNotEndTheProcess) {
  LauncherFolder f;
  WriteText(f / ".tlpatch", "a file where the tool folder belongs");
  TempDir io;
  // The reader ends at once; the launcher starts a moment later and finds the pipe broken.
  WriteText(io / "run.sh",
            "{ sleep 1; exec env -u DISPLAY -u WAYLAND_DISPLAY -u TAMBERLYN_SHELL '" +
                f.exe().string() + "' </dev/null 2>/dev/null; } | true\n" +
                "echo ${PIPESTATUS[0]} > '" + (io / "rc").string() + "'\n");
  std::system(("bash '" + (io / "run.sh").string() + "'").c_str());
  EXPECT_EQ(ReadText(io / "rc"), "1\n");
  EXPECT_TRUE(Has(f.Log(), " single instance: cannot create .tlpatch: ")) << f.Log();
}

TEST(Entry, WithoutALogTheLauncherGoesOnSilently) {
  LauncherFolder f;
  WriteText(f / "logs", "a file where the logs folder belongs");
  Exit e = f.Run({}, {"TAMBERLYN_SHELL=nonsense", kUnreachable});
  // It got as far as the window, which this shell name cannot make.
  EXPECT_EQ(e.code, 1);
  EXPECT_TRUE(Has(e.err, "เปิดหน้าต่างไม่ได้\n\n")) << e.err;
  EXPECT_EQ(e.out, "");  // no log, so no mirror either
}

TEST(Entry, AWindowThatCannotBeCreatedIsShownAndEndsWithOne) {
  struct Case {
    std::vector<std::string> env;
    std::string error;
  };
  const Case cases[] = {
      {{kUnreachable}, "cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)"},
      {{kUnreachable, "TAMBERLYN_SHELL=gtk"},
       "cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)"},
      {{kUnreachable, "TAMBERLYN_SHELL=webview"},
       "TAMBERLYN_SHELL=\"webview\" names no window shell (gtk or browser)"},
  };
  for (const Case& c : cases) {
    LauncherFolder f;
    Exit e = f.Run({}, c.env);
    EXPECT_EQ(e.code, 1);
    EXPECT_TRUE(Has(e.err, "เปิดหน้าต่างไม่ได้\n\n" + c.error)) << e.err;
    std::string log = f.Log();
    EXPECT_TRUE(
        Has(log, " manifest: using TAMBERLYN_MANIFEST_URL=\"http://127.0.0.1:9/manifest.json\"\n"))
        << log;
    EXPECT_TRUE(Has(log, " window: " + c.error + "\n")) << log;
    EXPECT_TRUE(fs::exists(f / ".tlpatch" / "lock"));
  }
}

TEST(Entry, ClosingTheWindowEndsWithZeroAndReleasesTheLock) {
  LauncherFolder f;
  auto s = f.Start("one", {}, {"TAMBERLYN_SHELL=browser", kUnreachable});
  std::string url = ShellAddress(s);
  ASSERT_FALSE(url.empty()) << ReadText(s.out) << ReadText(s.err);
  EXPECT_TRUE(fs::exists(f / ".tlpatch" / "lock"));
  std::smatch m;
  ASSERT_TRUE(std::regex_match(url, m, std::regex(R"(http://127\.0\.0\.1:(\d+)(/.*))")));
  httplib::Client c("127.0.0.1", std::stoi(m[1]));
  auto page = c.Get(m[2].str().c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // The address carries the only key to the page: it goes to standard output, not to the log.
  EXPECT_FALSE(Has(f.Log(), url));

  LauncherFolder::Signal(s, "TERM");
  Exit e = LauncherFolder::Wait(s, 20s);
  EXPECT_EQ(e.code, 0) << e.err;
  EXPECT_FALSE(fs::exists(f / ".tlpatch" / "lock"));
}

TEST(Entry, TwoLaunchersInOneFolderMakeOneWindow) {
  LauncherFolder f;
  const std::vector<std::string> env = {"TAMBERLYN_SHELL=browser", kUnreachable};
  auto a = f.Start("a", {}, env);
  auto b = f.Start("b", {}, env);
  // Exactly one of them ends at once, with 0; the other keeps its window.
  Exit first;
  const LauncherFolder::Started* survivor = nullptr;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (auto* s : {&a, &b}) {
          Exit e = LauncherFolder::Wait(*s, 0ms);
          if (e.code != -1) {
            first = e;
            survivor = s == &a ? &b : &a;
            return true;
          }
        }
        return false;
      },
      20s));
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_FALSE(ShellAddress(*survivor).empty());
  EXPECT_EQ(LauncherFolder::Wait(*survivor, 1s).code, -1) << "both launchers ended";
  EXPECT_TRUE(Has(f.Log(), " single instance: another launcher owns this folder; raising it\n"))
      << f.Log();
  LauncherFolder::Signal(*survivor, "TERM");
  EXPECT_EQ(LauncherFolder::Wait(*survivor, 20s).code, 0);
}

// Right after a self-update the replaced launcher may still hold the folder while it closes; the
// new one waits for it instead of ending and leaving no launcher running.
TEST(Entry, AfterASelfUpdateTheLockIsAwaited) {
  LauncherFolder f;
  const std::vector<std::string> env = {"TAMBERLYN_SHELL=browser", kUnreachable};
  auto old = f.Start("old", {}, env);
  ASSERT_FALSE(ShellAddress(old).empty()) << ReadText(old.err);
  auto fresh = f.Start("new", {"--after-update", "0.0.9"}, env);
  // Once the new launcher has cleaned up it is at the lock, which the old one still holds.
  ASSERT_TRUE(WaitFor([&] { return Has(f.Log(), "self-update: this instance replaced"); }, 20s));
  LauncherFolder::Signal(old, "TERM");
  EXPECT_EQ(LauncherFolder::Wait(old, 20s).code, 0);
  EXPECT_FALSE(ShellAddress(fresh).empty()) << ReadText(fresh.err) << f.Log();
  EXPECT_FALSE(Has(f.Log(), "another launcher owns this folder")) << f.Log();
  LauncherFolder::Signal(fresh, "TERM");
  EXPECT_EQ(LauncherFolder::Wait(fresh, 20s).code, 0);
}

// A launcher that a self-update started keeps them: until it has shown its page, the replaced
// launcher's file is the way back.
TEST(Entry, LeftoversOfASelfUpdateAreRemovedAtStartOrOnceARestartedLauncherRuns) {
  if (!std::string(TL_BUILT_IN_MANIFEST_URL).empty()) GTEST_SKIP() << "a URL is built in";
  for (bool afterUpdate : {true, false}) {
    LauncherFolder f;
    for (const char* name : {"TamberlynPatcher.old", "TamberlynPatcher.3.old",
                             "tamberlynpatcher.OLD", "keep.old", "TamberlynPatcher.txt"}) {
      WriteText(f / name, "x");
    }
    std::vector<std::string> args;
    if (afterUpdate) args = {"--after-update", "0.0.9"};
    Exit e = f.Run(args);  // ends at the missing manifest URL, after the cleanup
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(fs::exists(f / "TamberlynPatcher.old"), afterUpdate);
    EXPECT_EQ(fs::exists(f / "TamberlynPatcher.3.old"), afterUpdate);
    EXPECT_EQ(fs::exists(f / "tamberlynpatcher.OLD"), afterUpdate);
    EXPECT_TRUE(fs::exists(f / "keep.old"));
    EXPECT_TRUE(fs::exists(f / "TamberlynPatcher.txt"));
    std::string log = f.Log();
    EXPECT_EQ(Has(log, " self-update: this instance replaced \"0.0.9\"\n"), afterUpdate) << log;
    EXPECT_FALSE(Has(log, " self-update: removed ")) << log;
  }
}

}  // namespace
}  // namespace tl::test

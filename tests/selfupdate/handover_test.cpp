// The way back from a launcher release that does not start: the replacement that keeps the old
// file, the start report a new launcher gives, and the record of a refused release. The started
// launchers are real child processes (shell scripts).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "selfupdate/selfupdate.hpp"
#include "support/testsupport.hpp"

namespace tl::selfupdate {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ReadText;
using test::TempDir;
using test::WriteText;

#ifndef _WIN32
void writeScript(const fs::path& path, const std::string& body) {
  WriteText(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}
#endif

TEST(SelfUpdateSwap, TheOldLauncherKeepsItsBytesAsideAndComesBack) {
  TempDir d;
  WriteText(d / "L", "old");
  WriteText(d / "L.part", "new");
  auto aside = Swap(d / "L", d / "L.part");
  ASSERT_TRUE(aside) << aside.error().message();
  EXPECT_EQ(*aside, d / "L.old");
  EXPECT_EQ(ReadText(d / "L"), "new");
  EXPECT_EQ(ReadText(d / "L.old"), "old");
  EXPECT_FALSE(fs::exists(d / "L.part"));

  ASSERT_TRUE(Restore(d / "L", *aside));
  EXPECT_EQ(ReadText(d / "L"), "old");
  EXPECT_FALSE(fs::exists(d / "L.old"));

  auto st = Restore(d / "L", d / "gone.old");
  ASSERT_FALSE(st);
  EXPECT_TRUE(
      st.error().message().starts_with("selfupdate: cannot put the previous launcher back from \""))
      << st.error().message();
  EXPECT_EQ(ReadText(d / "L"), "old");
}

#ifndef _WIN32
// Here a running program's file may be replaced, so the launcher's path is never without a
// file: the old one gets its second name first, and the same file (inode) stays behind it.
TEST(SelfUpdateSwap, TheLauncherPathIsReplacedInOneStep) {
  TempDir d;
  WriteText(d / "L", "old");
  WriteText(d / "L.part", "new");
  struct stat before {};
  ASSERT_EQ(::stat((d / "L").c_str(), &before), 0);
  ASSERT_TRUE(Swap(d / "L", d / "L.part"));
  struct stat aside {};
  ASSERT_EQ(::stat((d / "L.old").c_str(), &aside), 0);
  EXPECT_EQ(aside.st_ino, before.st_ino);
}
#endif

TEST(SelfUpdateRecords, TheRefusedReleaseIsRemembered) {
  TempDir d;
  EXPECT_EQ(RefusedHash(d.path()), "");
  const std::string hash(64, 'a');
  ASSERT_TRUE(Refuse(d.path(), hash, "0.2.0"));
  EXPECT_EQ(RefusedHash(d.path()), hash);
  EXPECT_EQ(ReadText(RefusedPath(d.path())),
            "{\n  \"sha256\": \"" + hash + "\",\n  \"version\": \"0.2.0\"\n}\n");
  // Written whole or not at all: no temporary sibling stays.
  for (const auto& e : fs::directory_iterator(d / ".tlpatch")) {
    EXPECT_EQ(e.path().filename(), "launcher_refused.json");
  }
  ForgetRefused(d.path());
  EXPECT_EQ(RefusedHash(d.path()), "");

  // A record that is not one refuses nothing.
  for (const char* junk : {"", "not json", "{\"sha256\": 5}", "[]"}) {
    WriteText(RefusedPath(d.path()), junk);
    EXPECT_EQ(RefusedHash(d.path()), "") << junk;
  }
}

TEST(SelfUpdateRecords, TheStartReportNamesItsProcess) {
  TempDir d;
  EXPECT_FALSE(reportedBy(d.path(), 42));
  ASSERT_TRUE(ReportStarted(d.path(), 42, "0.2.0"));
  EXPECT_TRUE(reportedBy(d.path(), 42));
  EXPECT_FALSE(reportedBy(d.path(), 43));
}

#ifndef _WIN32
TEST(SelfUpdateStartAndAwait, OnlyALauncherThatReportsCountsAsStarted) {
  // The marker as a new launcher writes it, with its own process id.
  const std::string report =
      "printf '{\"pid\":%s}' $$ > .tlpatch/launcher_started.json.t && "
      "mv .tlpatch/launcher_started.json.t .tlpatch/launcher_started.json\n";
  struct Case {
    std::string name;
    std::string body;
    bool started;
    std::optional<uint32_t> status;  // of one that ended without reporting
    bool timedOut;
  };
  const Case cases[] = {
      {"reports and keeps running", report + "exec sleep 30\n", true, {}, false},
      {"reports and ends", report + "exit 0\n", true, {}, false},
      {"ends at once", "exit 0\n", false, 0, false},
      {"fails at once", "exit 3\n", false, 3, false},
      {"reports for another process", "printf '{\"pid\":1}' > .tlpatch/launcher_started.json\n",
       false, 0, false},
      {"never reports", "exec sleep 30\n", false, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    fs::create_directories(d / ".tlpatch");
    // A report of an earlier run is cleared before the start.
    WriteText(StartedMarkerPath(d.path()), "{\"pid\":1}");
    writeScript(d / "L", "mkdir -p .tlpatch\n" + c.body);
    const auto began = std::chrono::steady_clock::now();
    auto proof = StartAndAwait(d / "L", {"--after-update", "0.1.0"}, d.path(), 2s);
    ASSERT_TRUE(proof) << proof.error().message();
    EXPECT_EQ(proof->Started, c.started);
    EXPECT_EQ(proof->TimedOut, c.timedOut);
    if (!c.started && !c.timedOut) {
      ASSERT_TRUE(proof->Exit);
      EXPECT_EQ(proof->Exit->Status, c.status);
    }
    if (c.timedOut) {
      // Stopped, so that its file may be replaced.
      ASSERT_TRUE(proof->Exit);
      EXPECT_EQ(proof->Exit->SignalName, "Killed");
    } else {
      EXPECT_LT(std::chrono::steady_clock::now() - began, 2s) << "waited for the deadline";
    }
  }
  auto missing = StartAndAwait("/nonexistent/L", {}, fs::temp_directory_path(), 1s);
  EXPECT_FALSE(missing);
}
#endif

}  // namespace
}  // namespace tl::selfupdate

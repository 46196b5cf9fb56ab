#include <algorithm>

#include "app/external_url.hpp"
#include "app_fixture.hpp"
#include "base/crypto.hpp"
#include "platform/process.hpp"
#include "selfupdate/selfupdate.hpp"

namespace tl::app::test {
namespace {

using SelfUpdateTest = AppFixture;

// The "new launcher" is a script that records how it was started and reports its start as a
// launcher does once its window is open, so the restart is observable.
const std::string kNewLauncher =
    "#!/bin/sh\necho \"$@\" > \"$PWD/restarted-with.txt\"\n"
    "printf '{\"pid\":%s}' $$ > .tlpatch/started.t && mv .tlpatch/started.t "
    ".tlpatch/launcher_started.json\n";
// The running launcher's file: started again after a failed replacement, it says so.
const std::string kOldLauncher = "#!/bin/sh\necho \"old $@\" > \"$PWD/old-started.txt\"\n";

void offerLauncher(AppFixture& f, const std::string& content) {
  ::tl::test::WriteText(f.dir / "launcher-0.2.0", content);
  f.publish("1.0.0", {{"game/Tamberlyn.exe", "exe"}}, [&](release::BuildOptions& o) {
    o.launcherFile = f.dir / "launcher-0.2.0";
    o.launcherVersion = "0.2.0";
  });
}

void writeOldLauncher(const fs::path& path) {
  ::tl::test::WriteText(path, kOldLauncher);
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

TEST_F(SelfUpdateTest, ReplacesTheExecutableAndRestarts) {
  writeOldLauncher(inst / "TamberlynPatcher");
  offerLauncher(*this, kNewLauncher);
  start();
  EXPECT_EQ(ctx.quits(), 1);
  EXPECT_EQ(ctx.phases().back(), "self_updating");
  EXPECT_EQ(::tl::test::ReadText(inst / "TamberlynPatcher"), kNewLauncher);
  EXPECT_EQ(::tl::test::ReadText(inst / "TamberlynPatcher.old"), kOldLauncher);
#ifndef _WIN32
  // Windows starts no shell script; the demo walk restarts a real second launcher there.
  app->FinishSelfUpdate();
  EXPECT_EQ(::tl::test::ReadText(inst / "restarted-with.txt"), "--after-update 0.1.0\n");
  EXPECT_EQ(::tl::test::ReadText(inst / "TamberlynPatcher"), kNewLauncher);
  EXPECT_FALSE(fs::exists(inst / "old-started.txt"));
  EXPECT_FALSE(fs::exists(selfupdate::RefusedPath(inst)));
  EXPECT_NE(logText().find("self-update: \"0.2.0\" runs; 0.1.0 ends\n"), std::string::npos)
      << logText();
#endif
  const auto log = logText();
  EXPECT_NE(log.find("self-update: 0.1.0 -> \"0.2.0\"\n"), std::string::npos);
  EXPECT_NE(log.find("self-update: restarting as \"0.2.0\"\n"), std::string::npos);
}

#ifndef _WIN32
// A correctly signed launcher that does not start never stays: this one is put back and started
// again, and that release is not installed again until the manifest names another launcher.
TEST_F(SelfUpdateTest, ALauncherThatDoesNotStartIsReplacedByTheOldOneAndRefused) {
  struct Case {
    std::string launcher;
    std::string why;
  };
  const Case cases[] = {
      {"#!/bin/sh\nexit 0\n", "it ended with exit code 0"},
      {"#!/bin/sh\nexit 7\n", "it ended with exit code 7"},
      {"#!/bin/sh\nkill -SEGV $$\n", "it was ended by signal Segmentation fault"},
      {"#!/bin/sh\nexec sleep 30\n", "it did not report within 1 s and was stopped"},
      {"not a program at all", "cannot start it: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove(inst / "old-started.txt");
    selfupdate::ForgetRefused(inst);
    writeOldLauncher(inst / "TamberlynPatcher");
    offerLauncher(*this, c.launcher);
    const int quitsBefore = ctx.quits();
    start();
    ASSERT_EQ(ctx.quits(), quitsBefore + 1);
    app->FinishSelfUpdate(std::chrono::seconds(1));
    EXPECT_EQ(::tl::test::ReadText(inst / "TamberlynPatcher"), kOldLauncher);
    EXPECT_FALSE(fs::exists(inst / "TamberlynPatcher.old"));
    EXPECT_TRUE(::tl::test::WaitFor(
        [&] { return !::tl::test::ReadText(inst / "old-started.txt").empty(); }));
    EXPECT_EQ(::tl::test::ReadText(inst / "old-started.txt"), "old \n");
    const std::string hash = Sha256Hex(c.launcher);
    EXPECT_EQ(selfupdate::RefusedHash(inst), hash);
    const auto log = logText();
    EXPECT_NE(log.find("self-update: \"0.2.0\" did not start (" + c.why), std::string::npos) << log;
    EXPECT_NE(log.find("); putting 0.1.0 back\n"), std::string::npos) << log;
    EXPECT_NE(log.find("self-update: \"0.2.0\" (sha256 " + hash +
                       ") is not installed again until the manifest names another launcher\n"),
              std::string::npos)
        << log;

    // The launcher that came back goes on to the game and leaves that release alone.
    start();
    EXPECT_EQ(ctx.quits(), quitsBefore + 1);
    EXPECT_EQ(phase(), "update");
    EXPECT_EQ(::tl::test::ReadText(inst / "TamberlynPatcher"), kOldLauncher);
    EXPECT_NE(logText().find("self-update: not installing \"0.2.0\" (sha256 " + hash +
                             ") again: it did not start when it was installed\n"),
              std::string::npos);
  }
  // Another launcher in the manifest is installed, and the refusal is forgotten.
  offerLauncher(*this, kNewLauncher);
  const int quitsBefore = ctx.quits();
  start();
  EXPECT_EQ(ctx.quits(), quitsBefore + 1);
  EXPECT_EQ(::tl::test::ReadText(inst / "TamberlynPatcher"), kNewLauncher);
  EXPECT_EQ(selfupdate::RefusedHash(inst), "");
  app->FinishSelfUpdate();
  EXPECT_EQ(::tl::test::ReadText(inst / "TamberlynPatcher"), kNewLauncher);
}

// A launcher started by a self-update reports once its window is up, and only then removes the
// replaced launcher's file, its way back until that moment.
TEST_F(SelfUpdateTest, ARestartedLauncherReportsAndThenRemovesTheOldFile) {
  ::tl::test::WriteText(inst / "TamberlynPatcher", "new launcher");
  ::tl::test::WriteText(inst / "TamberlynPatcher.old", "old launcher");
  publish("1.0.0", {{"game/Tamberlyn.exe", "exe"}});
  afterUpdate = "0.0.9";
  start();
  EXPECT_TRUE(selfupdate::reportedBy(inst, platform::ProcessId()));
  EXPECT_FALSE(fs::exists(inst / "TamberlynPatcher.old"));
  EXPECT_NE(logText().find("self-update: removed 1 leftover binaries\n"), std::string::npos);
}
#endif

TEST_F(SelfUpdateTest, HashMismatchContinuesAsTheOldLauncher) {
  ::tl::test::WriteText(inst / "TamberlynPatcher", "old launcher");
  offerLauncher(*this, kNewLauncher);
  // Replace the launcher's blob with other bytes: the manifest's hash no longer matches.
  for (auto& e : fs::recursive_directory_iterator(pub / "blobs")) {
    if (e.is_regular_file() && ::tl::test::ReadText(e.path()) == kNewLauncher) {
      ::tl::test::WriteText(e.path(), "tampered");
    }
  }
  start();
  EXPECT_EQ(ctx.quits(), 0);
  EXPECT_EQ(phase(), "update");
  EXPECT_EQ(::tl::test::ReadText(inst / "TamberlynPatcher"), "old launcher");
  EXPECT_TRUE(fs::is_empty(inst / ".tlpatch/tmp"));
  EXPECT_NE(logText().find("self-update: failed, continuing as 0.1.0: downloaded "),
            std::string::npos);
}

// A server that lists one launcher and serves another: whatever it sends, the running launcher
// stays, writes nothing beyond the listed size, and settles with the plan's figures and the
// space check as after a normal check.
TEST_F(SelfUpdateTest, AHostileLauncherDownloadIsRefusedAndTheCheckGoesOn) {
  ::tl::test::LoopbackServer hostile;
  std::atomic<int64_t> endlessSent{0};
  hostile.srv.Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(3 << 20, 'B'), "application/octet-stream");
  });
  // No length announced, and a body that does not end.
  hostile.srv.Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [&](size_t, httplib::DataSink& sink) {
                                       endlessSent += 65536;
                                       return sink.write(std::string(65536, 'E').data(), 65536);
                                     });
  });
  hostile.srv.Get("/short", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("short", "application/octet-stream");
  });
  hostile.start();

  struct Case {
    std::string launcher;  // its listed size is this file's
    std::string path;      // on the hostile server; empty: the launcher's own blob
    std::string error;     // in the log line of the failure
  };
  const Case cases[] = {
      {"13 bytes long", "/big", "announces 3145728 bytes where 13 are listed"},
      {"13 bytes long", "/endless", "sent more than the listed 13 bytes"},
      {"13 bytes long", "/short", "but it ended after 5 of its 13 bytes"},
      {"", "", "is listed with 0 bytes; a download needs a size above zero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    ::tl::test::WriteText(inst / "TamberlynPatcher", "old launcher");
    ::tl::test::WriteText(dir / "launcher-0.2.0", c.launcher);
    publish("1.0.0", {{"game/Tamberlyn.exe", "exe"}}, [&](release::BuildOptions& o) {
      o.launcherFile = dir / "launcher-0.2.0";
      o.launcherVersion = "0.2.0";
      if (!c.path.empty()) o.launcherURL = hostile.url(c.path);
    });
    start();
    EXPECT_EQ(ctx.quits(), 0);
    EXPECT_EQ(::tl::test::ReadText(inst / "TamberlynPatcher"), "old launcher");
    EXPECT_FALSE(fs::exists(inst / ".tlpatch/tmp") && !fs::is_empty(inst / ".tlpatch/tmp"));
    const auto log = logText();
    EXPECT_NE(log.find("self-update: failed, continuing as 0.1.0: "), std::string::npos) << log;
    EXPECT_NE(log.find(c.error), std::string::npos) << log;
    const Snapshot s = snap();
    EXPECT_EQ(s.Phase, "update");
    EXPECT_EQ(s.DownloadBytes, 3);
    EXPECT_EQ(s.TotalBytes, 3);
    EXPECT_GT(s.FreeBytes, 0);
    EXPECT_GT(s.NeedBytes, 3);
  }
  EXPECT_LT(endlessSent.load(), int64_t(64) << 20);
}

// The launcher's download is tried again as a game file's is: a busy server's wait is honoured,
// and what arrived before a cut is kept and continued from (or fetched again when the server
// ignores the range); the launcher ends replaced by the listed bytes.
TEST_F(SelfUpdateTest, AFailedLauncherDownloadIsTriedAgainAsAGameFileIs) {
  const std::string blob = Sha256Hex(kNewLauncher);
  constexpr size_t kCut = 40;
  // Half the body, then the connection closes.
  const auto cut = [&](httplib::Response& res) {
    res.set_content_provider(kNewLauncher.size(), "application/octet-stream",
                             [](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset > 0) return false;
                               return sink.write(kNewLauncher.data(), kCut);
                             });
  };
  struct Case {
    std::string name;
    // Answers the n-th request (from 0) for the launcher in place of the server when it returns
    // true.
    std::function<bool(int n, const httplib::Request&, httplib::Response&)> fault;
    std::vector<std::string> logged;
    std::string secondRange;  // the Range header of the second request
    std::chrono::seconds pausedAtLeast{0};
  };
  const Case cases[] = {
      {"busy server",
       [](int n, const httplib::Request&, httplib::Response& res) {
         if (n > 0) return false;
         res.status = 503;
         res.set_header("Retry-After", "7");
         return true;
       },
       {"self-update: attempt 1 of 3 failed: ", " answered 503 Service Unavailable; trying again"},
       "",
       std::chrono::seconds(7)},
      {"cut, then resumed",
       [&](int n, const httplib::Request&, httplib::Response& res) {
         if (n > 0) return false;
         cut(res);
         return true;
       },
       {"self-update: the download ended at 40 of " + std::to_string(kNewLauncher.size()) + " B: "},
       "bytes=40-"},
      {"cut, then the range ignored",
       [&](int n, const httplib::Request&, httplib::Response& res) {
         if (n == 0) {
           cut(res);
         } else {
           res.set_content(kNewLauncher, "application/octet-stream");
         }
         return n <= 1;
       },
       {"self-update: the download ended at 40 of "},
       "bytes=40-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeOldLauncher(inst / "TamberlynPatcher");
    fs::remove(inst / "TamberlynPatcher.old");
    offerLauncher(*this, kNewLauncher);
    std::vector<std::string> ranges;
    {
      std::lock_guard lock(blobFaultMu);
      blobFault = [&](const httplib::Request& req, httplib::Response& res) {
        if (req.path.find(blob) == std::string::npos) return false;
        const int n = static_cast<int>(ranges.size());
        ranges.push_back(req.get_header_value("Range"));
        return c.fault(n, req, res);
      };
    }
    std::vector<std::chrono::milliseconds> pauses;
    retryPause = [&](std::chrono::milliseconds d, std::stop_token) {
      pauses.push_back(d);
      return true;
    };
    const int quitsBefore = ctx.quits();
    start();
    {
      std::lock_guard lock(blobFaultMu);
      blobFault = nullptr;
    }
    retryPause = ::tl::test::NoPause;
    EXPECT_EQ(ctx.quits(), quitsBefore + 1);
    EXPECT_EQ(::tl::test::ReadText(inst / "TamberlynPatcher"), kNewLauncher);
    EXPECT_EQ(::tl::test::ReadText(inst / "TamberlynPatcher.old"), kOldLauncher);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[1], c.secondRange);
    ASSERT_EQ(pauses.size(), 1u);
    EXPECT_GE(pauses[0], c.pausedAtLeast);
    const auto log = logText();
    for (const auto& line : c.logged) EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find("self-update: failed"), std::string::npos) << log;
  }
}

// A launcher started by a self-update that still is not the listed version does not replace
// itself again: it says so in the log and goes on to the game.
TEST_F(SelfUpdateTest, AfterARestartADifferentVersionStartsNoSecondUpdate) {
  ::tl::test::WriteText(inst / "TamberlynPatcher", "launcher that calls itself 0.1.0");
  offerLauncher(*this, kNewLauncher);
  afterUpdate = "0.0.9";
  start();
  EXPECT_EQ(ctx.quits(), 0);
  EXPECT_EQ(phase(), "update");
  EXPECT_EQ(snap().DownloadBytes, 3);
  EXPECT_FALSE(snap().Error);
  const auto phases = ctx.phases();
  EXPECT_EQ(std::count(phases.begin(), phases.end(), "self_updating"), 0);
  EXPECT_EQ(::tl::test::ReadText(inst / "TamberlynPatcher"), "launcher that calls itself 0.1.0");
  const auto log = logText();
  EXPECT_NE(log.find("self-update: replaced \"0.0.9\" but still at 0.1.0 where the manifest "
                     "lists \"0.2.0\"; not replacing again\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("self-update: 0.1.0 -> "), std::string::npos) << log;
  // A later check in the same run keeps to that.
  run(&App::CheckForUpdates);
  EXPECT_EQ(ctx.quits(), 0);
  EXPECT_EQ(phase(), "update");
}

TEST(SelfUpdateSwapTest, VolumesAndArguments) {
  EXPECT_TRUE(selfupdate::sameVolume("C:\\Games\\a.exe", "c:\\tmp\\b"));
  EXPECT_FALSE(selfupdate::sameVolume("C:\\Games\\a.exe", "D:\\tmp\\b"));
  EXPECT_TRUE(selfupdate::sameVolume("\\\\Host\\Share\\a", "\\\\host\\share\\b\\c"));
  EXPECT_FALSE(selfupdate::sameVolume("\\\\host\\one\\a", "\\\\host\\two\\a"));
  auto st = selfupdate::Swap("", "x");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "selfupdate: both paths are required");
  st = selfupdate::Swap("C:\\a\\TamberlynPatcher.exe", "D:\\t\\patcher-x.part");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "selfupdate: \"C:\\\\a\\\\TamberlynPatcher.exe\" and \"D:\\\\t\\\\patcher-x.part\" are "
            "on different volumes");
}

TEST(SelfUpdateSwapTest, MissingStagedFileRestoresTheOldOne) {
  ::tl::test::TempDir d;
  ::tl::test::WriteText(d / "L", "old");
  auto st = selfupdate::Swap(d / "L", d / "missing.part");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with(
      "selfupdate: cannot install the new launcher, keeping the old one: "));
  EXPECT_EQ(::tl::test::ReadText(d / "L"), "old");
}

TEST_F(SelfUpdateTest, OpenURLRefusesAndLogs) {
  ::tl::test::WriteText(inst / "game/Tamberlyn.exe", "exe");
  publish("1.0.0", {{"game/Tamberlyn.exe", "exe"}});
  start();
  auto st = app->OpenURL("http://tamberlyn.com/");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "only https links are opened");
  EXPECT_TRUE(app->OpenURL("https://www.tamberlyn.com/news"));
  EXPECT_EQ(ctx.urls(), std::vector<std::string>{"https://www.tamberlyn.com/news"});
  EXPECT_NE(logText().find("shell: refused to open \"http://tamberlyn.com/\": only https links "
                           "are opened"),
            std::string::npos);
  // Through the page's dispatch: unknown methods and bad arguments answer with an error.
  EXPECT_FALSE(app->Call("Nope", Json::array()));
  EXPECT_FALSE(app->Call("OpenURL", Json::array({1})));
  auto snapJson = app->Call("GetSnapshot", Json::array());
  ASSERT_TRUE(snapJson);
  EXPECT_EQ(snapJson->at("phase"), "ready");
}

}  // namespace
}  // namespace tl::app::test

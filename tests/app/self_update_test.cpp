#include "app/external_url.hpp"
#include "app_fixture.hpp"
#include "selfupdate/selfupdate.hpp"

namespace tl::app::test {
namespace {

using SelfUpdateTest = AppFixture;

// The "new launcher" is a script that records how it was started, so the restart is observable.
const std::string kNewLauncher = "#!/bin/sh\necho \"$@\" > \"$PWD/restarted-with.txt\"\n";

void offerLauncher(AppFixture& f, const std::string& content) {
  ::tl::test::WriteText(f.dir / "launcher-0.2.0", content);
  f.publish("1.0.0", {{"game/Tamberlyn.exe", "exe"}}, [&](release::BuildOptions& o) {
    o.launcherFile = f.dir / "launcher-0.2.0";
    o.launcherVersion = "0.2.0";
  });
}

TEST_F(SelfUpdateTest, ReplacesTheExecutableAndRestarts) {
  ::tl::test::WriteText(inst / "TamberlynPatcher", "old launcher");
  offerLauncher(*this, kNewLauncher);
  start();
  EXPECT_EQ(ctx.quits(), 1);
  EXPECT_EQ(ctx.phases().back(), "self_updating");
  EXPECT_EQ(::tl::test::ReadText(inst / "TamberlynPatcher"), kNewLauncher);
  EXPECT_EQ(::tl::test::ReadText(inst / "TamberlynPatcher.old"), "old launcher");
#ifndef _WIN32
  // Windows starts no shell script; the demo walk restarts a real second launcher there.
  ASSERT_TRUE(::tl::test::WaitFor([&] { return fs::exists(inst / "restarted-with.txt"); }));
  EXPECT_EQ(::tl::test::ReadText(inst / "restarted-with.txt"), "--after-update 0.1.0\n");
#endif
  const auto log = logText();
  EXPECT_NE(log.find("self-update: 0.1.0 -> 0.2.0"), std::string::npos);
  EXPECT_NE(log.find("self-update: restarting as 0.2.0"), std::string::npos);
}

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

// The download speed limit from the page's call to the engine: the launcher's settings file that
// keeps it, the bridge command that sets it, the snapshot that shows it, and a sync that follows
// a change while it runs.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>
#include <string_view>
#include <thread>

#include "app/launcher_settings.hpp"
#include "app_fixture.hpp"
#include "platform/fileio.hpp"

namespace tl::app::test {
namespace {

using namespace std::chrono_literals;

TEST(LauncherSettingsTest, WhatTheFileHoldsOrTheDefaults) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> content;  // none: no file
    int64_t limit;
    bool problem;
  };
  const std::string oversized = "{\"download_limit\": 5" + std::string(70 << 10, ' ') + "}";
  const std::array cases{
      Case{"no file", std::nullopt, 0, false},
      Case{"an empty record", "{}", 0, false},
      Case{"a limit", R"({"download_limit": 1048576})", 1048576, false},
      Case{"a key in other letter case", R"({"Download_Limit": 77})", 77, false},
      Case{"null", R"({"download_limit": null})", 0, false},
      Case{"keys of a later launcher", R"({"download_limit": 9, "theme": "dark"})", 9, false},
      Case{"not JSON", "{\"download_limit\": ", 0, true},
      Case{"not an object", "[1048576]", 0, true},
      Case{"a text", R"({"download_limit": "1 MB"})", 0, true},
      Case{"a fraction", R"({"download_limit": 1.5})", 0, true},
      Case{"below zero", R"({"download_limit": -1})", 0, true},
      Case{"beyond 64 bits", R"({"download_limit": 1e30})", 0, true},
      Case{"larger than a settings file can be", oversized, 0, true},
      Case{"two documents", R"({"download_limit": 1}{})", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::tl::test::TempDir dir;
    if (c.content) ::tl::test::WriteText(LauncherSettingsPath(dir.path()), std::string(*c.content));
    std::string problem;
    EXPECT_EQ(LoadLauncherSettings(dir.path(), problem).DownloadLimit, c.limit);
    EXPECT_EQ(!problem.empty(), c.problem) << problem;
  }
  {
    SCOPED_TRACE("a folder in its place");
    ::tl::test::TempDir dir;
    fs::create_directories(LauncherSettingsPath(dir.path()));
    std::string problem;
    EXPECT_EQ(LoadLauncherSettings(dir.path(), problem).DownloadLimit, 0);
    EXPECT_FALSE(problem.empty());
  }
}

TEST(LauncherSettingsTest, SavedWholeBesideTheToolFilesAndReadBack) {
  ::tl::test::TempDir dir;
  ASSERT_TRUE(SaveLauncherSettings(dir.path(), {.DownloadLimit = 3 << 20}));
  ASSERT_TRUE(SaveLauncherSettings(dir.path(), {.DownloadLimit = 5 << 20}));
  EXPECT_EQ(::tl::test::ReadText(dir.path() / ".tlpatch/launcher.json"),
            "{\n  \"download_limit\": 5242880\n}\n");
  // Nothing else: no temporary file left over, nothing of the game's.
  std::vector<fs::path> entries;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) entries.push_back(e.path());
  EXPECT_EQ(entries, (std::vector<fs::path>{dir.path() / ".tlpatch",
                                            dir.path() / ".tlpatch/launcher.json"}));
  std::string problem;
  EXPECT_EQ(LoadLauncherSettings(dir.path(), problem), LauncherSettings{.DownloadLimit = 5 << 20});
  EXPECT_EQ(problem, "");
}

using DownloadLimitTest = AppFixture;

const Files kRelease = {{"game/Tamberlyn.exe", std::string(300000, 'x')},
                        {"game/data/a.pck", std::string(400000, 'a')},
                        {"game/data/b.pck", std::string(5000, 'b')}};

int64_t limitShown(const RecordingContext& ctx) {
  return Json::parse(ctx.events().back().json).at("download_limit").get<int64_t>();
}

TEST_F(DownloadLimitTest, SetFromThePageShownAndKeptForTheNextStart) {
  publish("1.0.0", kRelease);
  start();
  EXPECT_EQ(snap().DownloadLimit, 0);
  auto answer = app->Call("SetDownloadLimit", Json::array({2 << 20}));
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(snap().DownloadLimit, 2 << 20);
  EXPECT_EQ(limitShown(ctx), 2 << 20);
  EXPECT_NE(logText().find(" download: speed limit 2097152 B/s\n"), std::string::npos);

  for (const auto& bad : {R"([])", R"(["2 MB"])", R"([-1])", R"([1.5])", R"([null])",
                          R"([18446744073709551615])", R"([1, 2])"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(app->Call("SetDownloadLimit", Json::parse(bad)));
  }
  EXPECT_EQ(snap().DownloadLimit, 2 << 20);

  start();
  EXPECT_EQ(snap().DownloadLimit, 2 << 20);
  ASSERT_TRUE(app->Call("SetDownloadLimit", Json::array({0})));
  EXPECT_EQ(limitShown(ctx), 0);
  EXPECT_NE(logText().find(" download: speed limit off\n"), std::string::npos);
  start();
  EXPECT_EQ(snap().DownloadLimit, 0);
}

TEST_F(DownloadLimitTest, ABrokenFileIsLoggedAndTheLimitIsOff) {
  ::tl::test::WriteText(inst / ".tlpatch/launcher.json", R"({"download_limit": "fast"})");
  publish("1.0.0", kRelease);
  start();
  EXPECT_EQ(snap().DownloadLimit, 0);
  EXPECT_NE(logText().find(" launcher settings: "), std::string::npos) << logText();
  EXPECT_NE(logText().find("; the defaults apply\n"), std::string::npos) << logText();
  // The next change writes a sound file over it.
  ASSERT_TRUE(app->Call("SetDownloadLimit", Json::array({4096})));
  std::string problem;
  EXPECT_EQ(LoadLauncherSettings(inst, problem).DownloadLimit, 4096);
}

// A limit that cannot be kept still holds for this run, and the page hears that it was not kept.
TEST_F(DownloadLimitTest, ALimitThatCannotBeKeptStillApplies) {
  publish("1.0.0", kRelease);
  start();
  fs::create_directories(inst / ".tlpatch/launcher.json/in-the-way");
  auto answer = app->Call("SetDownloadLimit", Json::array({65536}));
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().message().find("not kept"), std::string::npos)
      << answer.error().message();
  EXPECT_EQ(snap().DownloadLimit, 65536);
}

// The engine follows a change at once: slow while the limit holds, then at loopback speed.
TEST_F(DownloadLimitTest, ASyncFollowsAChangeWhileItRuns) {
  publish("1.0.0", kRelease);
  start();
  ASSERT_EQ(phase(), "update") << logText();
  ASSERT_TRUE(app->Call("SetDownloadLimit", Json::array({64 << 10})));
  const auto began = std::chrono::steady_clock::now();
  app->StartSync();
  std::this_thread::sleep_for(1s);
  const Snapshot during = snap();
  EXPECT_EQ(during.Phase, "downloading");
  // A second at 64 KiB/s, a tenth of a second of burst and the pieces under way; a loaded
  // machine only brings fewer.
  if (during.Progress) {
    EXPECT_LT(during.Progress->DoneBytes, 200000);
  }
  ASSERT_TRUE(app->Call("SetDownloadLimit", Json::array({0})));
  app->WaitIdle();
  EXPECT_EQ(phase(), "ready") << logText();
  // At 64 KiB/s the rest would take ten seconds more.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 6s);
}

}  // namespace
}  // namespace tl::app::test

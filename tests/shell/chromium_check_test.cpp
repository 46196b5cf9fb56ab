// The real page in a real browser: headless Chromium (driven by the page's own playwright-core)
// loads it through the browser shell, the page's GetSnapshot call and a live snapshot event
// round-trip, and the bridge answers and rejects as the page expects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "shell/assets.hpp"
#include "shell/fake_bound.hpp"
#include "shell/http/browser_shell.hpp"
#include "support/testsupport.hpp"

namespace tl::shell {
namespace {

namespace fs = std::filesystem;
using test::FakeBound;
using tl::test::ReadText;
using tl::test::TempDir;
using tl::test::WaitFor;

TEST(Chromium, LoadsThePageThroughTheBrowserShellAndCallsRoundTrip) {
  const fs::path frontend = TL_FRONTEND_DIR;
  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "no /usr/bin/chromium";
  if (!fs::exists(frontend / "node_modules" / "playwright-core")) {
    GTEST_SKIP() << "the page's npm packages are not installed";
  }
  if (!PageBuilt()) GTEST_SKIP() << "the page was not built";

  const std::string first =
      R"({"phase":"checking","install_dir":"/e2e/install","launcher_version":"5.5.4-first"})";
  const std::string live =
      R"({"phase":"ready","install_dir":"/e2e/install","launcher_version":"5.5.5-live",)"
      R"("installed_version":"2.0.0","settings_ready":true})";
  FakeBound bound;
  // A stale answer on purpose: the live snapshot is emitted while the call runs and travels on
  // the event stream, which overtakes the answer. The page must still end on the live one.
  bound.On("GetSnapshot", [&](const Json&) -> Result<OrderedJson> {
    bound.ctx()->Emit("snapshot", live);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return OrderedJson::parse(first);
  });
  bound.On("Echo", [](const Json& args) -> Result<OrderedJson> { return OrderedJson(args); });

  std::mutex mu;
  std::string url;
  BrowserShell shell(WindowOptions{}, [&](const std::string& u) {
    std::lock_guard lock(mu);
    url = u;
  });
  std::thread runner([&] { EXPECT_TRUE(shell.Run(bound).has_value()); });
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(mu);
    return !url.empty();
  }));

  TempDir tmp;
  const fs::path result = tmp / "result.json";
  const fs::path log = tmp / "node.log";
  std::string cmd = "node '" + std::string(TL_SHELL_TEST_DIR) + "/chromium_check.cjs' '" + url +
                    "' '" + frontend.string() + "' '" + result.string() + "' '5.5.5-live' >'" +
                    log.string() + "' 2>&1";
  int rc = -1;
  std::thread browser([&] { rc = std::system(cmd.c_str()); });
  browser.join();
  bound.ctx()->Quit();
  runner.join();

  ASSERT_GE(bound.CallsOf("GetSnapshot"), 1) << ReadText(log);
  ASSERT_TRUE(fs::exists(result)) << ReadText(log);
  Json r = Json::parse(ReadText(result));
  ASSERT_FALSE(r.contains("error")) << r.dump(2) << "\n" << ReadText(log);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(r["mounted"], true);
  EXPECT_EQ(r["lang"], "th");
  EXPECT_NE(r["text"].get<std::string>().find("/e2e/install"), std::string::npos);
  EXPECT_EQ(r["bridgeKeys"], (Json{"call", "on"}));
  EXPECT_EQ(r["echo"], (Json{{"ok", true}, {"value", R"([1,"ไทย",true])"}}));
  EXPECT_EQ(r["unknown"],
            (Json{{"ok", false}, {"isError", true}, {"message", "unknown method NoSuchMethod"}}));
  for (const auto& line : r["log"]) {
    EXPECT_EQ(line.get<std::string>().find("Content Security Policy"), std::string::npos) << line;
    EXPECT_FALSE(line.get<std::string>().starts_with("pageerror")) << line;
    EXPECT_EQ(line.get<std::string>().find("Failed to load resource"), std::string::npos) << line;
  }
  EXPECT_EQ(bound.CallsOf("Echo"), 1);
}

// The page keeps its language in the browser's storage, which belongs to the page's origin: a
// launcher started again for the same install folder must serve the page on the same origin.
TEST(Chromium, KeepsThePageLanguageWhenTheLauncherStartsAgain) {
  const fs::path frontend = TL_FRONTEND_DIR;
  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "no /usr/bin/chromium";
  if (!fs::exists(frontend / "node_modules" / "playwright-core")) {
    GTEST_SKIP() << "the page's npm packages are not installed";
  }
  if (!PageBuilt()) GTEST_SKIP() << "the page was not built";

  TempDir tmp;
  WindowOptions options;
  options.StorageKey = (tmp / "install").string();
  auto runOnce = [&](const std::string& press) -> Json {
    FakeBound bound;
    bound.On("GetSnapshot", [](const Json&) -> Result<OrderedJson> {
      return OrderedJson::parse(R"({"phase":"ready","installed_version":"1.0.0"})");
    });
    std::mutex mu;
    std::string url;
    BrowserShell shell(options, [&](const std::string& u) {
      std::lock_guard lock(mu);
      url = u;
    });
    std::thread runner([&] { EXPECT_TRUE(shell.Run(bound).has_value()); });
    EXPECT_TRUE(WaitFor([&] {
      std::lock_guard lock(mu);
      return !url.empty();
    }));
    const fs::path result = tmp / "result.json";
    std::string cmd = "node '" + std::string(TL_SHELL_TEST_DIR) + "/chromium_language.cjs' '" +
                      url + "' '" + frontend.string() + "' '" + (tmp / "profile").string() + "' '" +
                      result.string() + "' " + press + " >'" + (tmp / "node.log").string() +
                      "' 2>&1";
    int rc = std::system(cmd.c_str());
    bound.ctx()->Quit();
    runner.join();
    if (rc != 0 || !fs::exists(result)) return Json{{"error", ReadText(tmp / "node.log")}};
    return Json::parse(ReadText(result));
  };

  EXPECT_EQ(runOnce("EN"), (Json{{"lang", "en"}}));
  EXPECT_EQ(runOnce(""), (Json{{"lang", "en"}}));
}

}  // namespace
}  // namespace tl::shell

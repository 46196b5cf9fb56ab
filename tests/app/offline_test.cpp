// What the player is told when the manifest does not arrive, and the launcher looking again by
// itself until it does.
#include <deque>

#include "app_fixture.hpp"
#include "base/cancel.hpp"
#include "support/syncer.hpp"

namespace tl::app::test {
namespace {

using namespace std::chrono_literals;

const Files kSmall = {{"game/Tamberlyn.exe", "exe"}};

class OfflineTest : public AppFixture {
 protected:
  // The next n manifest requests are answered 503 (with the given Retry-After, if any).
  void failManifest(int n, std::string retryAfter = {}) {
    std::lock_guard lock(interceptMu);
    failuresLeft = n;
    intercept = [this, retryAfter](const httplib::Request& req, httplib::Response& res) {
      if (req.path != "/manifest.json" || failuresLeft == 0) return false;
      --failuresLeft;
      res.status = 503;
      if (!retryAfter.empty()) res.set_header("Retry-After", retryAfter);
      return true;
    };
  }
  // Records each pause before a look again and lets it pass at once, rounds times; then it
  // stops looking (as a quit would).
  void recordRechecks(int rounds) {
    recheckPause = [this, rounds](std::chrono::milliseconds d, std::stop_token stop) {
      std::lock_guard lock(recordMu);
      rechecks.push_back(d);
      return static_cast<int>(rechecks.size()) <= rounds && !stop.stop_requested();
    };
  }
  std::vector<std::chrono::milliseconds> recorded() {
    std::lock_guard lock(recordMu);
    return rechecks;
  }

  std::atomic<int> failuresLeft{0};
  std::mutex recordMu;
  std::vector<std::chrono::milliseconds> rechecks;
};

TEST_F(OfflineTest, EachCauseHasItsOwnCode) {
  struct Case {
    const char* name;
    std::function<bool(const httplib::Request&, httplib::Response&)> answer;
    const char* code;
    const char* logged;
  };
  const Case cases[] = {
      {"server error",
       [](const httplib::Request& req, httplib::Response& res) {
         if (req.path != "/manifest.json") return false;
         res.status = 500;
         return true;
       },
       "err.server", "answered 500 Internal Server Error"},
      {"captive portal on the manifest",
       [](const httplib::Request& req, httplib::Response& res) {
         if (req.path != "/manifest.json") return false;
         res.set_content("<html><body>Sign in to Airport Wi-Fi</body></html>", "text/html");
         return true;
       },
       "err.captive_portal", "answered with a web page where a release file belongs"},
      {"captive portal on the signature",
       [](const httplib::Request& req, httplib::Response& res) {
         if (req.path != "/manifest.json.sig") return false;
         res.set_content("<!doctype html><title>Login</title>", "text/html");
         return true;
       },
       "err.captive_portal", "cannot fetch the manifest signature: "},
      {"missing manifest",
       [](const httplib::Request& req, httplib::Response& res) {
         if (req.path != "/manifest.json") return false;
         res.status = 404;
         return true;
       },
       "err.manifest_missing", "answered 404 Not Found"},
      {"missing signature",
       [](const httplib::Request& req, httplib::Response& res) {
         if (req.path != "/manifest.json.sig") return false;
         res.status = 404;
         return true;
       },
       "err.manifest_missing", "cannot fetch the manifest signature: "},
  };
  publish("1.0.0", kSmall);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(interceptMu);
      intercept = c.answer;
    }
    start();
    auto s = snap();
    EXPECT_EQ(s.Phase, "offline");
    ASSERT_TRUE(s.Error);
    EXPECT_EQ(s.Error->Code, c.code);
    EXPECT_NE(s.Error->Detail.find(c.logged), std::string::npos) << s.Error->Detail;
    EXPECT_NE(logText().find(c.logged), std::string::npos) << logText();
  }
}

TEST_F(OfflineTest, AHiccupIsRetriedSilentlyAndLogged) {
  publish("1.0.0", kSmall);
  failManifest(2);
  start();
  EXPECT_EQ(phase(), "update") << logText();
  const std::string text = logText();
  EXPECT_NE(text.find("manifest: attempt 1 of 3 failed: " + manifestURL() +
                      " answered 503 Service Unavailable; trying again in "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("manifest: attempt 2 of 3 failed: "), std::string::npos) << text;
}

TEST_F(OfflineTest, LooksAgainByItselfWithGrowingPausesUntilTheServerIsBack) {
  publish("1.0.0", kSmall);
  // Three attempts per check: the first check and four looks again fail, the fifth gets through.
  failManifest(15);
  recordRechecks(10);
  start();
  // Every look again ran on a background task; start() waited for them all.
  EXPECT_EQ(phase(), "update") << logText();
  EXPECT_FALSE(snap().Error);
  const auto pauses = recorded();
  ASSERT_EQ(pauses.size(), 5u) << logText();
  const std::chrono::milliseconds want[] = {30s, 60s, 120s, 300s, 300s};
  for (size_t i = 0; i < pauses.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(pauses[i], want[i]);
    EXPECT_LE(pauses[i], want[i] * 3 / 2);
  }
  EXPECT_NE(logText().find("manifest: looking again in "), std::string::npos);
}

TEST_F(OfflineTest, AServerThatAsksForLongerIsGivenItUpToFiveMinutes) {
  publish("1.0.0", kSmall);
  failManifest(2, "200");
  recordRechecks(0);
  start();
  EXPECT_EQ(phase(), "offline");
  EXPECT_EQ(snap().Error->Code, "err.server");
  failManifest(2, "3600");
  run(&App::CheckForUpdates);
  const auto pauses = recorded();
  ASSERT_EQ(pauses.size(), 2u);
  EXPECT_GE(pauses[0], 200s);
  EXPECT_LE(pauses[0], 300s);
  EXPECT_GE(pauses[1], 300s);
  EXPECT_LE(pauses[1], 450s);
}

TEST_F(OfflineTest, APlayerCommandOrQuitCancelsTheWaitingLook) {
  publish("1.0.0", kSmall);
  failManifest(3);
  // The pause waits for real, so that a command can meet it.
  std::atomic<int> waits{0};
  recheckPause = [&](std::chrono::milliseconds, std::stop_token stop) {
    ++waits;
    return SleepFor(std::chrono::minutes(5), stop);
  };
  app.reset();
  log.reset();
  {
    auto opened = applog::Open(inst / "logs", nullptr);
    ASSERT_TRUE(opened);
    log = std::move(*opened);
  }
  app = std::make_unique<App>(inst, inst / "TamberlynPatcher", "0.1.0", manifestURL(), log.get());
  AppTestPeer::SetRetryPause(*app, ::tl::test::NoPause);
  AppTestPeer::SetRecheckPause(*app, recheckPause);
  app->Startup(ctx);
  ASSERT_TRUE(::tl::test::WaitFor([&] { return waits == 1; }));
  EXPECT_EQ(phase(), "offline");
  // Retry: the waiting look is cancelled and the check runs now; it gets through.
  run(&App::CheckForUpdates);
  EXPECT_EQ(phase(), "update");
  EXPECT_EQ(waits, 1);

  failManifest(3);
  app->CheckForUpdates();
  ASSERT_TRUE(::tl::test::WaitFor([&] { return waits == 2; }));
  app->Shutdown(ctx);
  app->WaitIdle();  // returns: the five-minute wait was cancelled
  EXPECT_EQ(phase(), "offline");
}

}  // namespace
}  // namespace tl::app::test

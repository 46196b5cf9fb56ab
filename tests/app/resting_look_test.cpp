// The launcher looking for a new release by itself while it rests in "ready": the page sees
// nothing unless there is something new, and never a check passing through.
#include "app_fixture.hpp"
#include "look_gate.hpp"

namespace tl::app::test {
namespace {

using namespace std::chrono_literals;

const Files kV1 = {{"game/Tamberlyn.exe", "exe 1"}, {"game/data/a.pck", "aaaa"}};
const Files kV2 = {{"game/Tamberlyn.exe", "exe 2"}, {"game/data/a.pck", "aaaa"}};

class RestingLookTest : public AppFixture {
 protected:
  RestingLookTest() {
    recheckPause = gate.pause();
    std::lock_guard lock(interceptMu);
    intercept = [this](const httplib::Request& req, httplib::Response& res) {
      if (req.path != "/manifest.json") return false;
      ++manifestRequests;
      if (!serverDown) return false;
      res.status = 503;
      return true;
    };
  }
  // The App's tasks use the gate: it goes before the gate does.
  ~RestingLookTest() override { app.reset(); }

  LookGate gate;
  std::atomic<int> manifestRequests{0};
  std::atomic<bool> serverDown{false};
};

TEST_F(RestingLookTest, ShowsOnlyWhatIsNew) {
  publish("1.0.0", kV1);
  start();
  run(&App::StartSync);
  ASSERT_EQ(phase(), "ready") << logText();
  gate.hold();

  struct Case {
    const char* name;
    std::function<void()> meanwhile;  // before the look runs
    const char* phase;                // after it
    const char* logged;               // a line the look writes, if any
  };
  const Case cases[] = {
      {"nothing new", [] {}, "ready", nullptr},
      {"the server is down", [this] { serverDown = true; }, "ready",
       "manifest: looking for a new release: "},
      {"a new release", [this] { publish("1.1.0", kV2); }, "update",
       "manifest: a new release is listed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serverDown = false;
    open();
    // The check at start ends in "ready", and the first look waits. The check schedules it
    // just before it stops counting as running: a look let through before that waits again.
    ASSERT_TRUE(::tl::test::WaitFor([&] { return gate.waiting() && !AppTestPeer::Busy(*app); }));
    ASSERT_EQ(phase(), "ready");
    const size_t events = ctx.events().size();
    const std::string before = ToJson(snap()).dump();
    const size_t scheduled = gate.waits().size();
    const int asked = manifestRequests;
    const size_t logAt = logText().size();
    c.meanwhile();

    gate.pass();
    const std::string want = c.phase;
    ASSERT_TRUE(::tl::test::WaitFor([&] {
      return want == "ready" ? gate.waits().size() > scheduled && gate.waiting() : phase() == want;
    }));
    if (want != "ready") app->WaitIdle();
    EXPECT_GT(manifestRequests, asked);
    EXPECT_EQ(phase(), want);
    if (want == "ready") {
      // Looked again later; nothing reached the page.
      EXPECT_EQ(ctx.events().size(), events);
      EXPECT_EQ(ToJson(snap()).dump(), before);
    } else {
      EXPECT_EQ(snap().AvailableVersion, "1.1.0");
      const auto all = ctx.events();
      for (size_t i = events; i < all.size(); ++i) {
        EXPECT_NE(Json::parse(all[i].json).at("phase"), "checking") << all[i].json;
      }
    }
    const std::string log = logText().substr(logAt);
    if (c.logged) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
  }
  for (const auto wait : gate.waits()) {
    EXPECT_GE(wait, 30min);
    EXPECT_LE(wait, 60min);
  }
  EXPECT_NE(logText().find("manifest: looking for a new release in "), std::string::npos);
}

}  // namespace
}  // namespace tl::app::test

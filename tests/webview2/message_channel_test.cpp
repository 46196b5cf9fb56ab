// The Windows window's bridge: calls answered by id, events numbered and in order, the latest
// events for a late document, and every malformed message answered.
#include "shell/win32/message_channel.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "shell/fake_bound.hpp"
#include "shell/win32/ui_queue.hpp"

namespace tl::shell {
namespace {

// The window's thread is the test's thread: queued tasks run on RunPending, worker jobs at once
// on the calling thread unless held.
struct Rig {
  UiQueue ui{[] { return true; }};
  std::vector<std::function<void()>> held;
  // Set to keep worker jobs in held, so that a test can put events between the arrival of a call
  // and its start.
  bool holdCalls = false;
  std::vector<Json> toPage;
  test::FakeBound bound;
  // Declared last because its callbacks use the members above: it is built after them and
  // destroyed before them.
  MessageChannel channel{{
      .toWindow = [this](std::function<void()> t) { return ui.Post(std::move(t)); },
      .toWorker =
          [this](std::function<void()> job) {
            if (holdCalls) {
              held.push_back(std::move(job));
            } else {
              job();
            }
          },
      .toPage = [this](const std::string& m) { toPage.push_back(*ParseJson(m)); },
  }};
  Rig() { channel.Bind(bound); }

  // The envelope of the answer to id, parsed.
  Json AnswerTo(int64_t id) {
    // Events in toPage carry no id, so contains is asked first. The answer is JSON text inside the
    // JSON message and needs a second parse. With no match the result is a null Json, which the
    // tests catch with is_object.
    for (const Json& m : toPage) {
      if (m.contains("id") && m["id"] == id) return *ParseJson(m["answer"].get<std::string>());
    }
    return nullptr;
  }
};

TEST(MessageChannel, ACallIsAnsweredOnTheWindowsThreadWithItsId) {
  Rig rig;
  rig.bound.On("GetSnapshot", [](const Json& args) -> Result<OrderedJson> {
    return OrderedJson{{"phase", "ready"}, {"args", args.size()}};
  });
  rig.channel.OnPageMessage(R"({"op":"call","id":7,"method":"GetSnapshot","args":"[1,2]"})");
  // The job has already run, since Rig's worker runs it at once; what still waits in the queue is
  // the answer.
  EXPECT_TRUE(rig.toPage.empty());  // the answer waits for the window's thread
  rig.ui.RunPending();
  Json a = rig.AnswerTo(7);
  ASSERT_TRUE(a.is_object());
  EXPECT_EQ(a["ok"], true);
  EXPECT_EQ(*ParseJson(a["result"].get<std::string>()), (Json{{"phase", "ready"}, {"args", 2}}));
  // No event was emitted before the call, so the number is 0; the first event would get 1.
  EXPECT_EQ(a["seq"], 0);
}

TEST(MessageChannel, EveryMessageWithAnIdIsAnswered) {
  struct Case {
    const char* message;
    const char* error;
  };
  // The ids must run from 1 in table order, as the loop below looks up cases[id - 1]. The second
  // case has both an unknown method and bad arguments, and the arguments are what gets reported.
  const Case cases[] = {
      {R"({"op":"call","id":1,"method":"Nope","args":"[]"})", "unknown method Nope"},
      {R"({"op":"call","id":2,"method":"Nope","args":"{}"})",
       "Nope: the arguments are not a JSON array"},
      {R"({"op":"jump","id":3})", "the launcher knows no operation \"jump\""},
      {R"({"id":4})", "the launcher cannot read this message"},
  };
  Rig rig;
  for (const Case& c : cases) rig.channel.OnPageMessage(c.message);
  rig.ui.RunPending();
  for (int64_t id = 1; id <= 4; ++id) {
    Json a = rig.AnswerTo(id);
    ASSERT_TRUE(a.is_object()) << id;
    EXPECT_EQ(a["ok"], false) << id;
    EXPECT_EQ(a["error"], cases[id - 1].error) << id;
  }
  // Without an id no answer could reach its caller; nothing is sent.
  rig.toPage.clear();
  // An id must be an integer: the text "5" and the number 1.5 count as no id, even with a valid
  // operation.
  for (const char* m : {"", "not json", "[1]", R"({"op":"call","method":"Nope"})",
                        R"({"op":"latest","id":"5"})", R"({"op":"latest","id":1.5})"}) {
    rig.channel.OnPageMessage(m);
  }
  rig.ui.RunPending();
  EXPECT_TRUE(rig.toPage.empty());
}

TEST(MessageChannel, EventsAreNumberedAndTheLatestWaitsForALateDocument) {
  Rig rig;
  rig.channel.Emit("snapshot", R"({"phase":"checking"})");
  rig.channel.Emit("other", "1");
  rig.channel.Emit("snapshot", R"({"phase":"ready"})");
  // Numbers are given out in Emit, across all event names, so Seq is already 3 before the queue
  // delivers anything.
  EXPECT_EQ(rig.channel.Seq(), 3u);
  rig.ui.RunPending();
  ASSERT_EQ(rig.toPage.size(), 3u);
  EXPECT_EQ(rig.toPage[2],
            (Json{{"event", "snapshot"}, {"data", R"({"phase":"ready"})"}, {"seq", 3}}));

  rig.channel.OnPageMessage(R"({"op":"latest","id":9})");
  // Read without another RunPending: unlike the answer to a call, this one is sent while
  // OnPageMessage runs.
  Json a = rig.AnswerTo(9);
  ASSERT_EQ(a["ok"], true);
  EXPECT_EQ(a["seq"], 3);
  // One entry per event name, with its newest data: "snapshot" keeps number 3 and not 1, and
  // "other" keeps 2. The data stays JSON text.
  EXPECT_EQ(*ParseJson(a["result"].get<std::string>()),
            (Json{{"other", {{"data", "1"}, {"seq", 2}}},
                  {"snapshot", {{"data", R"({"phase":"ready"})"}, {"seq", 3}}}}));
}

TEST(MessageChannel, AnAnswerCarriesTheLastEventBeforeItsCallStarted) {
  Rig rig;
  rig.holdCalls = true;
  rig.bound.On("Play", [](const Json&) -> Result<OrderedJson> { return OrderedJson(nullptr); });
  rig.channel.Emit("snapshot", "{}");
  rig.channel.OnPageMessage(R"({"op":"call","id":1,"method":"Play","args":"[]"})");
  rig.channel.Emit("snapshot", "{}");
  ASSERT_EQ(rig.held.size(), 1u);
  // The call arrived after event 1, starts here after event 2 and is answered after event 3. The
  // expected 2 shows that the number is taken at the start, so the page can tell which events the
  // result may not reflect.
  rig.held[0]();
  rig.channel.Emit("snapshot", "{}");
  rig.ui.RunPending();
  EXPECT_EQ(rig.AnswerTo(1)["seq"], 2);
}

TEST(MessageChannel, EventsFromManyThreadsReachThePageInTheirOrder) {
  Rig rig;
  constexpr int kThreads = 4;
  constexpr int kEach = 250;
  std::vector<std::thread> emitters;
  for (int t = 0; t < kThreads; ++t) {
    emitters.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) rig.channel.Emit("snapshot", "{}");
    });
  }
  // Joining first means that toPage is touched by this thread alone, when RunPending delivers.
  for (auto& e : emitters) e.join();
  rig.ui.RunPending();
  ASSERT_EQ(rig.toPage.size(), size_t{kThreads * kEach});
  // Numbering and queueing must act as one step: if a thread could be overtaken between them, some
  // of the 1000 events would arrive out of order.
  for (size_t i = 0; i < rig.toPage.size(); ++i) EXPECT_EQ(rig.toPage[i]["seq"], i + 1);
}

TEST(MessageChannel, NothingReachesAClosedWindow) {
  Rig rig;
  rig.bound.On("Play", [](const Json&) -> Result<OrderedJson> { return OrderedJson(nullptr); });
  rig.ui.Close();
  rig.channel.Emit("snapshot", "{}");
  rig.channel.OnPageMessage(R"({"op":"call","id":1,"method":"Play","args":"[]"})");
  rig.ui.RunPending();
  EXPECT_TRUE(rig.toPage.empty());
  // Closing stops what goes to the page, not the work: the method still runs once, and its answer
  // is dropped.
  EXPECT_EQ(rig.bound.CallsOf("Play"), 1);
}

}  // namespace
}  // namespace tl::shell

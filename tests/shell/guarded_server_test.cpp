// The browser shell's server with a handful of threads, where who gives way shows at once.
#include "shell/http/guarded_server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "shell/raw_connection.hpp"
#include "support/testsupport.hpp"

namespace tl::shell {
namespace {

using test::RawConnection;
using tl::test::WaitFor;

class GuardedServerTest : public ::testing::Test {
 protected:
  void Start(ServerLimits limits) {
    srv_ = std::make_unique<GuardedServer>(limits);
    srv_->SetGate([](const httplib::Request&, httplib::Response&) {
      return httplib::Server::HandlerResponse::Unhandled;
    });
    srv_->Get("/hold", [this](const httplib::Request&, httplib::Response& res) {
      Hold();
      res.set_content("held", "text/plain");
    });
    // An event stream until the server ends it; the held one is held before it begins.
    srv_->Get("/stream|/held-stream", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/held-stream") Hold();
      auto ended = std::make_shared<std::atomic<bool>>(false);
      srv_->BeginStream([ended] { *ended = true; });
      {
        std::lock_guard lock(mu_);
        ++streams_;
      }
      res.set_chunked_content_provider(
          "text/event-stream", [ended](size_t, httplib::DataSink& sink) {
            if (*ended) {
              sink.done();
            } else {
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return true;
          });
    });
    srv_->Get("/hi", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hi", "text/plain");
    });
    port_ = srv_->BindLoopback();
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { srv_->listen_after_bind(); });
    ASSERT_TRUE(WaitFor([&] { return srv_->is_running(); }));
  }
  void TearDown() override {
    Release(100);
    if (srv_) srv_->stop();
    if (thread_.joinable()) thread_.join();
  }
  void Release(int n) {
    std::lock_guard lock(mu_);
    released_ += n;
    cv_.notify_all();
  }
  int Holding() {
    std::lock_guard lock(mu_);
    return holding_;
  }
  // Both connections' requests held in their handlers, so that neither thread is free.
  bool HoldBoth(RawConnection& first, RawConnection& second) {
    return first.Send(Request("/hold")) && second.Send(Request("/hold")) &&
           WaitFor([&] { return Holding() == 2; });
  }
  int Streams() {
    std::lock_guard lock(mu_);
    return streams_;
  }
  std::string Request(const std::string& path) const {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
  }
  // A call as a well-behaved client makes it; empty when it got no answer within 5 s.
  std::string Hi() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_connection_timeout(std::chrono::seconds(5));
    c.set_read_timeout(std::chrono::seconds(5));
    auto r = c.Get("/hi");
    return r ? r->body : "";
  }

  int port_ = 0;

 private:
  void Hold() {
    std::unique_lock lock(mu_);
    ++holding_;
    cv_.notify_all();
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return released_ > 0; });
    --released_;
    --holding_;
  }

  std::unique_ptr<GuardedServer> srv_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  int holding_ = 0;
  int released_ = 0;
  int streams_ = 0;
};

// Idle waits are long here, so only giving way can answer the newcomer in time.
ServerLimits TwoThreads() {
  ServerLimits l;
  l.Threads = 2;
  l.Queue = 2;
  l.Idle = std::chrono::seconds(30);
  return l;
}

TEST_F(GuardedServerTest, AnIdleConnectionGivesWayToANewOne) {
  Start(TwoThreads());
  RawConnection first(port_), second(port_);
  // Both served once and then kept alive, waiting for more.
  ASSERT_TRUE(first.Send(Request("/hi")));
  EXPECT_NE(first.Receive(std::chrono::milliseconds(300)).find("hi"), std::string::npos);
  ASSERT_TRUE(second.Send(Request("/hi")));
  EXPECT_NE(second.Receive(std::chrono::milliseconds(300)).find("hi"), std::string::npos);

  EXPECT_EQ(Hi(), "hi");
  // The one that waited longest went.
  EXPECT_TRUE(first.ClosedByPeer(std::chrono::seconds(1)));
  EXPECT_FALSE(second.ClosedByPeer());
}

TEST_F(GuardedServerTest, AConnectionDoneWithItsRequestGivesWayWhenOthersQueue) {
  Start(TwoThreads());
  RawConnection first(port_), second(port_);
  ASSERT_TRUE(HoldBoth(first, second));

  std::string answer;
  std::thread newcomer([&] { answer = Hi(); });
  // Nothing waits that could be cut off; the first to finish steps aside instead of idling.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Release(1);
  newcomer.join();
  EXPECT_EQ(answer, "hi");
}

// Two newcomers wait for a thread with nothing to cut off for them; each is served in turn
// rather than the first one closing itself for the second when it gets its thread.
TEST_F(GuardedServerTest, ConnectionsThatWaitedForAThreadAreServedInTurn) {
  Start(TwoThreads());
  RawConnection first(port_), second(port_);
  ASSERT_TRUE(HoldBoth(first, second));

  std::string answers[2];
  std::thread newcomers[2];
  for (int i = 0; i < 2; ++i) {
    newcomers[i] = std::thread([&, i] { answers[i] = Hi(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  Release(1);
  for (auto& t : newcomers) t.join();
  EXPECT_EQ(answers[0], "hi");
  EXPECT_EQ(answers[1], "hi");
}

// Streams are aged by when their requests came, not by which thread got to begin its stream
// first: a request held up before its stream began is the oldest, and it is the one ended.
TEST_F(GuardedServerTest, TheStreamOverTheCapThatCameFirstIsEnded) {
  ServerLimits limits;
  limits.Streams = 2;
  Start(limits);
  RawConnection held(port_);
  ASSERT_TRUE(held.Send(Request("/held-stream")));
  ASSERT_TRUE(WaitFor([&] { return Holding() == 1; }));
  RawConnection a(port_), b(port_);
  ASSERT_TRUE(a.Send(Request("/stream")));
  ASSERT_TRUE(b.Send(Request("/stream")));
  ASSERT_TRUE(WaitFor([&] { return Streams() == 2; }));

  Release(1);
  EXPECT_TRUE(held.ClosedByPeer(std::chrono::seconds(2)));
  EXPECT_EQ(Streams(), 3);
  EXPECT_FALSE(a.ClosedByPeer(std::chrono::milliseconds(200)));
  EXPECT_FALSE(b.ClosedByPeer());
}

TEST_F(GuardedServerTest, ANewcomerThatFindsNoRoomClosesTheOneQueuedLongest) {
  Start(TwoThreads());
  RawConnection first(port_), second(port_);
  ASSERT_TRUE(HoldBoth(first, second));
  // Two may queue for the two threads; the fifth closes the one queued longest at once, and is
  // served in its turn.
  std::vector<std::unique_ptr<RawConnection>> more;
  for (int i = 0; i < 3; ++i) more.push_back(std::make_unique<RawConnection>(port_));
  EXPECT_TRUE(more.front()->ClosedByPeer(std::chrono::seconds(2)));
  std::string closingHi = Request("/hi");
  closingHi.insert(closingHi.size() - 2, "Connection: close\r\n");
  ASSERT_TRUE(more.back()->Send(closingHi));
  Release(2);
  EXPECT_NE(first.Receive(std::chrono::seconds(2)).find("held"), std::string::npos);
  EXPECT_NE(more.back()->Receive(std::chrono::seconds(2)).find("hi"), std::string::npos);
}

// A page's burst of requests, with local programs' connections besides, must not find the
// system's queue of connections not yet accepted full: a connection left out waits a second or
// more for its next try. Here nothing is accepted at all, so only the queue can hold them.
TEST(GuardedServerBacklogTest, TakesABurstOfConnectionsBeforeAcceptingAny) {
  GuardedServer srv;
  const int port = srv.BindLoopback();
  ASSERT_GT(port, 0);
  std::vector<std::unique_ptr<RawConnection>> burst;
  for (int i = 0; i < 64; ++i) {
    burst.push_back(std::make_unique<RawConnection>(port, RawConnection::Begin{}));
  }
  EXPECT_TRUE(WaitFor(
      [&] { return std::ranges::all_of(burst, [](auto& c) { return c->Established(); }); }));
}

}  // namespace
}  // namespace tl::shell

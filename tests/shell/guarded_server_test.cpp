// The browser shell's server with a handful of threads, where who gives way shows at once.
#include "shell/http/guarded_server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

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
      std::unique_lock lock(mu_);
      ++holding_;
      cv_.notify_all();
      cv_.wait_for(lock, std::chrono::seconds(20), [&] { return released_ > 0; });
      --released_;
      --holding_;
      res.set_content("held", "text/plain");
    });
    srv_->Get("/hi", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hi", "text/plain");
    });
    port_ = srv_->bind_to_any_port("127.0.0.1");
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
  std::unique_ptr<GuardedServer> srv_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  int holding_ = 0;
  int released_ = 0;
};

// Idle waits are long here, so only giving way can answer the newcomer in time.
ServerLimits TwoThreads() {
  ServerLimits l;
  l.Threads = 2;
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
  ASSERT_TRUE(first.Send(Request("/hold")));
  ASSERT_TRUE(second.Send(Request("/hold")));
  ASSERT_TRUE(WaitFor([&] { return Holding() == 2; }));

  std::string answer;
  std::thread newcomer([&] { answer = Hi(); });
  // Nothing waits that could be cut off; the first to finish steps aside instead of idling.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Release(1);
  newcomer.join();
  EXPECT_EQ(answer, "hi");
}

TEST_F(GuardedServerTest, ClosesUnservedWhatFindsNoRoom) {
  Start(TwoThreads());
  RawConnection first(port_), second(port_);
  ASSERT_TRUE(first.Send(Request("/hold")));
  ASSERT_TRUE(second.Send(Request("/hold")));
  ASSERT_TRUE(WaitFor([&] { return Holding() == 2; }));
  // Two may queue for the two threads; the fifth is closed at once.
  std::vector<std::unique_ptr<RawConnection>> more;
  for (int i = 0; i < 3; ++i) more.push_back(std::make_unique<RawConnection>(port_));
  EXPECT_TRUE(more.back()->ClosedByPeer(std::chrono::seconds(2)));
  Release(2);
  EXPECT_NE(first.Receive(std::chrono::seconds(2)).find("held"), std::string::npos);
}

}  // namespace
}  // namespace tl::shell

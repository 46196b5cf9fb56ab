// HTTP/2 as a real server speaks it: nginx with TLS on loopback, its certificate signed by an
// authority the test makes. nginx logs each request with its connection's serial number, which
// shows which requests shared a connection.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "net/http.hpp"
#include "support/nginx.hpp"
#include "support/testsupport.hpp"

namespace tl {
namespace {

namespace fs = std::filesystem;

struct Logged {
  std::string connection, protocol, uri;
};

std::vector<Logged> ReadLog(const fs::path& log) {
  std::vector<Logged> out;
  std::ifstream in(log);
  for (Logged l; in >> l.connection >> l.protocol >> l.uri;) out.push_back(l);
  return out;
}

// The test authority is trusted for the test's duration only.
class Http2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HaveNginx()) GTEST_SKIP() << "nginx is not installed";
    ASSERT_TRUE(test::MakeTestCertificates(work_ / "certs")) << "openssl failed";
    UseTestAuthority((work_ / "certs/ca.pem").string());
  }
  void TearDown() override { UseTestAuthority(""); }

  std::unique_ptr<test::Nginx> Serve(bool http2, std::string serverLines = {}) {
    auto web = std::make_unique<test::Nginx>(
        work_ / (http2 ? "h2" : "h1"),
        test::NginxOptions{.Certificates = work_ / "certs",
                           .Http2 = http2,
                           .AccessLogFormat = "$connection $server_protocol $request_uri",
                           .ServerLines = std::move(serverLines)});
    EXPECT_TRUE(web->start()) << test::ReadText(web->errorLog());
    return web;
  }

  test::TempDir work_;
};

// The download engine's way: three threads, each with a sibling of one client, fetching files in
// turn, then one thread with three transfers at once.
TEST_F(Http2Test, SiblingsShareOneConnectionOnlyWithAServerSpeakingHttp2) {
  constexpr int kFiles = 45, kThreads = 3;
  for (const bool http2 : {true, false}) {
    SCOPED_TRACE(http2 ? "HTTP/2" : "HTTP/1.1");
    auto web = Serve(http2);
    for (int i = 0; i < 2 * kFiles; ++i) {
      test::WriteText(web->root() / std::to_string(i), std::string(20000 + i, 'a' + i % 26));
    }
    HttpClient client;
    auto check = [&](int i, const Result<HttpClient::Body>& got) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->Head.Status, 200);
      EXPECT_EQ(got->Data, std::string(20000 + i, 'a' + i % 26));
    };
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kThreads; ++w) {
      threads.emplace_back([&] {
        HttpClient own = client.Sibling();
        for (int i = next++; i < kFiles; i = next++) {
          check(i, own.GetAll({web->url("/" + std::to_string(i))}, {}, 1 << 20));
        }
      });
    }
    for (auto& t : threads) t.join();

    int taken = kFiles, done = 0;
    std::map<int, std::string> bodies;
    auto batch = client.RunMany({}, 3, [&]() -> std::optional<HttpJob> {
      if (taken == 2 * kFiles) return std::nullopt;
      const int i = taken++;
      return HttpJob{.Request = {web->url("/" + std::to_string(i))},
                     .OnBody = [&bodies, i](std::span<const char> p) -> Status {
                       bodies[i].append(p.data(), p.size());
                       return {};
                     },
                     .OnDone =
                         [&done](Result<HttpResponseHead> r) {
                           EXPECT_TRUE(r && r->Status == 200);
                           ++done;
                         }};
    });
    ASSERT_TRUE(batch) << batch.error().message();
    EXPECT_EQ(done, kFiles);
    for (const auto& [i, body] : bodies) EXPECT_EQ(body, std::string(20000 + i, 'a' + i % 26));

    // nginx logs a request once it has finished it, which can be just after the client has it.
    test::WaitFor([&] { return ReadLog(web->accessLog()).size() == 2u * kFiles; });
    const auto log = ReadLog(web->accessLog());
    ASSERT_EQ(log.size(), 2u * kFiles);
    std::map<std::string, int> perConnection;
    for (const auto& l : log) {
      EXPECT_EQ(l.protocol, http2 ? "HTTP/2.0" : "HTTP/1.1");
      ++perConnection[l.connection];
    }
    if (http2) {
      // The threads' first requests too: they waited for the first connection to say that it
      // multiplexes instead of opening connections of their own.
      EXPECT_EQ(perConnection.size(), 1u);
    } else {
      // One request at a time on each: transfers at the same time do not wait for one
      // connection but open others, kept for whichever comes next.
      EXPECT_GE(perConnection.size(), 2u);
      EXPECT_LE(perConnection.size(), static_cast<size_t>(2 * kThreads));
    }
  }
}

// A multiplexed transfer ends at once when its batch is stopped, and its handlers have run for
// the last time when RunMany returns; a stalled one fails by the stall rule.
TEST_F(Http2Test, AMultiplexedTransferStopsAndStallsLikeAnyOther) {
  auto web = Serve(true, "location /slow/ { limit_rate 20k; limit_rate_after 1k; }");
  test::WriteText(web->root() / "warm", "x");
  test::WriteText(web->root() / "slow/big", std::string(4 << 20, 'b'));
  HttpClient client;
  // The first answer teaches the client that the server speaks HTTP/2.
  ASSERT_TRUE(client.GetAll({web->url("/warm")}, {}, 10));

  std::stop_source stop;
  std::atomic<int64_t> got{0};
  std::optional<Result<HttpResponseHead>> result;
  bool taken = false;
  auto batch = client.RunMany(stop.get_token(), 3, [&]() -> std::optional<HttpJob> {
    if (std::exchange(taken, true)) return std::nullopt;
    return HttpJob{.Request = {web->url("/slow/big")},
                   .OnBody = [&](std::span<const char> p) -> Status {
                     if ((got += static_cast<int64_t>(p.size())) > 4096) stop.request_stop();
                     return {};
                   },
                   .OnDone = [&](Result<HttpResponseHead> r) { result.emplace(std::move(r)); }};
  });
  ASSERT_FALSE(batch);
  EXPECT_TRUE(Is(batch.error(), ErrRequestCancelled));
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(*result);
  EXPECT_TRUE(Is(result->error(), ErrRequestCancelled));
  const int64_t atReturn = got;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(got, atReturn) << "a handler ran after RunMany returned";

  auto stalled =
      client.Get({.Url = web->url("/slow/big"), .StallTimeout = std::chrono::milliseconds(1)}, {},
                 nullptr, [](std::span<const char>) -> Status {
                   std::this_thread::sleep_for(std::chrono::milliseconds(20));
                   return {};
                 });
  // 1 ms without a byte happens between two pieces of a rate-limited answer.
  ASSERT_FALSE(stalled);
  EXPECT_NE(stalled.error().message().find("no data received for 1 ms"), std::string::npos)
      << stalled.error().message();
  // The connection goes on serving after both. The first answer came over the client's own
  // connection, all the others over one more; nginx logs a request that its client cut off once
  // it notices, which may be after the next one.
  ASSERT_TRUE(client.GetAll({web->url("/warm")}, {}, 10));
  test::WaitFor([&] { return ReadLog(web->accessLog()).size() == 4; });
  const auto log = ReadLog(web->accessLog());
  ASSERT_EQ(log.size(), 4u) << test::ReadText(web->accessLog());
  for (size_t i = 2; i < log.size(); ++i) EXPECT_EQ(log[i].connection, log[1].connection);
}

// One speed limit over the streams of one connection, the engine's three lanes each with its
// sibling: together they keep to it, and a stream that the limit holds back holds up no other,
// each going on in its turn for as long as the files last.
TEST_F(Http2Test, OneLimitOverMultiplexedStreamsStallsNoStream) {
  using Clock = std::chrono::steady_clock;
  constexpr int kThreads = 3;
  constexpr int64_t kSize = 3 << 20, kLimit = 2 << 20;
  auto web = Serve(true);
  test::WriteText(web->root() / "warm", "x");
  for (int i = 0; i < kThreads; ++i) {
    test::WriteText(web->root() / std::to_string(i), std::string(kSize, 'a' + i));
  }
  HttpClientOptions options;
  options.Limit = std::make_shared<RateLimit>(kLimit);
  HttpClient client(options);
  ASSERT_TRUE(client.GetAll({web->url("/warm")}, {}, 10));

  struct Seen {
    std::vector<std::pair<Clock::time_point, int64_t>> at;  // bytes so far, as they came
    std::string body;
  };
  std::vector<Seen> seen(kThreads);
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      HttpClient own = client.Sibling();
      auto got = own.Get({web->url("/" + std::to_string(i))}, {}, nullptr,
                         [&seen, i](std::span<const char> p) -> Status {
                           seen[i].body.append(p.data(), p.size());
                           seen[i].at.emplace_back(Clock::now(),
                                                   static_cast<int64_t>(seen[i].body.size()));
                           return {};
                         });
      EXPECT_TRUE(got && got->Status == 200);
    });
  }
  for (auto& t : threads) t.join();
  const double took = std::chrono::duration<double>(Clock::now() - start).count();

  const double all = static_cast<double>(kThreads * kSize);
  EXPECT_GE(took, all / kLimit - 0.3);
  EXPECT_LE(took, all / kLimit * 2 + 1);
  // Bytes of stream i by time t after the start.
  const auto by = [&](int i, double t) {
    int64_t n = 0;
    for (const auto& [when, bytes] : seen[i].at) {
      if (std::chrono::duration<double>(when - start).count() > t) break;
      n = bytes;
    }
    return n;
  };
  // While all three are under way, each has its share of every second.
  for (double t = 0.5; t + 1 <= all / kLimit - 1; t += 1) {
    for (int i = 0; i < kThreads; ++i) {
      EXPECT_GE(by(i, t + 1) - by(i, t), kLimit / kThreads / 4)
          << "stream " << i << " from " << t << " s";
    }
  }
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(seen[i].body, std::string(kSize, 'a' + i));
  test::WaitFor([&] { return ReadLog(web->accessLog()).size() == 1u + kThreads; });
  const auto log = ReadLog(web->accessLog());
  ASSERT_EQ(log.size(), 1u + kThreads);
  // The warm-up went over the client's own connection, the three streams over one more.
  for (const auto& l : log) EXPECT_EQ(l.protocol, "HTTP/2.0");
  for (size_t i = 2; i < log.size(); ++i) EXPECT_EQ(log[i].connection, log[1].connection);
}

}  // namespace
}  // namespace tl

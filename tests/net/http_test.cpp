/*
 * Drives HttpClient against an HTTP server on loopback and checks what a caller gets back from
 * Get, GetAll and RunMany. Each test registers its routes, starts the server and only then sends
 * requests. Get hands the head and the body pieces to callbacks, GetAll gathers the body up to a
 * byte limit, and RunMany pulls jobs from a function until it answers nullopt or the run is
 * cancelled. Failures arrive as error values, compared by message or by identity. Route handlers
 * run on the server's threads, so the counters they write are atomic or changed under a mutex.
 */
#include "net/http.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "net/http_status.hpp"
#include "support/loopback_server.hpp"
#include "support/testsupport.hpp"

namespace tl {
namespace {

using Server = test::LoopbackServer;

TEST(HttpClientTest, StreamsBodyAndReportsStatus) {
  Server s;
  s.srv.Get("/file", [](const httplib::Request& req, httplib::Response& res) {
    // The header comes back from /file although the request went to /moved, so finding it later
    // shows that request headers follow the redirect.
    res.set_header("X-Echo", req.get_header_value("X-Want"));
    res.set_content(std::string(100000, 'z'), "application/octet-stream");
  });
  s.srv.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  s.srv.Get("/moved", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(s.url("/file"));
  });
  s.start();
  HttpClient client;
  std::string body;
  int headCalls = 0;
  auto head = client.Get(
      {s.url("/moved"), {{"X-Want", "yes"}}}, {},
      [&](const HttpResponseHead& h) -> Status {
        // The redirect's own head must not reach this callback: one call, with the 200 of /file.
        ++headCalls;
        EXPECT_EQ(h.Status, 200);
        return {};
      },
      [&](std::span<const char> p) -> Status {
        // The body may arrive in several pieces, so they are joined and only the total length is
        // checked.
        body.append(p.data(), p.size());
        return {};
      });
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(headCalls, 1);
  EXPECT_EQ(body.size(), 100000u);
  // Sent as X-Echo and looked up as x-echo: the case of the name must not matter.
  EXPECT_EQ(head->Header("x-echo").value_or(""), "yes");
  EXPECT_EQ(head->EffectiveUrl, s.url("/file"));

  auto missing = client.GetAll({s.url("/missing")}, {}, 1000);
  // An HTTP error status is still a completed transfer: the result holds a value, and the caller
  // has to look at the status.
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->Head.StatusText, "404 Not Found");

  // A body over the limit is cut, not refused: of 100000 bytes 1001 are kept and the call
  // succeeds, so a caller that must notice a longer body has to check the size.
  auto cut = client.GetAll({s.url("/file")}, {}, 1001);
  ASSERT_TRUE(cut) << cut.error().message();
  EXPECT_EQ(cut->Data.size(), 1001u);
}

// The client keeps its handles for the next request: a header or a time limit of one request must
// not carry over to the next.
TEST(HttpClientTest, ARequestCarriesNothingOfTheOneBefore) {
  Server s;
  s.srv.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
    // A missing header reads as an empty string in httplib, so an empty body for the second
    // request shows that X-Want was not sent again.
    res.set_content(req.get_header_value("X-Want"), "text/plain");
  });
  s.srv.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    // Longer than the 100 ms limit of the first request, so that one fails, while the second
    // succeeds only if the limit is gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    res.set_content("late", "text/plain");
  });
  s.start();
  HttpClient client;
  auto with = client.GetAll({s.url("/echo"), {{"X-Want", "yes"}}}, {}, 100);
  ASSERT_TRUE(with) << with.error().message();
  EXPECT_EQ(with->Data, "yes");
  auto without = client.GetAll({s.url("/echo")}, {}, 100);
  ASSERT_TRUE(without) << without.error().message();
  EXPECT_EQ(without->Data, "");

  HttpRequest limited{s.url("/slow")};
  limited.TotalTimeout = std::chrono::milliseconds(100);
  EXPECT_FALSE(client.GetAll(limited, {}, 100));
  auto unlimited = client.GetAll({s.url("/slow")}, {}, 100);
  ASSERT_TRUE(unlimited) << unlimited.error().message();
  EXPECT_EQ(unlimited->Data, "late");
}

TEST(HttpClientTest, RefusesRedirectToOtherScheme) {
  Server s;
  s.srv.Get("/r", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/passwd");
  });
  s.start();
  HttpClient client;
  auto res = client.GetAll({s.url("/r")}, {}, 1 << 20);
  ASSERT_FALSE(res);
  // The message names the URL that was asked for, so a failure further along a redirect can be
  // traced to its request.
  EXPECT_NE(res.error().message().find("Get \"" + s.url("/r") + "\""), std::string::npos);
}

TEST(HttpClientTest, HandlerErrorEndsTransfer) {
  Server s;
  s.srv.Get("/x", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(1 << 20, 'a'), "text/plain");
  });
  s.start();
  HttpClient client;
  // The head callback refuses before the body is wanted, so an empty body callback will do. Its
  // error comes back word for word, without the Get prefix that the redirect test looks for.
  auto res =
      client.Get({s.url("/x")}, {},
                 [](const HttpResponseHead&) -> Status { return Fail(Error("no thanks")); }, {});
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(), "no thanks");
}

// A server that sends headers and then stalls keeps the transfer open until it is cancelled.
TEST(HttpClientTest, CancelledStalledTransferReturnsPromptly) {
  Server s;
  s.srv.Get("/stall", [](const httplib::Request&, httplib::Response& res) {
    // Announces 1000 bytes but delivers 3, so the client keeps waiting for the rest; returning
    // false then makes httplib give up the response.
    res.set_content_provider(1000, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write("abc", 3);
      std::this_thread::sleep_for(std::chrono::seconds(3));
      return false;
    });
  });
  s.start();
  HttpClient client;
  std::stop_source stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.request_stop();
  });
  const auto t0 = std::chrono::steady_clock::now();
  auto res = client.GetAll({s.url("/stall")}, stop.get_token(), 1 << 20);
  const auto took = std::chrono::steady_clock::now() - t0;
  // Joined before the first ASSERT, because a failed ASSERT returns from the test, and destroying
  // a joinable std::thread ends the process.
  canceller.join();
  ASSERT_FALSE(res);
  EXPECT_TRUE(Is(res.error(), ErrRequestCancelled));
  // Two seconds lies between the cancel at 0.3 s and the server giving up at 3 s, so an end this
  // early comes from the cancel.
  EXPECT_LT(took, std::chrono::seconds(2));
}

TEST(HttpClientTest, HeaderTimeout) {
  Server s;
  s.srv.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    // httplib sends the headers after the handler returns, so none arrive within the client's 300
    // ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    res.set_content("late", "text/plain");
  });
  s.start();
  HttpClient client({.HeaderTimeout = std::chrono::milliseconds(300)});
  auto res = client.GetAll({s.url("/slow")}, {}, 100);
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().message().find("timeout awaiting response headers"), std::string::npos);
}

// Up to `parallel` transfers at once, every handler on the calling thread, and one job's failure
// is that job's alone.
TEST(HttpClientTest, RunManyRunsJobsTogetherOnTheCallingThread) {
  Server s;
  std::mutex mu;
  std::condition_variable changed;
  int inFlight = 0, most = 0;
  s.srv.Get(R"(/f/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    {
      // The first request waits (a few seconds at most) until a second one is in flight too, so
      // that two transfers surely overlap once.
      std::unique_lock lock(mu);
      most = std::max(most, ++inFlight);
      changed.notify_all();
      // The wait gives up the mutex, which lets the second request in: it raises inFlight and most
      // to 2 and wakes the first. The peak never falls, so later requests pass straight through.
      changed.wait_for(lock, std::chrono::seconds(3), [&] { return most >= 2; });
      // Taken off before the response is sent, so a job started after this one has ended is not
      // counted as overlapping it.
      --inFlight;
    }
    res.set_content("body " + req.matches[1].str(), "text/plain");
  });
  s.start();

  HttpClient client;
  const auto self = std::this_thread::get_id();
  int offered = 0;
  std::map<int, std::string> bodies;
  std::map<int, std::string> failures;
  bool elsewhere = false;
  auto st = client.RunMany({}, 2, [&]() -> std::optional<HttpJob> {
    if (offered == 6) return std::nullopt;
    // Captured by value in the callbacks, since they run after this function has returned.
    const int n = offered++;
    elsewhere |= std::this_thread::get_id() != self;
    return HttpJob{{s.url("/f/" + std::to_string(n))},
                   [&](const HttpResponseHead& h) -> Status {
                     elsewhere |= std::this_thread::get_id() != self;
                     EXPECT_EQ(h.Status, 200);
                     return {};
                   },
                   [&, n](std::span<const char> piece) -> Status {
                     elsewhere |= std::this_thread::get_id() != self;
                     // Fails before storing, so job 3 gets no entry in bodies and its last
                     // callback receives this message.
                     if (n == 3) return Fail(Error("not this one"));
                     bodies[n].append(piece.data(), piece.size());
                     return {};
                   },
                   [&, n](Result<HttpResponseHead> r) {
                     elsewhere |= std::this_thread::get_id() != self;
                     if (!r) failures[n] = r.error().message();
                   }};
  });
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_FALSE(elsewhere);
  EXPECT_EQ(most, 2);
  EXPECT_EQ(failures, (std::map<int, std::string>{{3, "not this one"}}));
  EXPECT_EQ(bodies,
            (std::map<int, std::string>{
                {0, "body 0"}, {1, "body 1"}, {2, "body 2"}, {4, "body 4"}, {5, "body 5"}}));
}

// A cancel ends every started job with ErrRequestCancelled and starts no other.
TEST(HttpClientTest, RunManyCancelEndsTheStartedJobsAndTakesNoMore) {
  Server s;
  std::atomic<int> arrived{0};
  std::atomic<bool> released{false};
  s.srv.Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    ++arrived;
    res.set_content_provider(1000, "text/plain", [&](size_t, size_t, httplib::DataSink& sink) {
      sink.write("abc", 3);
      // Holds the response open until the test has its result, or for three seconds if that does
      // not come.
      test::WaitFor([&] { return released.load(); }, std::chrono::seconds(3));
      return false;
    });
  });
  s.start();
  HttpClient client;
  std::stop_source stop;
  std::atomic<int> offered{0};
  std::mutex mu;
  std::vector<std::string> done;  // guarded by mu
  std::thread canceller([&] {
    // Cancelling only once both requests have reached the server makes sure that two jobs are
    // under way.
    test::WaitFor([&] { return arrived.load() == 2; });
    stop.request_stop();
  });
  auto st = client.RunMany(stop.get_token(), 2, [&]() -> std::optional<HttpJob> {
    // The supply never answers nullopt, so a final count of 2 shows that no further job was asked
    // for after the cancel.
    ++offered;
    return HttpJob{{s.url("/stall")}, {}, {}, [&](Result<HttpResponseHead> r) {
                     std::lock_guard lock(mu);
                     done.push_back(r ? "ok" : r.error().message());
                   }};
  });
  canceller.join();
  released = true;
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrRequestCancelled));
  EXPECT_EQ(offered.load(), 2);
  EXPECT_EQ(done, (std::vector<std::string>{"request cancelled", "request cancelled"}));
}

}  // namespace
}  // namespace tl

/*
 * Runs HttpClient against a loopback server whose routes are registered before it starts. Get
 * passes the response head and then the body pieces to callbacks, while GetAll collects the body
 * up to a limit. The tests cover redirects, a callback that refuses, cancellation and the header
 * timeout.
 */
#include "net/http.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "net/http_status.hpp"
#include "support/loopback_server.hpp"

namespace tl {
namespace {

using Server = test::LoopbackServer;

TEST(HttpClientTest, StreamsBodyAndReportsStatus) {
  Server s;
  s.srv.Get("/file", [](const httplib::Request& req, httplib::Response& res) {
    // Echoing the header shows that request headers survive the redirect. The test later reads it
    // as x-echo, so the lookup ignores case.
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
        // Counts calls to show that the redirect's own head is not passed on, just the final one.
        ++headCalls;
        EXPECT_EQ(h.Status, 200);
        return {};
      },
      [&](std::span<const char> p) -> Status {
        body.append(p.data(), p.size());
        return {};
      });
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(headCalls, 1);
  EXPECT_EQ(body.size(), 100000u);
  EXPECT_EQ(head->Header("x-echo").value_or(""), "yes");
  EXPECT_EQ(head->EffectiveUrl, s.url("/file"));

  // A 404 is a completed exchange, not an error; callers have to look at the status themselves.
  auto missing = client.GetAll({s.url("/missing")}, {}, 1000);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->Head.StatusText, "404 Not Found");

  // The body has 100,000 bytes. GetAll cuts it at the limit and still succeeds, so a caller can
  // detect an oversized body by asking for one byte more than it allows.
  auto cut = client.GetAll({s.url("/file")}, {}, 1001);
  ASSERT_TRUE(cut) << cut.error().message();
  EXPECT_EQ(cut->Data.size(), 1001u);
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
  // The error names the URL first asked for, not the redirect's target.
  EXPECT_NE(res.error().message().find("Get \"" + s.url("/r") + "\""), std::string::npos);
}

TEST(HttpClientTest, HandlerErrorEndsTransfer) {
  Server s;
  s.srv.Get("/x", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(1 << 20, 'a'), "text/plain");
  });
  s.start();
  HttpClient client;
  auto res =
      client.Get({s.url("/x")}, {},
                 [](const HttpResponseHead&) -> Status { return Fail(Error("no thanks")); }, {});
  ASSERT_FALSE(res);
  // The callback's error comes back unchanged, without the request URL in front.
  EXPECT_EQ(res.error().message(), "no thanks");
}

// A server that sends headers and then stalls keeps the transfer open until it is cancelled.
TEST(HttpClientTest, CancelledStalledTransferReturnsPromptly) {
  Server s;
  s.srv.Get("/stall", [](const httplib::Request&, httplib::Response& res) {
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
  // Joined before any ASSERT, because an early return would destroy a joinable thread and end the
  // process.
  canceller.join();
  ASSERT_FALSE(res);
  EXPECT_TRUE(Is(res.error(), ErrRequestCancelled));
  // Cancellation comes after 0.3 s and the server stalls for 3 s, so finishing within 2 s proves
  // the client did not wait for the server.
  EXPECT_LT(took, std::chrono::seconds(2));
}

TEST(HttpClientTest, HeaderTimeout) {
  Server s;
  s.srv.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    // Sleeps five times as long as the client's 300 ms limit, before any header is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    res.set_content("late", "text/plain");
  });
  s.start();
  HttpClient client({.HeaderTimeout = std::chrono::milliseconds(300)});
  auto res = client.GetAll({s.url("/slow")}, {}, 100);
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().message().find("timeout awaiting response headers"), std::string::npos);
}

}  // namespace
}  // namespace tl

// The manifest fetch against a server with faults of the kinds players meet: launch-day 503s
// with and without Retry-After, connections cut, a network that wants a sign-in, a release
// caught between its two uploads, and a slow but steady link.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "fixture.hpp"
#include "manifest/fetch.hpp"
#include "support/loopback_server.hpp"
#include "support/testsupport.hpp"

namespace tl::manifest {
namespace {

using namespace std::chrono_literals;
using test::Document;
using test::TestKey;
using test::ValidManifest;

// How one request is answered; once a path's script is used up, its published body is served.
struct Answer {
  int status = 200;
  std::string body;  // empty: the published body
  std::string retryAfter;
  bool reset = false;  // close the connection without an answer
  std::string contentType = "application/octet-stream";
};

class FetchFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.srv.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Answer a;
      {
        std::lock_guard lock(mu);
        ++hits[req.path];
        auto& q = scripts[req.path];
        if (!q.empty()) {
          a = q.front();
          q.pop_front();
        }
        if (a.body.empty() && a.status == 200) {
          auto it = bodies.find(req.path);
          if (it == bodies.end()) {
            res.status = 404;
            return;
          }
          a.body = it->second;
        }
      }
      if (a.reset) {
        // A provider that fails before writing anything closes the connection unanswered.
        res.set_content_provider(10, "text/plain",
                                 [](size_t, size_t, httplib::DataSink&) { return false; });
        return;
      }
      res.status = a.status;
      if (!a.retryAfter.empty()) res.set_header("Retry-After", a.retryAfter);
      res.set_content(a.body, a.contentType);
    });
    server.start();
    policy.Pause = [this](std::chrono::milliseconds d, std::stop_token) {
      std::lock_guard lock(mu);
      pauses.push_back(d);
      return true;
    };
    policy.Log = [this](std::string_view line) {
      std::lock_guard lock(mu);
      log.emplace_back(line);
    };
  }

  void publish(const std::string& doc, const std::string& sig) {
    std::lock_guard lock(mu);
    bodies["/m.json"] = doc;
    bodies["/m.json.sig"] = sig;
  }
  void script(const std::string& path, std::vector<Answer> answers) {
    std::lock_guard lock(mu);
    scripts[path] = std::deque<Answer>(answers.begin(), answers.end());
  }
  Result<Fetched> fetch() { return FetchVerified(client, url(), key.hex, policy); }
  std::string url() const { return server.url("/m.json"); }
  std::string logText() {
    std::lock_guard lock(mu);
    std::string out;
    for (auto& l : log) out += l + "\n";
    return out;
  }

  tl::test::LoopbackServer server;
  HttpClient client{ClientOptions()};
  TestKey key;
  FetchPolicy policy;
  std::mutex mu;
  std::map<std::string, std::string> bodies;
  std::map<std::string, std::deque<Answer>> scripts;
  std::map<std::string, int> hits;
  std::vector<std::chrono::milliseconds> pauses;
  std::vector<std::string> log;
};

TEST_F(FetchFaultsTest, HiccupsAreRetriedWithGrowingSpreadPauses) {
  const std::string doc = Document(ValidManifest());
  publish(doc, key.Sign(doc));
  struct Case {
    const char* name;
    std::string path;
    std::vector<Answer> answers;
    std::string logged;  // the reason the first retry names
  };
  const Case cases[] = {
      {"manifest 503 twice",
       "/m.json",
       {{.status = 503}, {.status = 503}},
       "answered 503 Service Unavailable"},
      {"manifest connection reset", "/m.json", {{.reset = true}}, "Get \"" + url() + "\": "},
      {"signature 502", "/m.json.sig", {{.status = 502}}, "answered 502 Bad Gateway"},
      {"manifest 429", "/m.json", {{.status = 429}}, "answered 429 Too Many Requests"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mu);
      pauses.clear();
      log.clear();
      hits.clear();
    }
    script(c.path, c.answers);
    auto got = fetch();
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->Document, doc);
    EXPECT_EQ(hits[c.path], static_cast<int>(c.answers.size()) + 1);
    ASSERT_EQ(pauses.size(), c.answers.size());
    // 1 s, then 2 s, each with up to half of it added.
    for (size_t i = 0; i < pauses.size(); ++i) {
      const auto base = std::chrono::milliseconds(1000 << i);
      EXPECT_GE(pauses[i], base);
      EXPECT_LE(pauses[i], base * 3 / 2);
    }
    const std::string text = logText();
    EXPECT_NE(text.find("manifest: attempt 1 of 3 failed: "), std::string::npos) << text;
    EXPECT_NE(text.find(c.logged), std::string::npos) << text;
    EXPECT_NE(text.find("; trying again in "), std::string::npos) << text;
  }
}

TEST_F(FetchFaultsTest, AttemptsAreBoundedAndTheLastErrorIsTheAnswer) {
  const std::string doc = Document(ValidManifest());
  publish(doc, key.Sign(doc));
  script("/m.json", {{.status = 503}, {.status = 503}, {.status = 503}, {.status = 503}});
  auto got = fetch();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), url() + " answered 503 Service Unavailable");
  const auto* f = As<HttpFailure>(got.error());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Status, 503);
  EXPECT_EQ(hits["/m.json"], 3);
  EXPECT_EQ(pauses.size(), 2u);
  script("/m.json", {});

  // What no retry can mend is not retried: a missing file, a refused certificate.
  script("/m.json", {{.status = 404}});
  hits.clear();
  pauses.clear();
  EXPECT_EQ(fetch().error().message(), url() + " answered 404 Not Found");
  EXPECT_EQ(hits["/m.json"], 1);
  EXPECT_TRUE(pauses.empty());
}

TEST_F(FetchFaultsTest, RetryAfterIsHonouredUpToItsBound) {
  const std::string doc = Document(ValidManifest());
  publish(doc, key.Sign(doc));
  script("/m.json", {{.status = 503, .retryAfter = "7"}});
  auto got = fetch();
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(pauses.size(), 1u);
  EXPECT_GE(pauses[0], 7s);
  EXPECT_LE(pauses[0], 10500ms);

  // Longer than a check waits: no more attempts now, and the error keeps what the server asked
  // for, for whoever looks again later.
  pauses.clear();
  log.clear();
  script("/m.json", {{.status = 503, .retryAfter = "120"}});
  auto later = fetch();
  ASSERT_FALSE(later);
  const auto* f = As<HttpFailure>(later.error());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->RetryAfter, std::optional(std::chrono::seconds(120)));
  EXPECT_TRUE(pauses.empty());
  EXPECT_NE(logText().find("the server asks to wait 120 s, longer than a check waits"),
            std::string::npos)
      << logText();
}

TEST_F(FetchFaultsTest, AWebPageWhereAReleaseFileBelongsIsACaptivePortal) {
  const std::string doc = Document(ValidManifest());
  const std::string sig = key.Sign(doc);
  const std::string page =
      "<!DOCTYPE html>\n<html><head><title>Sign in to Hotel Wi-Fi</title></head>"
      "<body><form>Room number</form></body></html>\n";
  struct Case {
    const char* name;
    std::string path;
    Answer answer;
    std::string message;
  };
  const Case cases[] = {
      {"manifest",
       "/m.json",
       {.body = page, .contentType = "text/html"},
       url() + " answered with a web page where a release file belongs (from " + url() +
           "): the network may want you to sign in first"},
      {"signature",
       "/m.json.sig",
       {.body = "  <html><body>Please log in</body></html>"},
       "cannot fetch the manifest signature: " + url() +
           ".sig answered with a web page where a release file belongs (from " + url() +
           ".sig): the network may want you to sign in first"},
      {"511", "/m.json", {.status = 511}, url() + " answered 511 Network Authentication Required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish(doc, sig);
    hits.clear();
    script(c.path, {c.answer});
    auto got = fetch();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.message);
    EXPECT_TRUE(Is(got.error(), ErrCaptivePortal));
    EXPECT_FALSE(Is(got.error(), ErrUntrusted));
    EXPECT_EQ(hits[c.path], 1);
  }

  // A signature is 64 raw bytes, any of which may be "<": that alone is no web page.
  std::string angled = sig;
  for (int tries = 0; angled[0] != '<' && tries < 100000; ++tries) {
    Manifest m = ValidManifest();
    m.Version = "1.4." + std::to_string(tries);
    const std::string d = Document(m);
    angled = key.Sign(d);
    if (angled[0] == '<') publish(d, angled);
  }
  ASSERT_EQ(angled[0], '<');
  auto got = fetch();
  EXPECT_TRUE(got) << got.error().message();
}

TEST_F(FetchFaultsTest, AMismatchIsFetchedOnceMoreBeforeItIsUntrusted) {
  Manifest next = ValidManifest();
  next.Version = "1.5.0";
  const std::string oldDoc = Document(ValidManifest());
  const std::string newDoc = Document(next);
  // The new document is up, its signature not yet: the second look finds both.
  publish(newDoc, key.Sign(newDoc));
  script("/m.json.sig", {{.body = key.Sign(oldDoc)}});
  auto got = fetch();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->Manifest.Version, "1.5.0");
  EXPECT_EQ(hits["/m.json"], 2);
  EXPECT_EQ(hits["/m.json.sig"], 2);
  ASSERT_EQ(pauses.size(), 1u);
  EXPECT_GE(pauses[0], 2s);
  EXPECT_LE(pauses[0], 3s);
  EXPECT_NE(logText().find("manifest: manifest signature is not from a trusted key; fetching the "
                           "manifest and its signature once more in "),
            std::string::npos)
      << logText();

  // Still wrong on the second look: untrusted, after exactly one more.
  hits.clear();
  pauses.clear();
  publish(newDoc, key.Sign(oldDoc));
  auto bad = fetch();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(Is(bad.error(), ErrUntrusted));
  EXPECT_EQ(hits["/m.json"], 2);
  EXPECT_EQ(pauses.size(), 1u);
}

// A large manifest on a slow link that never falls silent for long arrives whole, however long
// it takes; a link that falls silent fails at the stall limit, not after the whole body's time.
TEST(FetchStallTest, ASteadyTrickleArrivesAndASilenceFails) {
  const TestKey key;
  Manifest m = ValidManifest();
  m.Notes["en"] = std::string(1 << 20, 'n');
  const std::string doc = Document(m);
  const std::string sig = key.Sign(doc);
  std::atomic<bool> silent{false};
  tl::test::LoopbackServer server;
  server.srv.Get("/m.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(doc.size(), "application/json",
                             [&](size_t offset, size_t, httplib::DataSink& sink) {
                               const size_t n = std::min<size_t>(64 * 1024, doc.size() - offset);
                               std::this_thread::sleep_for(offset > 0 && silent ? 1500ms : 60ms);
                               return sink.write(doc.data() + offset, n);
                             });
  });
  server.srv.Get("/m.json.sig", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(sig, "application/octet-stream");
  });
  server.start();
  HttpClient client(ClientOptions());
  FetchPolicy policy{.Attempts = 1, .StallTimeout = 500ms};
  // 17 pieces 60 ms apart: about twice the stall limit in all.
  auto got = FetchVerified(client, server.url("/m.json"), key.hex, policy);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->Document, doc);

  silent = true;
  auto stalled = FetchVerified(client, server.url("/m.json"), key.hex, policy);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().message(),
            "Get \"" + server.url("/m.json") + "\": no data received for 500 ms");
  EXPECT_TRUE(Transient(stalled.error()));
}

}  // namespace
}  // namespace tl::manifest

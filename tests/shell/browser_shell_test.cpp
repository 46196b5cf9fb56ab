/*
 * Runs BrowserShell on a background thread and talks to it over loopback HTTP, the way a page or a
 * hostile local program would. The shell hands its URL to a callback; the fixture splits it into
 * port, base path and token, and the tests build requests from these. A FakeBound stands behind
 * the shell: tests register handlers on it, emit events through its context and count the calls
 * that got through, so a refusal is checked by status and usually by a call count too. Run blocks
 * until Quit, so a test must quit the shell before it joins the runner or a stream reader. The
 * last three tests use no fixture and check port choice and the run's lifecycle directly.
 */
#include "shell/http/browser_shell.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <iostream>
#include <memory>
#include <mutex>
#include <regex>
#include <stop_token>
#include <thread>

#include "shell/assets.hpp"
#include "shell/fake_bound.hpp"
#include "shell/raw_connection.hpp"
#include "support/testsupport.hpp"

namespace tl::shell {
namespace {

using test::FakeBound;
using test::RawConnection;
using tl::test::WaitFor;

// Members are destroyed in reverse order, so bound, declared before shell_, outlives the shell
// that was run with a reference to it. The runner thread and the URL callback share url_, ran_ and
// ok_ with the test thread, which is why these are touched only under mu_.
class BrowserShellTest : public ::testing::Test {
 protected:
  // Returns once the shell has announced its URL, the sign that port, base and token can be read.
  // Run occupies runner_ until something quits the shell.
  void Start() {
    shell_ = std::make_unique<BrowserShell>(WindowOptions{}, [this](const std::string& url) {
      std::lock_guard lock(mu_);
      url_ = url;
    });
    runner_ = std::thread([this] {
      Status st = shell_->Run(bound);
      std::lock_guard lock(mu_);
      ok_ = st.has_value();
      ran_ = true;
    });
    ASSERT_TRUE(WaitFor([&] { return !Url().empty(); }));
    std::smatch m;
    std::string url = Url();
    ASSERT_TRUE(
        std::regex_match(url, m, std::regex(R"(http://127\.0\.0\.1:(\d+)(/([0-9a-f]{32})/))")))
        << url;
    port = std::stoi(m[1]);
    base = m[2];
    token = m[3];
  }
  // Ends the run the way the controller does and answers whether Run returned success.
  bool Stop() {
    // Quit makes Run return, and only then can the join finish. The lock has to come after the
    // join, because the runner takes the same mutex to store its result; holding it earlier would
    // deadlock.
    bound.ctx()->Quit();
    runner_.join();
    std::lock_guard lock(mu_);
    return ran_ && ok_;
  }
  void TearDown() override {
    // A test that already called Stop has joined the runner, so it is no longer joinable and the
    // shell is not stopped twice. For the others this is where a failing Run shows up.
    if (runner_.joinable()) {
      EXPECT_TRUE(Stop());
    }
  }
  std::string Url() {
    std::lock_guard lock(mu_);
    return url_;
  }
  // Each call makes a new client and so a new connection. That lets threads send requests side by
  // side without sharing a client.
  std::unique_ptr<httplib::Client> Client() {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
    c->set_read_timeout(std::chrono::seconds(10));
    return c;
  }
  httplib::Result PostCall(const std::string& body, const httplib::Headers& headers = {}) {
    return Client()->Post((base + "__tl/call").c_str(), headers, body, "application/json");
  }
  // args is JSON text and travels as a string inside the JSON body, so it is encoded twice: [1] is
  // sent as "args":"[1]". This also lets a test send arguments that are broken JSON inside a valid
  // message.
  static std::string CallBody(const std::string& method, const std::string& args) {
    return Json{{"op", "call"}, {"method", method}, {"args", args}}.dump();
  }

  FakeBound bound;
  int port = 0;
  std::string base;  // "/<token>/"
  std::string token;

 private:
  std::unique_ptr<BrowserShell> shell_;
  std::thread runner_;
  std::mutex mu_;
  std::string url_;
  // Kept apart from ok_ so that Stop can tell a Run that returned from one that has not stored a
  // result.
  bool ran_ = false;
  bool ok_ = false;
};

TEST_F(BrowserShellTest, ServesThePageAndTheBridgeOnlyUnderTheToken) {
  Start();
  auto c = Client();

  auto page = c->Get(base.c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"), PageCsp());
  EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");
  size_t bridgeTag = page->body.find("<script src=\"" + base + "__tl/bridge.js\"></script>");
  ASSERT_NE(bridgeTag, std::string::npos) << page->body;
  EXPECT_LT(bridgeTag, page->body.find("<script", bridgeTag + 1));

  auto script = c->Get((base + "__tl/bridge.js").c_str());
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  // The script is generated for this run: it carries the base path, which tells the page where to
  // send its calls.
  EXPECT_NE(script->body.find(R"({"kind":"http","base":")" + base + R"(__tl/"})"),
            std::string::npos);

  for (const Asset& a : PageAssets()) {
    auto r = c->Get((base + std::string(a.Path)).c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << a.Path;
    EXPECT_EQ(r->get_header_value("Content-Type"), a.Mime) << a.Path;
    // index.html is compared by status and type only. The page checked above carries a script tag
    // with the token in it, which fixed asset bytes cannot hold.
    if (a.Path != "index.html") {
      EXPECT_EQ(r->body, a.Bytes) << a.Path;
    }
  }

  // As long as the real token, so its length alone does not give it away.
  std::string wrongToken(token.size(), '0');
  struct Case {
    std::string path;
    int status;
  };
  // The near misses are a token cut to 31 characters and one with a character too many. A token
  // without its final slash is redirected instead of refused. The path with "../" would lead back
  // to the real page if dots were resolved; 404 shows that they are not.
  const Case cases[] = {
      {"/", 403},
      {"/index.html", 403},
      {"/favicon.ico", 204},
      {"/" + wrongToken + "/", 403},
      {"/" + token.substr(0, 31) + "/", 403},
      {"/" + token + "x/", 403},
      {"/" + token, 308},
      {base + "missing.js", 404},
      {base + "../" + token + "/index.html", 404},
  };
  for (const Case& k : cases) {
    auto r = c->Get(k.path.c_str());
    ASSERT_TRUE(r) << k.path;
    EXPECT_EQ(r->status, k.status) << k.path;
  }
  // The httplib client does not follow redirects unless told to, so the 308 and its Location
  // header can be read here.
  auto redirect = c->Get(("/" + token).c_str());
  EXPECT_EQ(redirect->get_header_value("Location"), base);

  bound.On("Play", [](const Json&) -> Result<OrderedJson> { return OrderedJson(); });
  auto noToken = c->Post("/__tl/call", CallBody("Play", "[]"), "application/json");
  ASSERT_TRUE(noToken);
  EXPECT_EQ(noToken->status, 403);
  auto badToken = c->Post(("/" + wrongToken + "/__tl/call").c_str(), CallBody("Play", "[]"),
                          "application/json");
  EXPECT_EQ(badToken->status, 403);
  // The count proves that the refusal comes before the method is run; a 403 sent after running it
  // would pass the status checks alone.
  EXPECT_EQ(bound.CallsOf("Play"), 0);
}

TEST_F(BrowserShellTest, RefusesAWrongHost) {
  Start();
  bound.On("SaveSettings", [](const Json&) -> Result<OrderedJson> { return OrderedJson(); });
  struct Case {
    std::string host;
    int status;
  };
  const Case cases[] = {
      {"evil.example:" + std::to_string(port), 403},
      {"evil.example", 403},
      {"127.0.0.1", 403},
      {"127.0.0.1:" + std::to_string(port + 1), 403},
      {"localhost.evil.example:" + std::to_string(port), 403},
      {"127.0.0.1.evil.example:" + std::to_string(port), 403},
      {"0.0.0.0:" + std::to_string(port), 403},
      {"localhost:" + std::to_string(port), 200},
      {"127.0.0.1:" + std::to_string(port), 200},
  };
  int allowed = 0;
  for (const Case& k : cases) {
    auto page = Client()->Get(base.c_str(), {{"Host", k.host}});
    ASSERT_TRUE(page) << k.host;
    EXPECT_EQ(page->status, k.status) << k.host;
    auto call = PostCall(CallBody("SaveSettings", "[{},{}]"), {{"Host", k.host}});
    ASSERT_TRUE(call) << k.host;
    EXPECT_EQ(call->status, k.status) << k.host;
    allowed += k.status == 200 ? 1 : 0;
  }
  // Only the two rows with status 200 may reach the handler, so allowed ends at 2.
  EXPECT_EQ(bound.CallsOf("SaveSettings"), allowed);
}

TEST_F(BrowserShellTest, AnswersNoCrossOriginRequest) {
  Start();
  bound.On("OpenURL", [](const Json&) -> Result<OrderedJson> { return OrderedJson(); });
  const std::string self = "http://127.0.0.1:" + std::to_string(port);
  // Same address but another port, which browsers treat as a different origin.
  const std::string neighbour = "http://127.0.0.1:" + std::to_string(port + 1);
  struct Case {
    std::string method;
    std::string path;  // after the token
    std::string origin;
    std::string site;
    int status;
  };
  // An empty origin or site means that the header is not sent. Either header can refuse the
  // request by itself: a foreign Origin loses even beside "same-origin". The site value "none",
  // which browsers send when the user opens an address directly, is accepted for loading the page
  // but not for a call. OPTIONS gets 405 even from the page's own origin, so no preflight
  // succeeds.
  const Case cases[] = {
      {"POST", "__tl/call", "http://evil.example", "", 403},
      {"POST", "__tl/call", neighbour, "", 403},
      {"POST", "__tl/call", "null", "", 403},
      {"POST", "__tl/call", "", "cross-site", 403},
      {"POST", "__tl/call", "", "same-site", 403},
      {"POST", "__tl/call", "", "none", 403},
      {"POST", "__tl/call", "http://evil.example", "same-origin", 403},
      {"GET", "", "", "cross-site", 403},
      {"GET", "", "", "same-site", 403},
      {"GET", "__tl/bridge.js", "http://evil.example", "cross-site", 403},
      {"GET", "__tl/events", "http://evil.example", "", 403},
      {"OPTIONS", "__tl/call", "http://evil.example", "cross-site", 405},
      {"OPTIONS", "__tl/call", self, "same-origin", 405},
      {"GET", "", "", "none", 200},
      {"GET", "__tl/bridge.js", "", "same-origin", 200},
      {"POST", "__tl/call", self, "same-origin", 200},
  };
  for (const Case& k : cases) {
    httplib::Headers h;
    if (!k.origin.empty()) h.emplace("Origin", k.origin);
    if (!k.site.empty()) h.emplace("Sec-Fetch-Site", k.site);
    std::string path = base + k.path;
    httplib::Result r = k.method == "POST"  ? Client()->Post(path.c_str(), h,
                                                             CallBody("OpenURL", R"(["https://x"])"),
                                                             "application/json")
                        : k.method == "GET" ? Client()->Get(path.c_str(), h)
                                            : Client()->Options(path.c_str(), h);
    ASSERT_TRUE(r) << k.method << " " << k.origin << " " << k.site;
    EXPECT_EQ(r->status, k.status) << k.method << " " << k.origin << " " << k.site;
    EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin"));
  }
  // Of all the rows only the last, a POST from the page's own origin, runs the method.
  EXPECT_EQ(bound.CallsOf("OpenURL"), 1);
}

TEST_F(BrowserShellTest, EveryCallAnswers) {
  bound.On("Echo", [](const Json& args) -> Result<OrderedJson> { return OrderedJson(args); });
  bound.On("Fail", [](const Json&) -> Result<OrderedJson> {
    return Fail(Error("refusing to open \"evil.example\""));
  });
  bound.On("Throw", [](const Json&) -> Result<OrderedJson> { throw std::runtime_error("boom"); });
  Start();
  struct Case {
    std::string body;
    std::string answer;
  };
  // Failures come back with status 200 and ok false, so the page can tell a failed method from a
  // refused request. The result is JSON text inside a string, like the arguments. Missing args
  // count as an empty list, and a thrown exception becomes an error answer. seq stays 0 because no
  // event was emitted.
  const Case cases[] = {
      {CallBody("Echo", R"([1,"a",{"b":true}])"),
       R"({"ok":true,"result":"[1,\"a\",{\"b\":true}]","seq":0})"},
      {R"({"op":"call","method":"Echo"})", R"({"ok":true,"result":"[]","seq":0})"},
      {CallBody("Nope", "[]"), R"({"ok":false,"error":"unknown method Nope"})"},
      {CallBody("Fail", "[]"), R"({"ok":false,"error":"refusing to open \"evil.example\""})"},
      {CallBody("Throw", "[]"), R"({"ok":false,"error":"Throw failed: boom"})"},
      {CallBody("Echo", "{}"),
       R"({"ok":false,"error":"Echo: the arguments are not a JSON array"})"},
      {"not json", R"({"ok":false,"error":"the launcher cannot read this message"})"},
      {R"({"op":"explode"})",
       R"({"ok":false,"error":"the launcher knows no operation \"explode\""})"},
  };
  for (const Case& k : cases) {
    auto r = PostCall(k.body);
    ASSERT_TRUE(r) << k.body;
    EXPECT_EQ(r->status, 200) << k.body;
    EXPECT_EQ(r->body, k.answer) << k.body;
  }
  // Only the start of the message is compared, since the rest is the JSON parser's own wording.
  auto malformed = PostCall(CallBody("Echo", "[1,"));
  ASSERT_TRUE(malformed);
  EXPECT_TRUE(malformed->body.starts_with(R"({"ok":false,"error":"Echo: malformed arguments: )"))
      << malformed->body;
}

TEST_F(BrowserShellTest, CallsRunAtOnceBesideAnOpenEventStream) {
  constexpr int kCalls = 6;
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0;
  // The handler captures locals of this test by reference, so the shell must have stopped before
  // they go out of scope; Stop at the end sees to that.
  bound.On("Wait", [&](const Json&) -> Result<OrderedJson> {
    std::unique_lock lock(mu);
    ++inside;
    cv.notify_all();
    // Answers only once every call is in, which needs them all to run at the same time.
    if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return inside >= kCalls; })) {
      return Fail(Error("calls were serialised"));
    }
    return OrderedJson(inside);
  });
  Start();
  std::thread stream([&] {
    Client()->Get((base + "__tl/events").c_str(), [](const char*, size_t) { return true; });
  });
  std::vector<std::thread> callers;
  // Sized up front so that each thread writes its own slot without a lock. A call that got no
  // answer leaves an empty string, which fails the comparison below.
  std::vector<std::string> answers(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    callers.emplace_back([&, i] {
      auto r = PostCall(CallBody("Wait", "[]"));
      if (r) answers[i] = r->body;
    });
  }
  for (auto& t : callers) t.join();
  // Every handler waits until the sixth has entered, so each one reads the same count and answers
  // 6.
  for (const auto& a : answers) EXPECT_EQ(a, R"({"ok":true,"result":"6","seq":0})");
  // The stop comes before the join because the stream's request returns when the shell ends the
  // stream.
  EXPECT_TRUE(Stop());
  stream.join();
}

// Collects the data lines of an event stream as the bridge script sees them.
class StreamReader {
 public:
  // The thread starts in the constructor's body, not in the initialiser list: thread_ is declared
  // before the mutex and the buffer, which must exist before the thread uses them. The lock is
  // taken per chunk, so the getters work while the request is still running.
  StreamReader(int port, std::string path) {
    thread_ = std::thread([this, port, path] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(std::chrono::seconds(30));
      auto r = c.Get(path.c_str(), [this](const char* data, size_t n) {
        std::lock_guard lock(mu_);
        buffer_.append(data, n);
        return true;
      });
      std::lock_guard lock(mu_);
      ended_ = true;
      if (r) status_ = r->status;
    });
  }
  // Blocks until the request returns. The shell should therefore be stopped before a reader goes
  // out of scope, or this waits for the read timeout.
  ~StreamReader() { thread_.join(); }
  // Parses the whole buffer anew on each call, so the list holds everything received so far and
  // only grows. A frame ends at a blank line; a partly received one stays out until its end
  // arrives. Frames that do not start with "data: " are skipped, and 6 is the length of that
  // prefix.
  std::vector<Json> Events() {
    std::lock_guard lock(mu_);
    std::vector<Json> out;
    size_t at = 0;
    for (size_t end; (end = buffer_.find("\n\n", at)) != std::string::npos; at = end + 2) {
      std::string frame = buffer_.substr(at, end - at);
      if (frame.starts_with("data: ")) out.push_back(Json::parse(frame.substr(6)));
    }
    return out;
  }
  bool Ended() {
    std::lock_guard lock(mu_);
    return ended_;
  }
  // Stays 0 until the request has ended, and also when it ended without a response.
  int Status() {
    std::lock_guard lock(mu_);
    return status_;
  }

 private:
  std::thread thread_;
  std::mutex mu_;
  std::string buffer_;
  bool ended_ = false;
  int status_ = 0;
};

TEST_F(BrowserShellTest, EventsReachAnEventStream) {
  // The three events get seq 1, 2 and 3. The second snapshot replaces the first, so a late stream
  // sees "other" with seq 2 and then "snapshot" with seq 3, and never seq 1.
  bound.onStartup = [](WindowContext& ctx) {
    ctx.Emit("snapshot", R"({"phase":"starting"})");
    ctx.Emit("other", "1");
    ctx.Emit("snapshot", R"({"phase":"checking"})");
  };
  Start();
  {
    StreamReader reader(port, base + "__tl/events");
    // A late stream first gets the latest event of each name, in the order they were sent.
    ASSERT_TRUE(WaitFor([&] { return reader.Events().size() == 2; }));
    auto early = reader.Events();
    EXPECT_EQ(early[0], (Json{{"event", "other"}, {"data", "1"}, {"seq", 2}}));
    EXPECT_EQ(early[1],
              (Json{{"event", "snapshot"}, {"data", R"({"phase":"checking"})"}, {"seq", 3}}));

    // Emits from a thread that is neither the runner nor the test's own, since a launcher's work
    // may report from elsewhere.
    std::thread worker([&] {
      bound.ctx()->Emit("snapshot", "{\n  \"phase\": \"ready\"\n}");
      bound.ctx()->Emit("snapshot", R"({"phase":"playing","name":"ไทย"})");
    });
    worker.join();
    ASSERT_TRUE(WaitFor([&] { return reader.Events().size() == 4; }));
    auto live = reader.Events();
    // The line breaks must travel escaped inside the JSON string. Sent raw, they would split the
    // data line, and Events could not parse the frame.
    EXPECT_EQ(live[2]["data"], "{\n  \"phase\": \"ready\"\n}");
    EXPECT_EQ(live[3]["data"], R"({"phase":"playing","name":"ไทย"})");
    EXPECT_EQ(live[3]["seq"], 5);

    // An answer tells how many events were sent before its call started, which is how the
    // bridge notices an answer that is older than an event it already handed over.
    bound.On("GetSnapshot", [](const Json&) -> Result<OrderedJson> { return OrderedJson(); });
    auto call = PostCall(CallBody("GetSnapshot", "[]"));
    ASSERT_TRUE(call);
    EXPECT_EQ(Json::parse(call->body)["seq"], 5);

    // Closing the window ends the stream instead of leaving the page's connection hanging.
    EXPECT_TRUE(Stop());
    // The reader sees the end on its own thread, a little after Stop returns, hence the wait.
    // Status is set together with the end flag, so it can be read right after.
    EXPECT_TRUE(WaitFor([&] { return reader.Ended(); }));
    EXPECT_EQ(reader.Status(), 200);
  }
  EXPECT_EQ(bound.shutdowns, 1);
  // After the window closed, emitting is harmless and goes nowhere.
  bound.ctx()->Emit("snapshot", "{}");
}

TEST_F(BrowserShellTest, SigtermClosesTheShell) {
#ifdef _WIN32
  GTEST_SKIP() << "on Windows the shell ends on the console's close and break events, and a "
                  "headless test has no console to send them from";
#endif
  Start();
  EXPECT_EQ(bound.startups, 1);
  // Without a handler in place, SIGTERM's default action would end the whole test process, so
  // getting past this line already shows that the shell catches it.
  std::raise(SIGTERM);
  EXPECT_TRUE(WaitFor([&] { return bound.shutdowns == 1; }));
  EXPECT_TRUE(Stop());  // Quit after the close does nothing more
  EXPECT_EQ(bound.shutdowns, 1);
}

// Local programs that hold connections open without the token (or, for event streams, pages
// that stay open) must never keep the page's calls from being answered.
TEST_F(BrowserShellTest, CallsAreAnsweredWhileOtherConnectionsHoldOn) {
  bound.On("Echo", [](const Json& args) -> Result<OrderedJson> { return OrderedJson(args); });
  Start();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string streamRequest = "GET " + base + "__tl/events HTTP/1.1\r\n" + host + "\r\n";

  struct Hold {
    std::string what;
    int idle = 0;      // connections that send nothing
    int dripping = 0;  // connections that send one byte of a head every 3 s, reconnecting
    int streams = 0;   // event streams with the token
  };
  // Each kind of load runs alone first and then together, so a failure names the kind that blocks
  // the calls.
  const Hold holds[] = {
      {"40 idle connections", 40, 0, 0},
      {"20 heads sent a byte every 3 s", 0, 20, 0},
      {"16 event streams", 0, 0, 16},
      {"all of them at once", 40, 20, 16},
  };
  for (const Hold& h : holds) {
    // Declared before the dripper, so they are destroyed after it has been joined. They close at
    // the end of each round, and the next one starts without them.
    std::vector<std::unique_ptr<RawConnection>> idle, streams;
    for (int i = 0; i < h.idle; ++i) idle.push_back(std::make_unique<RawConnection>(port));
    for (int i = 0; i < h.streams; ++i) {
      streams.push_back(std::make_unique<RawConnection>(port));
      ASSERT_TRUE(streams.back()->Send(streamRequest));
    }
    // A failed check leaves the round early; the dripper stops and is joined then too.
    std::jthread dripper([&](std::stop_token stop) {
      std::vector<std::unique_ptr<RawConnection>> drips;
      for (int i = 0; i < h.dripping; ++i) drips.push_back(std::make_unique<RawConnection>(port));
      const std::string head = "GET " + base + " HTTP/1.1\r\n" + host + "X-Slow: ";
      size_t at = 0;
      while (!stop.stop_requested()) {
        // All drips share one position in the head. When a send fails, the connection is replaced
        // and begins again with the first byte, which keeps the number of held connections up
        // after the shell drops some.
        for (auto& d : drips) {
          if (!d->Send(head.substr(at % head.size(), 1))) {
            d = std::make_unique<RawConnection>(port);
            d->Send(head.substr(0, 1));
          }
        }
        ++at;
        // The 3 s pause is cut into 30 slices of 100 ms, so a stop request is noticed within about
        // one slice and the join does not drag out the round.
        for (int i = 0; i < 30 && !stop.stop_requested(); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });

    // Long enough for every dripping head to send a second byte.
    std::chrono::milliseconds slowest{0};
    // Eight calls with 450 ms between them last at least 3.6 s, just beyond the 3 s between two
    // dripped bytes.
    for (int i = 0; i < 8; ++i) {
      auto c = Client();
      // These limits turn a starved call into a failure instead of a long hang.
      c->set_read_timeout(std::chrono::seconds(5));
      c->set_connection_timeout(std::chrono::seconds(5));
      auto begin = std::chrono::steady_clock::now();
      auto r = c->Post((base + "__tl/call").c_str(),
                       CallBody("Echo", "[" + std::to_string(i) + "]"), "application/json");
      auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - begin);
      slowest = std::max(slowest, took);
      ASSERT_TRUE(r) << h.what << ": call " << i
                     << " got no answer: " << httplib::to_string(r.error());
      EXPECT_EQ(r->status, 200) << h.what;
      EXPECT_EQ(r->body, R"({"ok":true,"result":"[)" + std::to_string(i) + R"(]","seq":0})")
          << h.what;
      std::this_thread::sleep_for(std::chrono::milliseconds(450));
    }
    std::cout << "[ latency ] " << h.what << ": slowest of 8 calls " << slowest.count() << " ms\n";
    RecordProperty(h.what, std::to_string(slowest.count()) + " ms");

    // At most four event streams stay open; the newest are the ones kept.
    if (h.streams > 0) {
      int open = 0;
      // Counts the streams still open after a short wait on each: of 16, the 12 older ones should
      // be closed and 4 left.
      for (auto& s : streams) open += s->ClosedByPeer(std::chrono::milliseconds(200)) ? 0 : 1;
      EXPECT_EQ(open, 4) << h.what;
      EXPECT_FALSE(streams.back()->ClosedByPeer()) << h.what;
    }
  }
}

// Only a body of a declared, bounded length is read: anything else is refused from its head,
// before a byte of the body is taken, and the connection ends.
TEST_F(BrowserShellTest, RefusesABodyItCannotBound) {
  bound.On("Echo", [](const Json& args) -> Result<OrderedJson> { return OrderedJson(args); });
  Start();
  const std::string head = "POST " + base +
                           "__tl/call HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nContent-Type: application/json\r\n";
  const std::string call = CallBody("Echo", "[1]");
  struct Case {
    std::string what;
    std::string headers;
    std::string body;
    int status;
  };
  // 4194305 is 4 MiB plus one byte, the smallest length that is too large. The 23-digit length
  // does not fit in 64 bits, so it counts as malformed (400) and not as too large (413). Chunked
  // encoding is refused with 411 even when a length stands beside it, and two differing lengths
  // are refused rather than one being picked.
  const Case cases[] = {
      {"chunked", "Transfer-Encoding: chunked\r\n", "100000\r\n" + std::string(16 << 10, 'x'), 411},
      {"chunked beside a length", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n",
       "5\r\nhello\r\n0\r\n\r\n", 411},
      {"no length", "", call, 411},
      {"over 4 MiB", "Content-Length: 4194305\r\n", std::string(16 << 10, 'x'), 413},
      {"far over", "Content-Length: 99999999999999999999999\r\n", call, 400},
      {"two lengths", "Content-Length: 10\r\nContent-Length: 11\r\n", call, 400},
      {"not a number", "Content-Length: 1e3\r\n", call, 400},
      {"compressed", "Content-Encoding: gzip\r\nContent-Length: 20\r\n", std::string(20, 'x'), 415},
      {"a head without end", "X-Long: " + std::string(100 << 10, 'a'), "", 400},
  };
  for (const Case& k : cases) {
    RawConnection c(port);
    ASSERT_TRUE(c.Connected());
    // The blank line that ends a head is left out for the one case that tests a head without end.
    // The result of Send is not checked, because the shell may refuse and close while the rest is
    // still being sent.
    c.Send(head + k.headers + (k.what == "a head without end" ? "" : "\r\n") + k.body);
    std::string answer = c.Receive(std::chrono::seconds(5));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(k.status) + " "))
        << k.what << ": " << answer.substr(0, 80);
    EXPECT_TRUE(c.ClosedByPeer(std::chrono::seconds(5))) << k.what;
  }
  // None of the refused bodies may have reached the method, though several of them hold a valid
  // call.
  EXPECT_EQ(bound.CallsOf("Echo"), 0);

  // The same call with its length is answered, twice on one connection.
  RawConnection ok(port);
  // Both requests go out in one write, so the second is already waiting while the first is
  // handled. The shell must take exactly the declared length as body, or it would misread where
  // the second request begins.
  std::string request = head + "Content-Length: " + std::to_string(call.size()) + "\r\n\r\n" + call;
  ASSERT_TRUE(ok.Send(request + request));
  std::string answers;
  ASSERT_TRUE(WaitFor([&] {
    answers += ok.Receive(std::chrono::milliseconds(100));
    // Looks for a second status line after the first. With no answer yet, the inner find gives
    // npos, and adding 1 wraps it to 0; the outer search then starts at the beginning and finds
    // nothing either, so the wait goes on.
    return answers.find("HTTP/1.1 200", answers.find("HTTP/1.1 200") + 1) != std::string::npos;
  }));
  EXPECT_EQ(bound.CallsOf("Echo"), 2);
}

// A head that does not arrive whole within its deadline ends the connection.
TEST_F(BrowserShellTest, EndsAHeadThatTrickles) {
  Start();
  RawConnection c(port);
  ASSERT_TRUE(c.Send("GET " + base + " HTTP/1.1\r\n"));
  auto begin = std::chrono::steady_clock::now();
  bool closed = false;
  // A byte goes out at least every half second or so, which would keep resetting a timeout on
  // single reads. Only a deadline for the head as a whole closes this connection, and it must
  // strike within 20 s.
  while (!closed && std::chrono::steady_clock::now() - begin < std::chrono::seconds(20)) {
    c.Send("X");
    closed = c.ClosedByPeer(std::chrono::milliseconds(500));
  }
  EXPECT_TRUE(closed);
}

TEST(BrowserShell, StablePortsDependOnTheStorageKeyAlone) {
  EXPECT_TRUE(StablePorts("").empty());
  auto a = StablePorts("/home/player/Tamberlyn");
  EXPECT_EQ(a, StablePorts("/home/player/Tamberlyn"));
  // One more character in the key must be enough to give another list of ports.
  EXPECT_NE(a, StablePorts("/home/player/Tamberlyn2"));
  ASSERT_EQ(a.size(), 3u);
  for (int p : a) {
    EXPECT_GE(p, 1024);
    EXPECT_LT(p, 65536);
  }
}

TEST(BrowserShell, KeepsItsPortFromOneRunToTheNext) {
  WindowOptions options;
  // The process id keeps test runs going on at the same time from competing for the same ports.
  options.StorageKey = "/tmp/tamberlyn-port-test-" + std::to_string(::getpid());
  std::vector<int> ports;
  for (int run = 0; run < 2; ++run) {
    // Each round needs a new shell, because a second Run on the same one fails. Quitting during
    // startup lets Run return by itself, so no extra thread is needed and url is read only after
    // the run is over.
    FakeBound bound;
    std::string url;
    bound.onStartup = [](WindowContext& ctx) { ctx.Quit(); };
    BrowserShell shell(options, [&](const std::string& u) { url = u; });
    ASSERT_TRUE(shell.Run(bound).has_value());
    std::smatch m;
    ASSERT_TRUE(std::regex_search(url, m, std::regex(R"(:(\d+)/)"))) << url;
    ports.push_back(std::stoi(m[1]));
  }
  const auto stable = StablePorts(options.StorageKey);
  EXPECT_EQ(ports[0], ports[1]);
  // Equal ports alone could be chance; the port must also be one of those derived from the key.
  EXPECT_NE(std::find(stable.begin(), stable.end(), ports[0]), stable.end());
}

TEST(BrowserShell, QuitDuringStartupEndsTheRun) {
  FakeBound bound;
  bound.onStartup = [](WindowContext& ctx) { ctx.Quit(); };
  BrowserShell shell(WindowOptions{}, [](const std::string&) {});
  EXPECT_TRUE(shell.Run(bound).has_value());
  EXPECT_EQ(bound.startups, 1);
  EXPECT_EQ(bound.shutdowns, 1);
  // A shell serves for a single run. The second attempt must report an error rather than start
  // again or block.
  EXPECT_FALSE(shell.Run(bound).has_value());
}

}  // namespace
}  // namespace tl::shell

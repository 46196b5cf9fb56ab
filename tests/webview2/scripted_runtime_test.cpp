// The WebView2 window driven by a scripted runtime under Wine: the order in which it sets up the
// web view, the page it serves from memory, the navigations and windows it refuses, the calls and
// events it carries between the page and the controller on its own thread, and how it ends when
// the runtime's processes do.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "base/json.hpp"
#include "platform/win32/text.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/fake_bound.hpp"
#include "shell/win32/page_origin.hpp"
#include "shell/win32/webview2_shell.hpp"
#include "webview2/fake_runtime.hpp"

namespace tl::shell {
namespace {

using test::FakeBound;
using test::FakeRuntime;
using test::NoWindows;

#ifdef NDEBUG
// Follows the build the test itself is compiled in, so the checks on menus, tools and keys expect
// opposite values with and without NDEBUG.
constexpr bool kReleaseBuild = true;
#else
constexpr bool kReleaseBuild = false;
#endif

// One window on one scripted runtime. The runtime outlives the window that holds its objects.
struct Session {
  // Members are built top to bottom and destroyed bottom to top, so rt has to stay first: shell's
  // initializer calls rt.Start(), and shell must be gone before bound and rt are.
  FakeRuntime rt;
  FakeBound bound;
  WebView2Shell shell{WindowOptions{}, rt.Start()};

  // Runs the window; script starts once the page has loaded and ends it (Quit, or a failure).
  Status Run(std::function<void()> script) {
    // Set before Run, which returns only once the window has ended; a script stored later would
    // not be called.
    rt.onLoaded = std::move(script);
    return shell.Run(bound);
  }
  // Quits as the controller does, from the window's thread.
  void Quit() { bound.ctx()->Quit(); }
};

// The position of the first call named so, or the end when there is none.
size_t IndexOf(const std::vector<std::string>& calls, std::string_view call) {
  // A call that was not recorded yields calls.size(), beyond every real position, so EXPECT_LT
  // with it on the left fails. On the right it passes for anything recorded, so the later call
  // needs a check of its own, as the startup count and the list of navigations give below.
  return std::find(calls.begin(), calls.end(), call) - calls.begin();
}

// An address on the page's origin.
std::string Page(std::string_view path = "") {
  // path is appended as it stands, with no slash put between, so callers pass it without a leading
  // one.
  std::string url = WebViewStartUrl();
  url += path;
  return url;
}

// The page's message that calls method with args.
std::string CallMessage(int64_t id, std::string_view method, const Json& args) {
  // args is encoded twice: dumped to text first, then carried as a string field. The array
  // [1,"two"] therefore travels as "[1,\"two\"]", and the receiver has to parse it a second time.
  return Json{{"op", "call"}, {"id", id}, {"method", std::string(method)}, {"args", args.dump()}}
      .dump();
}

TEST(WebView2Scripted, SetsUpTheWebViewAndAddsTheBridgeBeforeThePageLoads) {
  Session s;
  // Startup goes into the same list as the runtime's own calls, so that its position can be
  // compared with theirs.
  s.bound.onStartup = [&](WindowContext&) { s.rt.Record("Startup"); };
  bool present = false;
  RECT client{};
  std::wstring title(64, L'\0');
  // What needs a live window is read inside the script, since the window is destroyed by the time
  // Run returns.
  Status st = s.Run([&] {
    present = s.shell.Present();
    ::GetClientRect(s.rt.parent, &client);
    // GetWindowTextW returns the length without the terminator, so the resize cuts the
    // 64-character buffer down to the title alone.
    title.resize(::GetWindowTextW(s.rt.parent, title.data(), static_cast<int>(title.size())));
    s.Quit();
  });
  // This has to come before the ASSERT, which would turn a status that NoWindows recognises into a
  // failure instead of a skip.
  if (NoWindows(st)) GTEST_SKIP() << st.error().message();
  ASSERT_TRUE(st.has_value()) << st.error().message();

  const std::vector<std::string>& calls = s.rt.calls;
  EXPECT_EQ(s.rt.userDataFolder, WebView2Shell::UserDataFolder());
  // The web view fills the window it was made for and shows before the controller starts.
  EXPECT_EQ(platform::win32::Narrow(title), "Tamberlyn");
  EXPECT_EQ(s.rt.bounds.right - s.rt.bounds.left, client.right - client.left);
  EXPECT_EQ(s.rt.bounds.bottom - s.rt.bounds.top, client.bottom - client.top);
  // Two empty rectangles would also agree in size, so the client area must have some width.
  EXPECT_GT(client.right, 0);
  EXPECT_TRUE(s.rt.visible);
  EXPECT_LT(IndexOf(calls, "put_Bounds"), IndexOf(calls, "Startup"));
  EXPECT_LT(IndexOf(calls, "put_IsVisible"), IndexOf(calls, "Startup"));
  // Everything the page could meet is in place before the one navigation, which opens the page.
  EXPECT_EQ(s.rt.script, BridgeScript({{"kind", "webview2"}}));
  // The comparison above uses BridgeScript on both sides; this one shows that the description
  // really ends up in the script's text.
  EXPECT_NE(s.rt.script.find(R"({"kind":"webview2"})"), std::string::npos);
  // A step that was left out fails here too, because its index is then calls.size() and not below
  // that of Navigate.
  for (const char* before :
       {"script added", "AddWebResourceRequestedFilter", "add_WebResourceRequested",
        "add_NavigationStarting", "add_NewWindowRequested", "add_WebMessageReceived",
        "add_ProcessFailed"}) {
    EXPECT_LT(IndexOf(calls, before), IndexOf(calls, "Navigate")) << before;
  }
  EXPECT_EQ(s.rt.navigations, std::vector<std::string>{WebViewStartUrl()});
  EXPECT_EQ(s.rt.documentStatus, 200);
  EXPECT_TRUE(present);
  // Browser menus, tools and keys stay for development and go in the player's build.
  EXPECT_EQ(s.rt.contextMenus, !kReleaseBuild);
  EXPECT_EQ(s.rt.devTools, !kReleaseBuild);
  EXPECT_EQ(s.rt.acceleratorKeys, !kReleaseBuild);

  // Quit closed the window and the web view with it, and gave everything back.
  EXPECT_EQ(s.bound.startups, 1);
  EXPECT_EQ(s.bound.shutdowns, 1);
  EXPECT_EQ(s.rt.closes, 1);
  EXPECT_FALSE(::IsWindow(s.rt.parent));
  EXPECT_FALSE(s.shell.Present());
  EXPECT_TRUE(s.rt.AllReleased());
}

// The controller may quit from any thread; the player closes the window from its frame.
TEST(WebView2Scripted, ClosingTheWindowEndsItWithSuccess) {
  struct Case {
    const char* how;
    std::function<void(Session&)> close;
  };
  // The jthread is a temporary, joined at the end of its statement, so Quit has returned before
  // the script does. The window's thread is blocked in that join, which means Quit must not wait
  // for it. The close box is only posted: WM_CLOSE sits in the queue until the script has returned
  // to the message loop.
  const Case cases[] = {
      {"Quit from a worker thread",
       [](Session& s) { std::jthread([&s] { s.bound.ctx()->Quit(); }); }},
      {"the window's close box", [](Session& s) { ::PostMessageW(s.rt.parent, WM_CLOSE, 0, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // Each case gets a new session, because a window can be run only once.
    Session s;
    Status st = s.Run([&] { c.close(s); });
    if (NoWindows(st)) GTEST_SKIP() << st.error().message();
    ASSERT_TRUE(st.has_value()) << st.error().message();
    EXPECT_EQ(s.rt.closes, 1);
    EXPECT_EQ(s.bound.shutdowns, 1);
    EXPECT_FALSE(::IsWindow(s.rt.parent));
    EXPECT_TRUE(s.rt.AllReleased());
  }
}

TEST(WebView2Scripted, ServesThePageFromMemoryOnItsOrigin) {
  struct Case {
    std::string method;
    std::string uri;
    int status;
    bool page;  // answers with the embedded page and its policy
  };
  // HEAD gets the status and policy of GET but no body, hence 200 with page false. The last two
  // rows name other hosts, one of which merely begins with the page's host; both get 404 although
  // their path is "/", where the page itself lies.
  const Case cases[] = {
      {"GET", Page(), 200, true},
      {"GET", Page("index.html?lang=th#top"), 200, true},
      {"HEAD", Page(), 200, false},
      {"GET", Page("no-such-file.js"), 404, false},
      {"GET", Page("../index.html"), 404, false},
      {"POST", Page(), 405, false},
      {"GET", "https://example.com/", 404, false},
      {"GET", "https://tamberlyn.invalid.example.com/", 404, false},
  };
  Session s;
  std::vector<FakeRuntime::Served> served;
  Status st = s.Run([&] {
    // Answers are only collected here and checked after Run. A failing ASSERT inside the script
    // would return from the lambda before Quit and leave the window open.
    for (const Case& c : cases) served.push_back(s.rt.Request(c.method, c.uri));
    s.Quit();
  });
  if (NoWindows(st)) GTEST_SKIP() << st.error().message();
  ASSERT_TRUE(st.has_value()) << st.error().message();

  using Filter = std::pair<std::string, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>;
  // One filter has to cover the whole origin and every kind of resource; a request it missed would
  // not be raised to the window.
  const std::vector<Filter> filters{{Page("*"), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL}};
  EXPECT_EQ(s.rt.filters, filters);
  const Asset* index = FindPageAsset("/");
  ASSERT_NE(index, nullptr);
  // With an empty policy the search below would match on the header's name alone.
  ASSERT_FALSE(PageCsp().empty());
  ASSERT_EQ(served.size(), std::size(cases));
  for (size_t i = 0; i < served.size(); ++i) {
    const Case& c = cases[i];
    const FakeRuntime::Served& r = served[i];
    SCOPED_TRACE(c.method + " " + c.uri);
    // Refusals must be answers as well: a request left without one would go on to the network.
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(r.status, c.status);
    bool csp = r.headers.find("Content-Security-Policy: " + PageCsp()) != std::string::npos;
    // The policy comes exactly with status 200, so HEAD carries it while 404 and 405 do not.
    EXPECT_EQ(csp, c.status == 200);
    EXPECT_EQ(r.body, c.page ? std::string(index->Bytes) : "");
  }
}

TEST(WebView2Scripted, KeepsThePageOnItsOriginAndOpensNoWindows) {
  // The flag tells whether the navigation must be cancelled. Scheme, host and port all have to
  // match: http and port 8443 fail on the right host, and in the address with "@" the part before
  // it is only user information, so the host is example.com.
  const std::pair<std::string, bool> navigations[] = {
      {Page(), false},
      {Page("index.html?x=1#y"), false},
      {"https://example.com/", true},
      {"http://tamberlyn.invalid/", true},
      {"https://tamberlyn.invalid.example.com/", true},
      {"https://tamberlyn.invalid@example.com/", true},
      {"https://tamberlyn.invalid:8443/", true},
      {"file:///C:/windows/win.ini", true},
      {"about:blank", true},
      {"javascript:alert(1)", true},
  };
  // The page's own origin is in the list too: no address earns a second window.
  const std::string windows[] = {Page("help"), "https://example.com/", "about:blank"};
  Session s;
  std::vector<bool> cancelled;
  std::vector<FakeRuntime::NewWindow> opened;
  Status st = s.Run([&] {
    for (const auto& [uri, _] : navigations) cancelled.push_back(s.rt.Navigating(uri));
    for (const std::string& uri : windows) opened.push_back(s.rt.NewWindowRequested(uri));
    s.Quit();
  });
  if (NoWindows(st)) GTEST_SKIP() << st.error().message();
  ASSERT_TRUE(st.has_value()) << st.error().message();
  ASSERT_EQ(cancelled.size(), std::size(navigations));
  for (size_t i = 0; i < cancelled.size(); ++i) {
    EXPECT_EQ(cancelled[i], navigations[i].second) << navigations[i].first;
  }
  ASSERT_EQ(opened.size(), std::size(windows));
  for (size_t i = 0; i < opened.size(); ++i) {
    // Handled without a window given means that nothing opens; unhandled, the runtime would open a
    // window of its own.
    EXPECT_TRUE(opened[i].handled) << windows[i];
    EXPECT_FALSE(opened[i].windowGiven) << windows[i];
  }
}

TEST(WebView2Scripted, CallsFromThePageAreAnsweredOnTheWindowThread) {
  Session s;
  s.bound.On("echo", [](const Json& args) -> Result<OrderedJson> { return OrderedJson(args); });
  // Run drives the window on the thread that calls it, so the test's own thread is the one to
  // expect.
  const DWORD windowThread = ::GetCurrentThreadId();
  // Looks through everything posted so far and is empty until the answer is there, so it serves
  // both as a condition to wait for and as a lookup afterwards. A message without an id counts as
  // 0, which no call here uses.
  auto answered = [&](int64_t id) -> std::optional<Json> {
    for (const FakeRuntime::Post& p : s.rt.Posted()) {
      Result<Json> m = ParseJson(p.json);
      if (m && m->value("id", int64_t{0}) == id) return *m;
    }
    return std::nullopt;
  };
  // Only the page's own document speaks to the controller; these are ignored, not answered.
  const std::string strangers[] = {"https://example.com/", "http://tamberlyn.invalid/",
                                   "https://tamberlyn.invalid.example.com/", ""};
  Status st = s.Run([&] {
    int64_t id = 100;
    for (const std::string& source : strangers) {
      // The id is raised before use, so the strangers take 101 to 104 and cannot be confused with
      // calls 1 and 2.
      s.rt.WebMessage(source, CallMessage(++id, "echo", Json::array({"stranger"})));
    }
    s.rt.WebMessage(Page("index.html"), CallMessage(1, "echo", Json::array({1, "two"})));
    s.rt.WebMessage(Page(), CallMessage(2, "missing", Json::array()));
    // The wait is left to When instead of looping here: the script occupies the window's thread,
    // and the answers are posted on that same thread.
    s.rt.When([&] { return answered(1) && answered(2); }, [&] { s.Quit(); },
              "the answers to calls 1 and 2");
  });
  if (NoWindows(st)) GTEST_SKIP() << st.error().message();
  ASSERT_TRUE(st.has_value()) << st.error().message();

  std::vector<FakeBound::Recorded> calls = s.bound.Calls();
  // Two records for six messages: no stranger reached the controller, while the unknown method did
  // and was refused there.
  ASSERT_EQ(calls.size(), 2U);
  // Keyed by method, so the check does not depend on which call was recorded first.
  std::map<std::string, std::string> args;
  for (const auto& c : calls) args[c.method] = c.args;
  EXPECT_EQ(args["echo"], R"([1,"two"])");
  EXPECT_TRUE(args.contains("missing"));

  std::optional<Json> one = answered(1);
  std::optional<Json> two = answered(2);
  ASSERT_TRUE(one && two);
  // The answer is JSON text inside the message, and its result is JSON text again, so "result" is
  // compared as the string [1,"two"] and not as an array.
  Result<Json> ok = ParseJson(one->value("answer", ""));
  ASSERT_TRUE(ok.has_value());
  // The fallback is the opposite of what is expected, here and for the refused call, so a missing
  // "ok" fails the check.
  EXPECT_EQ(ok->value("ok", false), true);
  EXPECT_EQ(ok->value("result", ""), R"([1,"two"])");
  Result<Json> refused = ParseJson(two->value("answer", ""));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->value("ok", true), false);
  EXPECT_EQ(refused->value("error", ""), "unknown method missing");

  for (const FakeRuntime::Post& p : s.rt.Posted()) {
    EXPECT_EQ(p.thread, windowThread) << p.json;
    EXPECT_EQ(p.json.find("stranger"), std::string::npos) << p.json;
  }
  for (int64_t id = 101; id <= 100 + static_cast<int64_t>(std::size(strangers)); ++id) {
    EXPECT_FALSE(answered(id)) << id;
  }
}

TEST(WebView2Scripted, EventsFromWorkerThreadsReachThePageInOrderOnTheWindowThread) {
  constexpr int kEmitters = 4;
  constexpr int kEach = 50;
  Session s;
  const DWORD windowThread = ::GetCurrentThreadId();
  // Keeps the events in the order they were posted, each with the thread that posted it, and
  // leaves out other messages.
  auto events = [&] {
    std::vector<std::pair<Json, DWORD>> got;
    for (const FakeRuntime::Post& p : s.rt.Posted()) {
      Result<Json> m = ParseJson(p.json);
      if (m && m->contains("event")) got.emplace_back(*m, p.thread);
    }
    return got;
  };
  Status st = s.Run([&] {
    {
      // Leaving this block joins all emitters while the window's thread stands still, so Emit has
      // to queue its event and return; waiting for delivery would deadlock.
      std::vector<std::jthread> emitters;
      for (int e = 0; e < kEmitters; ++e) {
        // e is copied, because the loop changes it while the threads run.
        emitters.emplace_back([&, e] {
          for (int i = 0; i < kEach; ++i) {
            s.bound.ctx()->Emit("worker" + std::to_string(e), Json{{"i", i}}.dump());
          }
        });
      }
    }
    s.rt.When([&] { return events().size() == kEmitters * kEach; }, [&] { s.Quit(); },
              "every event on the page");
  });
  if (NoWindows(st)) GTEST_SKIP() << st.error().message();
  ASSERT_TRUE(st.has_value()) << st.error().message();

  std::map<std::string, int> next;
  // A missing seq reads as 0 and fails against this start. Numbers must rise strictly across all
  // emitters together, though gaps would pass.
  uint64_t lastSeq = 0;
  for (const auto& [m, thread] : events()) {
    EXPECT_EQ(thread, windowThread);
    uint64_t seq = m.value("seq", uint64_t{0});
    EXPECT_GT(seq, lastSeq);
    lastSeq = seq;
    Result<Json> data = ParseJson(m.value("data", ""));
    ASSERT_TRUE(data.has_value());
    // Each event name counts for itself from 0: after worker1 has sent 0 and 1 its next must be 2,
    // however the other workers' events fall between. A missing i reads as -1 and never matches.
    EXPECT_EQ(data->value("i", -1), next[m.value("event", "")]++) << m.dump();
  }
  ASSERT_EQ(next.size(), size_t{kEmitters});
  for (const auto& [event, count] : next) EXPECT_EQ(count, kEach) << event;
}

TEST(WebView2Scripted, EndsWhenTheRuntimesProcessesDo) {
  struct Case {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
    int times;
    int reloads;
    const char* error;  // nullptr: the window stays until the controller quits
  };
  // Three lost render processes bring three reloads and the window stays; the fourth brings no
  // reload and ends it. A lost browser process ends it at once.
  const Case cases[] = {
      {COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, 1, 0,
       "the WebView2 runtime ended unexpectedly"},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, 3, 3, nullptr},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, 4, 3,
       "the page's process ended 4 times"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " x" << c.times);
    Session s;
    Status st = s.Run([&] {
      for (int i = 0; i < c.times; ++i) s.rt.ProcessFailed(c.kind);
      // In the cases with an error the window may already be gone here, so Quit is called only
      // while it still stands.
      if (::IsWindow(s.rt.parent)) s.Quit();
    });
    if (NoWindows(st)) GTEST_SKIP() << st.error().message();
    if (c.error == nullptr) {
      EXPECT_TRUE(st.has_value()) << st.error().message();
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().message(), c.error);
    }
    EXPECT_EQ(s.rt.reloads, c.reloads);
    // The web view is closed once and the controller shut down once, whichever way the window
    // ended.
    EXPECT_EQ(s.rt.closes, 1);
    EXPECT_EQ(s.bound.shutdowns, 1);
    EXPECT_FALSE(::IsWindow(s.rt.parent));
    EXPECT_TRUE(s.rt.AllReleased());
  }
}

}  // namespace
}  // namespace tl::shell

// The Windows window's taskbar button under Wine, with a scripted runtime: what the window draws
// on the button through a recording taskbar list, once the taskbar announced the button, and its
// flash for a run that ends behind another window; then the same through Wine's own taskbar list
// and FlashWindowEx, which must leave the window working. Wine's virtual display has no taskbar
// that announces buttons, so the test sends the announcement as the taskbar would.
#include "shell/win32/taskbar_button.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "shell/fake_bound.hpp"
#include "shell/win32/webview2_shell.hpp"
#include "webview2/fake_runtime.hpp"

namespace tl::shell {
namespace {

using Stage = Work::Stage;
using test::FakeBound;
using test::FakeRuntime;
using test::NoWindows;

// What the window drew, as "HrInit", "value 25/100", "state paused", and for which windows.
struct Drawn {
  std::vector<std::string> calls;
  std::vector<HWND> windows;
  int made = 0;
  std::atomic<int> alive{0};
  int flashes = 0;
};

class RecordingList final : public ITaskbarList3 {
 public:
  explicit RecordingList(Drawn& d) : d_(d) { ++d_.alive; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_ITaskbarList) &&
        !IsEqualIID(riid, IID_ITaskbarList2) && !IsEqualIID(riid, IID_ITaskbarList3)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    *out = static_cast<ITaskbarList3*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) {
      --d_.alive;
      delete this;
    }
    return left;
  }

  HRESULT STDMETHODCALLTYPE HrInit() override { return d_.calls.push_back("HrInit"), S_OK; }
  HRESULT STDMETHODCALLTYPE SetProgressValue(HWND hwnd, ULONGLONG done, ULONGLONG total) override {
    return Record(hwnd, "value " + std::to_string(done) + "/" + std::to_string(total));
  }
  HRESULT STDMETHODCALLTYPE SetProgressState(HWND hwnd, TBPFLAG flags) override {
    const char* name = flags == TBPF_NOPROGRESS ? "none"
                       : flags == TBPF_NORMAL   ? "normal"
                       : flags == TBPF_PAUSED   ? "paused"
                       : flags == TBPF_ERROR    ? "error"
                                                : "other";
    return Record(hwnd, std::string("state ") + name);
  }

  // Nothing else of the list is the window's business.
  HRESULT STDMETHODCALLTYPE AddTab(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeleteTab(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ActivateTab(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RegisterTab(HWND, HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnregisterTab(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetTabOrder(HWND, HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetTabActive(HWND, HWND, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND, UINT, LPTHUMBBUTTON) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND, UINT, LPTHUMBBUTTON) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND, HIMAGELIST) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND, HICON, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND, RECT*) override { return E_NOTIMPL; }

 private:
  HRESULT Record(HWND hwnd, std::string call) {
    d_.calls.push_back(std::move(call));
    d_.windows.push_back(hwnd);
    return S_OK;
  }

  Drawn& d_;
  std::atomic<ULONG> refs_{1};
};

TaskbarPorts Recording(Drawn& d) {
  return {
      .makeList =
          [&d](ITaskbarList3** out) {
            ++d.made;
            *out = new RecordingList(d);
            return S_OK;
          },
      .flash = [&d](HWND) { ++d.flashes; },
  };
}

struct Session {
  explicit Session(TaskbarPorts ports = {})
      : shell(WindowOptions{}, rt.Start(), std::move(ports)) {}
  FakeRuntime rt;
  FakeBound bound;
  WebView2Shell shell;

  Status Run(std::function<void()> script) {
    rt.onLoaded = std::move(script);
    return shell.Run(bound);
  }
  void Show(Stage at, int64_t done = 0, int64_t total = 0) {
    bound.ctx()->ShowWork({.At = at, .DoneBytes = done, .TotalBytes = total});
  }
};

// One step of a test's script: what it does on the window's thread, then what it waits for.
struct Step {
  std::function<void()> act;
  std::function<bool()> until;
  std::string what;
};

void RunSteps(FakeRuntime& rt, std::vector<Step> steps, std::function<void()> last, size_t at = 0) {
  if (at == steps.size()) {
    last();
    return;
  }
  steps[at].act();
  auto until = steps[at].until;
  auto what = steps[at].what;
  rt.When(
      until,
      [&rt, steps = std::move(steps), last = std::move(last), at] {
        RunSteps(rt, steps, last, at + 1);
      },
      what);
}

// A plain window of the test's own, brought in front of the launcher's.
HWND OtherWindowInFront() {
  HWND other = ::CreateWindowExW(0, L"STATIC", L"Other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                 200, 100, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  ::SetForegroundWindow(other);
  return other;
}

bool Drew(const Drawn& d, std::string_view last) {
  return !d.calls.empty() && d.calls.back() == last;
}

TEST(WebView2Taskbar, DrawsTheWorkOnItsButtonAndFlashesForARunThatEndsBehind) {
  Drawn d;
  Session s(Recording(d));
  HWND other = nullptr;
  bool behind = false;
  bool inFront = false;
  std::vector<std::vector<std::string>> seen;
  auto take = [&] {
    seen.push_back(std::exchange(d.calls, {}));
    return true;
  };
  // The steps run after the script's own frame is gone; they keep nothing of it.
  const UINT created = TaskbarButtonCreatedMessage();
  Status st = s.Run([&] {
    RunSteps(
        s.rt,
        {
            // Nothing is drawn before the taskbar has made the button; then what runs is.
            {[&] { s.Show(Stage::Running, 25, 100); }, [] { return true; }, "the first report"},
            {[&] {
               take();
               ::PostMessageW(s.rt.parent, created, 0, 0);
             },
             [&] { return Drew(d, "state normal") && take(); }, "the bar on the new button"},
            {[&] {
               other = OtherWindowInFront();
               behind = ::GetForegroundWindow() == other;
               s.Show(Stage::Running, 60, 100);
               s.Show(Stage::Finished);
               s.Show(Stage::Finished);
             },
             [&] { return Drew(d, "state none") && take(); }, "the bar gone after the run"},
            {[&] {
               ::SetForegroundWindow(s.rt.parent);
               inFront = ::GetForegroundWindow() == s.rt.parent;
               s.Show(Stage::Running, 10, 100);
               s.Show(Stage::Failed);
             },
             [&] { return Drew(d, "state error") && take(); }, "the failed run's bar"},
            {[&] {
               s.Show(Stage::Running, 30, 100);
               s.Show(Stage::Pending);
             },
             [&] { return Drew(d, "state paused") && take(); }, "the paused run's bar"},
            // A taskbar started anew (Explorer restarted) gets the bar as it stands.
            {[&] { ::PostMessageW(s.rt.parent, created, 0, 0); },
             [&] { return d.made == 2 && Drew(d, "state paused") && take(); },
             "the bar on the button made again"},
        },
        [&] { s.bound.ctx()->Quit(); });
  });
  if (other != nullptr) ::DestroyWindow(other);
  if (NoWindows(st)) GTEST_SKIP() << st.error().message();
  ASSERT_TRUE(st.has_value()) << st.error().message();
  ASSERT_TRUE(behind) << "the other window never came in front";
  ASSERT_TRUE(inFront) << "the launcher's window never came back in front";

  using Calls = std::vector<std::string>;
  const std::vector<Calls> expected = {
      {},
      {"HrInit", "value 25/100", "state normal"},
      {"value 60/100", "state normal", "state none"},
      {"value 10/100", "state normal", "value 10/100", "state error"},
      {"value 30/100", "state normal", "value 30/100", "state paused"},
      {"HrInit", "value 30/100", "state paused"},
  };
  EXPECT_EQ(seen, expected);
  // Once for the run that ended behind; not for its repeated end, nor for the failure in front.
  EXPECT_EQ(d.flashes, 1);
  for (HWND h : d.windows) EXPECT_EQ(h, s.rt.parent);
  EXPECT_EQ(d.alive, 0) << "the window kept a taskbar list after it closed";
  EXPECT_TRUE(s.rt.AllReleased());
}

// Wine's taskbar list answers every call and draws nothing; FlashWindowEx returns. Neither may
// cost the window its work.
TEST(WebView2Taskbar, TheSystemsTaskbarAndFlashLeaveTheWindowWorking) {
  Session s;
  HWND other = nullptr;
  bool behind = false;
  Status st = s.Run([&] {
    RunSteps(s.rt,
             {
                 {[&] {
                    ::PostMessageW(s.rt.parent, TaskbarButtonCreatedMessage(), 0, 0);
                    s.Show(Stage::Running, 5, 10);
                    s.Show(Stage::Pending);
                    s.Show(Stage::Running, 7, 10);
                    s.Show(Stage::Failed);
                    other = OtherWindowInFront();
                    behind = ::GetForegroundWindow() == other;
                    s.Show(Stage::Running, 9, 10);
                    s.Show(Stage::Finished);
                    s.bound.ctx()->Emit("after", "{}");
                  },
                  [&] {
                    for (const FakeRuntime::Post& p : s.rt.Posted()) {
                      if (p.json.find(R"("event":"after")") != std::string::npos) return true;
                    }
                    return false;
                  },
                  "an event after the taskbar's calls"},
             },
             [&] { s.bound.ctx()->Quit(); });
  });
  if (other != nullptr) ::DestroyWindow(other);
  if (NoWindows(st)) GTEST_SKIP() << st.error().message();
  ASSERT_TRUE(st.has_value()) << st.error().message();
  EXPECT_TRUE(behind);
  EXPECT_EQ(s.bound.shutdowns, 1);
  EXPECT_TRUE(s.rt.AllReleased());
}

}  // namespace
}  // namespace tl::shell

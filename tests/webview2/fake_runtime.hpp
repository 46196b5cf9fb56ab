// A scripted WebView2 runtime for the window's tests under Wine, where no real one runs: the
// environment, controller and web view that the window drives, recording what it did with them,
// and the runtime's events, raised on the window's thread when the test asks, the way the real
// runtime raises them. Completions the real runtime reports later come from the window's message
// loop here too, so the window sees the same order of calls and callbacks.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "shell/win32/webview2_shell.hpp"
#include "webview2/runtime_stubs.hpp"

namespace tl::shell::test {

// IUnknown for a stub: the reference count and the interfaces the stub stands for. Any thread.
template <typename Stub>
class ComObject : public Stub {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (!IsEqualIID(riid, IID_IUnknown) && !Stub::Answers(riid)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    *out = static_cast<Stub*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  ULONG Refs() const { return refs_; }

 protected:
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

class FakeEnvironment;
class FakeController;
class FakeWebView;
class FakeSettings;

// Wine without a display cannot create windows: the window then fails before the runtime starts.
bool NoWindows(const Status& st);

// One runtime for one window. Everything belongs to the window's thread (the thread that made
// the runtime and runs the window), except Posted, which mu_ guards: the window must post to the
// page on its own thread, and the record shows where it did.
class FakeRuntime {
 public:
  FakeRuntime();
  ~FakeRuntime();
  FakeRuntime(const FakeRuntime&) = delete;
  FakeRuntime& operator=(const FakeRuntime&) = delete;

  // The start the window is given: it hands over the environment from the window's message loop.
  WebView2Shell::StartEnvironment Start();

  // Runs on the window's thread once the first navigation has loaded its document (or was
  // refused): where a test's script begins.
  std::function<void()> onLoaded;

  // What the window did, in order: the method's name ("put_Bounds", "Navigate", ...), and
  // "script added" when the runtime reports the script in place; a test may add its own marks.
  std::vector<std::string> calls;
  std::wstring userDataFolder;
  HWND parent = nullptr;  // the window the controller was made for
  RECT bounds{};
  bool visible = false;
  int closes = 0;
  int reloads = 0;
  std::string script;  // added to run on every document
  std::vector<std::string> navigations;
  std::vector<std::pair<std::string, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters;
  int documentStatus = 0;  // what the window served for the first navigation
  // The settings as the window left them; a new runtime has all of them on.
  bool contextMenus = true;
  bool devTools = true;
  bool acceleratorKeys = true;

  struct Post {
    std::string json;
    DWORD thread;
  };
  std::vector<Post> Posted();

  // The runtime's events. Each runs the window's handler now, on the calling thread, which must
  // be the window's; without a handler nothing happens.
  bool Navigating(const std::string& uri);  // true: the window cancelled it
  struct NewWindow {
    bool handled = false;
    bool windowGiven = false;
  };
  NewWindow NewWindowRequested(const std::string& uri);
  void WebMessage(const std::string& source, const std::string& text);
  void ProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  struct Served {
    bool answered = false;
    int status = 0;
    std::string reason;
    std::string headers;
    std::string body;
  };
  Served Request(const std::string& method, const std::string& uri);

  // Runs fn from the window's message loop once its queue is empty, after what came before it.
  void Later(std::function<void()> fn);
  // Runs then once ready() holds, checking from the window's message loop; a condition that
  // never comes ends the window, failing the test.
  void When(std::function<bool()> ready, std::function<void()> then, std::string what);

  // Whether every object the runtime handed to the window was given back.
  bool AllReleased() const;

  // For the fakes.
  void Record(std::string call) { calls.push_back(std::move(call)); }
  void Posting(std::string json);
  FakeController& Controller() const;
  FakeWebView& View() const;
  FakeSettings& Settings() const;

 private:
  static void CALLBACK RunLater(HWND, UINT, UINT_PTR, DWORD);

  ComRef<FakeEnvironment> env_;
  ComRef<FakeController> controller_;
  ComRef<FakeWebView> view_;
  ComRef<FakeSettings> settings_;
  std::deque<std::function<void()>> later_;
  UINT_PTR timer_ = 0;
  std::mutex mu_;
  std::vector<Post> posted_;
};

}  // namespace tl::shell::test

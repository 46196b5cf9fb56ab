/*
 * Stands in for the WebView2 runtime so that a window can be driven and watched without a browser.
 * What the window does with the fake environment, controller, web view and settings lands in the
 * FakeRuntime they refer to, while completions are queued with Later and run by a timer from the
 * message loop. Events go the other way: a method such as Navigating wraps its input in an
 * arguments object, invokes the handler the window registered and hands back what the handler left
 * there. The fakes keep a plain reference to the runtime, so it must outlive the window's use of
 * them.
 */
#include "webview2/fake_runtime.hpp"

#include <gtest/gtest.h>

#include <cwchar>
#include <memory>

#include "platform/win32/text.hpp"

namespace tl::shell::test {
namespace {

using platform::win32::Narrow;
using platform::win32::Widen;

// The one runtime whose Later queue the thread's timer serves.
FakeRuntime* active = nullptr;

// How long When waits for its condition before it gives up on the window.
constexpr ULONGLONG kGiveUpMs = 30'000;

// A copy of text in memory the receiver frees with CoTaskMemFree, as the runtime's texts are.
HRESULT CopyOut(const std::string& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  std::wstring wide = Widen(text);
  // The terminator is counted in: "abc" takes 4 wide characters, which is 8 bytes with the 2-byte
  // wchar_t of Windows.
  size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::wmemcpy(*out, wide.c_str(), wide.size() + 1);
  return S_OK;
}

// A further reference to p, copyable so that a queued task can hold it.
template <typename T>
std::shared_ptr<T> Hold(T* p) {
  // This one reference is shared by all copies of the shared_ptr, and the deleter gives it back
  // when the last copy goes. std::function needs copyable captures, which is why the holder is a
  // shared_ptr.
  p->AddRef();
  return std::shared_ptr<T>(p, [](T* q) { q->Release(); });
}

template <typename T, typename... A>
ComRef<T> Make(A&&... args) {
  // A ComObject starts with a count of 1, so the new pointer is stored through put() without an
  // AddRef. One more reference here would keep Refs() above the 1 that AllReleased looks for.
  ComRef<T> ref;
  *ref.put() = new T(std::forward<A>(args)...);
  return ref;
}

std::string ReadAll(IStream* stream) {
  std::string bytes;
  if (stream == nullptr) return bytes;
  // The writer may have left the stream's position at its end, where a read would find nothing.
  stream->Seek({}, STREAM_SEEK_SET, nullptr);
  char chunk[4096];
  // Reading stops at a failure or at zero bytes: 5000 bytes come as 4096, then 904, then 0. A
  // failed read yields what was gathered before it.
  ULONG got = 0;
  while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &got)) && got > 0) bytes.append(chunk, got);
  return bytes;
}

// The runtime keeps a handler alive while it runs, even when the handler's own work removes it.
template <typename H, typename... A>
void Raise(const ComRef<H>& handler, A... args) {
  if (!handler) return;
  // The handler may close the controller, which empties the very slot that handler refers to. This
  // reference keeps the object alive until Invoke returns.
  std::shared_ptr<H> running = Hold(handler.get());
  running->Invoke(args...);
}

// Filled by CreateWebResourceResponse and read back by FakeRuntime::Request, hence the open
// fields.
class FakeResponse final : public ComObject<WebResourceResponseStub> {
 public:
  int status = 0;
  std::string reason;
  std::string headers;
  std::string body;
};

class FakeRequest final : public ComObject<WebResourceRequestStub> {
 public:
  FakeRequest(std::string method, std::string uri)
      : method_(std::move(method)), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return CopyOut(uri_, out); }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override { return CopyOut(method_, out); }

 private:
  std::string method_;
  std::string uri_;
};

class ResourceRequestedArgs final : public ComObject<WebResourceRequestedArgsStub> {
 public:
  ResourceRequestedArgs(std::string method, std::string uri) {
    *request_.put() = new FakeRequest(std::move(method), std::move(uri));
  }
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    // The caller receives a reference of its own and releases it, as COM asks of every interface
    // returned through an out parameter.
    request_->AddRef();
    *out = request_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    // Only responses of this runtime's environment can be handed back.
    response_.assign(static_cast<FakeResponse*>(response));
    return S_OK;
  }
  // Each request is reported as a document, whatever its address.
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) override {
    *out = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
  }
  // Null until the handler has called put_Response; Request takes that to mean unanswered.
  const FakeResponse* response() const { return response_.get(); }

 private:
  ComRef<FakeRequest> request_;
  ComRef<FakeResponse> response_;
};

class NavigationStartingArgs final : public ComObject<NavigationStartingArgsStub> {
 public:
  explicit NavigationStartingArgs(std::string uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return CopyOut(uri_, out); }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override {
    *out = cancel ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel = value != FALSE;
    return S_OK;
  }
  // Stays false unless the handler sets it; Navigating reads it once the handler has returned.
  bool cancel = false;

 private:
  std::string uri_;
};

class NewWindowArgs final : public ComObject<NewWindowRequestedArgsStub> {
 public:
  explicit NewWindowArgs(std::string uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return CopyOut(uri_, out); }
  // Just the fact of the call is noted. The web view passed in is neither used nor kept.
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override {
    result.windowGiven = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    result.handled = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override {
    *out = result.handled ? TRUE : FALSE;
    return S_OK;
  }
  FakeRuntime::NewWindow result;

 private:
  std::string uri_;
};

class WebMessageArgs final : public ComObject<WebMessageReceivedArgsStub> {
 public:
  WebMessageArgs(std::string source, std::string text)
      : source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return CopyOut(source_, out); }
  // The bridge posts its messages as strings, which is all this runtime carries.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    return CopyOut(text_, out);
  }

 private:
  std::string source_;
  std::string text_;
};

class ProcessFailedArgs final : public ComObject<ProcessFailedArgsStub> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
    *out = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

}  // namespace

// Judged by the start of the error text alone, so the wording of that message matters here.
// Success is ruled out first, because error() may be asked only of a failed Status.
bool NoWindows(const Status& st) {
  return !st.has_value() && st.error().message().starts_with("CreateWindowExW:");
}

// Writes straight through to the runtime's flags and leaves no entry in calls, so a test checks
// the settings by their final values and not by their order.
class FakeSettings final : public ComObject<SettingsStub> {
 public:
  explicit FakeSettings(FakeRuntime& rt) : rt_(rt) {}
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) override {
    rt_.contextMenus = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override {
    rt_.devTools = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) override {
    rt_.acceleratorKeys = value != FALSE;
    return S_OK;
  }

 private:
  FakeRuntime& rt_;
};

class FakeWebView final : public ComObject<WebViewStub> {
 public:
  explicit FakeWebView(FakeRuntime& rt) : rt_(rt) {}

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    rt_.Record("get_Settings");
    // The window releases what it gets here. Without this AddRef its Release would eat into the
    // runtime's own reference and could delete the settings early.
    rt_.Settings().AddRef();
    *out = &rt_.Settings();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    rt_.Record("Navigate");
    rt_.navigations.push_back(Narrow(uri));
    // The first navigation alone is played out; later ones are just recorded. If the window
    // cancels it, documentStatus stays 0, but onLoaded still runs, so a test's script starts
    // either way.
    if (rt_.navigations.size() == 1) {
      // The runtime asks the window whether to go, then for the document, then the page runs.
      rt_.Later([&rt = rt_, uri = rt_.navigations.front()] {
        if (!rt.Navigating(uri)) rt.documentStatus = rt.Request("GET", uri).status;
        if (rt.onLoaded) rt.onLoaded();
      });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    rt_.Record("Reload");
    ++rt_.reloads;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    // Kept out of calls, which has no lock: Posting takes mu_ and notes the calling thread.
    rt_.Posting(Narrow(json));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    rt_.Record("AddScriptToExecuteOnDocumentCreated");
    rt_.script = Narrow(script);
    if (done != nullptr) {
      rt_.Later([&rt = rt_, done = Hold(done)] {
        // The mark goes in before the handler runs, so whatever the window does in answer to the
        // completion stands after "script added" in calls.
        rt.Record("script added");
        done->Invoke(S_OK, L"1");
      });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    rt_.Record("AddWebResourceRequestedFilter");
    rt_.filters.emplace_back(Narrow(uri), context);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* token) override {
    return Register("add_NavigationStarting", navigationStarting, h, token);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* token) override {
    return Register("add_NewWindowRequested", newWindowRequested, h, token);
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* token) override {
    return Register("add_WebMessageReceived", webMessageReceived, h, token);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* token) override {
    return Register("add_ProcessFailed", processFailed, h, token);
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* token) override {
    return Register("add_WebResourceRequested", webResourceRequested, h, token);
  }

  // A closed web view raises no more events.
  void DropHandlers() {
    navigationStarting.reset();
    newWindowRequested.reset();
    webMessageReceived.reset();
    processFailed.reset();
    webResourceRequested.reset();
  }

  ComRef<ICoreWebView2NavigationStartingEventHandler> navigationStarting;
  ComRef<ICoreWebView2NewWindowRequestedEventHandler> newWindowRequested;
  ComRef<ICoreWebView2WebMessageReceivedEventHandler> webMessageReceived;
  ComRef<ICoreWebView2ProcessFailedEventHandler> processFailed;
  ComRef<ICoreWebView2WebResourceRequestedEventHandler> webResourceRequested;

 private:
  // Shared by the five add_ methods. The call is recorded before the pointers are checked, so a
  // refused registration shows in calls too.
  template <typename H>
  HRESULT Register(const char* call, ComRef<H>& slot, H* handler, EventRegistrationToken* token) {
    rt_.Record(call);
    if (handler == nullptr || token == nullptr) return E_POINTER;
    // One handler per event is all the window registers; a second would replace the first.
    if (slot) ADD_FAILURE() << call << " twice";
    slot.assign(handler);
    // One counter serves all events of this web view, so tokens start at 1 and no two
    // registrations get the same one.
    token->value = ++tokens_;
    return S_OK;
  }

  FakeRuntime& rt_;
  int64_t tokens_ = 0;
};

class FakeController final : public ComObject<ControllerStub> {
 public:
  explicit FakeController(FakeRuntime& rt) : rt_(rt) {}

  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    rt_.Record("get_CoreWebView2");
    rt_.View().AddRef();
    *out = &rt_.View();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    rt_.Record("put_Bounds");
    rt_.bounds = bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* out) override {
    *out = rt_.bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    rt_.Record("put_IsVisible");
    rt_.visible = visible != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* out) override {
    *out = rt_.visible ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    rt_.Record("NotifyParentWindowPositionChanged");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    rt_.Record("Close");
    // Counted rather than flagged, so that a test can tell one close from two.
    ++rt_.closes;
    rt_.View().DropHandlers();
    return S_OK;
  }

 private:
  FakeRuntime& rt_;
};

class FakeEnvironment final : public ComObject<EnvironmentStub> {
 public:
  explicit FakeEnvironment(FakeRuntime& rt) : rt_(rt) {}

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    rt_.Record("CreateCoreWebView2Controller");
    if (done == nullptr) return E_POINTER;
    // Set at once and not on completion, so When can destroy the window even if the controller
    // never arrives.
    rt_.parent = parent;
    // The controller is passed without an AddRef, as an input parameter is in COM: a handler that
    // wants to keep it must take its own reference.
    rt_.Later([&rt = rt_, done = Hold(done)] { done->Invoke(S_OK, &rt.Controller()); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** out) override {
    if (out == nullptr) return E_POINTER;
    // The initial count of 1 becomes the caller's reference, so there is no AddRef before it is
    // handed out.
    auto* response = new FakeResponse;
    response->status = status;
    response->reason = Narrow(reason);
    response->headers = Narrow(headers);
    // The content is copied now, so the stream is not needed after this call.
    response->body = ReadAll(content);
    *out = response;
    return S_OK;
  }

 private:
  FakeRuntime& rt_;
};

FakeRuntime::FakeRuntime()
    : env_(Make<FakeEnvironment>(*this)),
      controller_(Make<FakeController>(*this)),
      view_(Make<FakeWebView>(*this)),
      settings_(Make<FakeSettings>(*this)) {
  // One runtime at a time: a second one made while this lives would take the timer callback over,
  // and this one's queue would no longer be served.
  active = this;
}

FakeRuntime::~FakeRuntime() {
  // Nothing queued for this window may run in the next one.
  if (timer_ != 0) ::KillTimer(nullptr, timer_);
  active = nullptr;
  // A window that never called Close still has handlers registered. They are let go here, even if
  // someone else still holds the web view.
  view_->DropHandlers();
}

FakeController& FakeRuntime::Controller() const {
  return *controller_.get();
}
FakeWebView& FakeRuntime::View() const {
  return *view_.get();
}
FakeSettings& FakeRuntime::Settings() const {
  return *settings_.get();
}

WebView2Shell::StartEnvironment FakeRuntime::Start() {
  // The returned function refers to this runtime and must not be called after it is gone. The
  // folder is recorded at once, while the environment comes from the message loop.
  return [this](const std::wstring& folder,
                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) -> long {
    userDataFolder = folder;
    Later([this, done = Hold(done)] { done->Invoke(S_OK, env_.get()); });
    return S_OK;
  };
}

void FakeRuntime::Later(std::function<void()> fn) {
  later_.push_back(std::move(fn));
  // One timer serves the whole queue, so a second Later before it fires just adds a task. Windows
  // produces WM_TIMER when no other message is waiting, which puts the tasks behind messages
  // already posted.
  if (timer_ == 0) timer_ = ::SetTimer(nullptr, 0, 0, RunLater);
}

void CALLBACK FakeRuntime::RunLater(HWND, UINT, UINT_PTR timer, DWORD) {
  ::KillTimer(nullptr, timer);
  FakeRuntime* rt = active;
  // KillTimer does not take back a WM_TIMER already in the queue, so a late one may arrive when
  // the runtime is gone or another is active. The timer's id tells them apart.
  if (rt == nullptr || rt->timer_ != timer) return;
  // Cleared before the tasks run, so that a Later called by one of them sets a new timer.
  rt->timer_ = 0;
  // Tasks queued by these wait for the next round, behind any window message they cause.
  std::deque<std::function<void()>> now;
  now.swap(rt->later_);
  for (auto& fn : now) fn();
}

// Puts a check in the queue that queues itself again until ready() holds or 30 seconds have
// passed. The first check also waits for the message loop, so neither function runs inside When
// itself.
void FakeRuntime::When(std::function<bool()> ready, std::function<void()> then, std::string what) {
  ULONGLONG giveUp = ::GetTickCount64() + kGiveUpMs;
  // The function must be able to queue itself, but a strong pointer to itself would never let it
  // be freed. It holds a weak one, and the queued task holds the strong one.
  auto check = std::make_shared<std::function<void()>>();
  *check = [this, ready = std::move(ready), then = std::move(then), what = std::move(what), giveUp,
            weak = std::weak_ptr(check)] {
    // Asked before the time limit, so a condition that comes true late still passes if this check
    // finds it.
    if (ready()) {
      then();
    } else if (::GetTickCount64() > giveUp) {
      ADD_FAILURE() << "never came: " << what;
      // Destroying the window lets the test end instead of waiting in its message loop.
      if (::IsWindow(parent)) ::DestroyWindow(parent);
    } else if (auto again = weak.lock()) {
      Later([again] { (*again)(); });
    }
  };
  Later([check] { (*check)(); });
}

bool FakeRuntime::AllReleased() const {
  // The runtime's own reference accounts for the 1. A queued task does not add to these counts,
  // since it holds the window's handler and not the fake.
  return env_->Refs() == 1 && controller_->Refs() == 1 && view_->Refs() == 1 &&
         settings_->Refs() == 1;
}

void FakeRuntime::Posting(std::string json) {
  std::lock_guard lock(mu_);
  posted_.push_back({std::move(json), ::GetCurrentThreadId()});
}

std::vector<FakeRuntime::Post> FakeRuntime::Posted() {
  std::lock_guard lock(mu_);
  // Returns a copy made under the lock, so the caller can walk it while posts still come in.
  return posted_;
}

bool FakeRuntime::Navigating(const std::string& uri) {
  ComRef<NavigationStartingArgs> args = Make<NavigationStartingArgs>(uri);
  // The handler runs to its end inside Raise, so its decision is in args by the next line. Without
  // a handler the result is false, and the navigation goes on.
  Raise(view_->navigationStarting, view_.get(), args.get());
  return args->cancel;
}

FakeRuntime::NewWindow FakeRuntime::NewWindowRequested(const std::string& uri) {
  ComRef<NewWindowArgs> args = Make<NewWindowArgs>(uri);
  Raise(view_->newWindowRequested, view_.get(), args.get());
  return args->result;
}

void FakeRuntime::WebMessage(const std::string& source, const std::string& text) {
  ComRef<WebMessageArgs> args = Make<WebMessageArgs>(source, text);
  Raise(view_->webMessageReceived, view_.get(), args.get());
}

void FakeRuntime::ProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  ComRef<ProcessFailedArgs> args = Make<ProcessFailedArgs>(kind);
  Raise(view_->processFailed, view_.get(), args.get());
}

FakeRuntime::Served FakeRuntime::Request(const std::string& method, const std::string& uri) {
  ComRef<ResourceRequestedArgs> args = Make<ResourceRequestedArgs>(method, uri);
  Raise(view_->webResourceRequested, view_.get(), args.get());
  Served served;
  // The texts are copied, as the response may go away with args. With no answer, served keeps its
  // defaults: answered false and status 0.
  if (const FakeResponse* r = args->response()) {
    served = {true, r->status, r->reason, r->headers, r->body};
  }
  return served;
}

}  // namespace tl::shell::test

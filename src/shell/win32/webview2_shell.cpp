/*
 * Shows the embedded page in a WebView2 control inside a native frame and ties it to the bound
 * controller. Run makes the frame and asks for an environment; from there the start is a chain of
 * callbacks on the message loop: OnEnvironment, OnController, Configure, the bridge script's
 * completion and only then the navigation. The page's calls pass through the channel to the pool's
 * threads, and their answers come back through the queue, as do the controller's events. A failed
 * link in the chain records its error and destroys the window, so Run leaves its loop, tears down
 * in a fixed order and returns that error.
 */
#include "shell/win32/webview2_shell.hpp"

#include <shlwapi.h>

#include <atomic>
#include <optional>

#include "base/install_names.hpp"
#include "platform/detached.hpp"
#include "platform/process.hpp"
#include "platform/win32/text.hpp"
#include "shell/bridge.hpp"
#include "shell/gtk/call_pool.hpp"
#include "shell/taskbar_signal.hpp"
#include "shell/win32/message_channel.hpp"
#include "shell/win32/page_origin.hpp"
#include "shell/win32/ui_queue.hpp"
#include "shell/win32/webview2_sdk.hpp"
#include "shell/win32/window_frame.hpp"

namespace tl::shell {
namespace {

using platform::win32::Narrow;
using platform::win32::Widen;

constexpr size_t kCallThreads = 4;
// A page process that keeps dying is not worth reloading for ever.
constexpr int kPageRestarts = 3;

// The cast keeps a failure code, which is negative as an HRESULT, in its usual form: 0x80070005
// would otherwise print as 0x-7FF8FFFB. A code the system has no text for stands alone.
std::string HrText(HRESULT hr) {
  std::string text = fmt::format("0x{:08X}", static_cast<uint32_t>(hr));
  std::string system = platform::win32::SystemMessage(static_cast<DWORD>(hr));
  if (!system.empty()) text += " " + system;
  return text;
}

// The first nullptr selects the installed runtime, the second leaves its options at their
// defaults. The return value tells only whether the request was taken; the environment itself
// arrives through done.
long StartInstalledRuntime(const std::wstring& userDataFolder,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  return CreateCoreWebView2EnvironmentWithOptions(nullptr, userDataFolder.c_str(), nullptr, done);
}

}  // namespace

// The window's state and the controller's window context. Everything but the queue, the
// channel's Emit and the atomics belongs to the window's thread; the WindowContext methods may be
// called from any thread and only post to it.
struct WebView2Shell::Ui final : WindowContext, FrameEvents {
  explicit Ui(TaskbarPorts ports) : taskbar(std::move(ports)) {}

  // Null until the frame is made and again once it is destroyed. Other threads read it when they
  // post, so each use takes one copy and tests and uses that copy.
  std::atomic<HWND> hwnd{nullptr};
  // Kept for the window's whole life, because ServeRequest makes its responses with it.
  ComRef<ICoreWebView2Environment> env;
  ComRef<ICoreWebView2Controller> controller;
  ComRef<ICoreWebView2> view;
  Bound* bound = nullptr;
  // Points at a local of Run. It is set, read and cleared on the window's thread, so it needs no
  // lock.
  CallPool* pool = nullptr;
  std::optional<Error> failure;
  int pageRestarts = 0;
  bool started = false;  // the controller's Startup has run
  TaskbarSignal workSignal;
  TaskbarButton taskbar;
  std::atomic<bool> open{false};
  // Never cleared: a window runs once, and its queue stays closed afterwards.
  std::atomic<bool> ran{false};

  // PostMessageW does not wait for the window, as a wake made under the queue's lock must not.
  // Without a window the wake fails, and the task stays queued for a later post to wake.
  UiQueue queue{[this] {
    HWND h = hwnd;
    return h != nullptr && ::PostMessageW(h, kRunQueueMessage, 0, 0) != FALSE;
  }};
  MessageChannel channel{{
      .toWindow = [this](std::function<void()> task) { return queue.Post(std::move(task)); },
      .toWorker =
          [this](std::function<void()> job) {
            if (pool != nullptr) pool->Submit(std::move(job));
          },
      .toPage =
          [this](const std::string& message) {
            if (view) view->PostWebMessageAsJson(Widen(message).c_str());
          },
  }};

  // Not posted here: the channel must number the event at the time of the call, and it queues the
  // delivery itself.
  void Emit(std::string_view event, std::string json) override {
    channel.Emit(event, std::move(json));
  }
  void OpenURL(const std::string& url) override {
    queue.Post([url] { (void)platform::OpenWithSystem(url); });
  }
  // Posted because a window can be destroyed only by the thread that made it. Events emitted
  // before Quit are ahead of it in the queue and still go out.
  void Quit() override {
    queue.Post([this] { Close(); });
  }
  void ShowWork(const Work& work) override {
    queue.Post([this, work] { Signal(work); });
  }

  // Next compares each report with the one before, so the reports must come here singly and in
  // order. A Finished after a Running, with another window in front, clears the bar and flashes
  // the button.
  void Signal(const Work& work) {
    HWND h = hwnd;
    if (h == nullptr) return;
    TaskbarSignal::Step step = workSignal.Next(work, ::GetForegroundWindow() == h);
    if (step.Show) taskbar.Show(h, *step.Show);
    if (step.Attention) taskbar.Flash(h);
  }

  // The window's end is handled inside DestroyWindow, so view, controller and env are already
  // empty when this returns. A second call finds no handle and does nothing.
  void Close() {
    if (HWND h = hwnd) ::DestroyWindow(h);
  }

  // The first failure ends the window; Run returns it.
  void Fail(Error err) {
    if (!failure) failure = std::move(err);
    Close();
  }

  SIZE minSize{};

  void OnRunQueue() override { queue.RunPending(); }
  SIZE MinimumSize() override { return minSize; }
  // Sizes that come before the controller exists are dropped; OnController reads the client area
  // itself.
  void OnResize(const RECT& client) override {
    if (controller) controller->put_Bounds(client);
  }
  void OnMove() override {
    if (controller) controller->NotifyParentWindowPositionChanged();
  }
  // Only a start still without a controller fails. If the runtime answers after that, its
  // callbacks find hwnd null and stop.
  void OnStartTimeout() override {
    if (!controller) Fail(Error("the WebView2 runtime did not start in time"));
  }
  void OnTaskbarButton() override {
    if (HWND h = hwnd) taskbar.Created(h);
  }
  void OnDestroy() override {
    // The web view goes with its window; later events find no page.
    if (controller) controller->Close();
    // Released from the view up to the environment that made it, after Close has ended the
    // control.
    view.reset();
    controller.reset();
    env.reset();
    taskbar.Release();
    hwnd = nullptr;
  }

  HRESULT OnEnvironment(HRESULT hr, ICoreWebView2Environment* created);
  HRESULT OnController(HRESULT hr, ICoreWebView2Controller* created);
  void Configure();
  void ServeRequest(ICoreWebView2WebResourceRequestedEventArgs* args);
};

// Failures go to Fail, not back to the runtime, hence S_OK throughout. Success with a null object
// is reported as E_POINTER, so that the message never shows a success code.
HRESULT WebView2Shell::Ui::OnEnvironment(HRESULT hr, ICoreWebView2Environment* created) {
  if (FAILED(hr) || created == nullptr) {
    Fail(Errorf("cannot start the WebView2 runtime: {}", HrText(FAILED(hr) ? hr : E_POINTER)));
    return S_OK;
  }
  env.assign(created);
  // The player may have closed the window while the runtime was starting.
  HWND h = hwnd;
  if (h == nullptr) return S_OK;
  auto done = MakeCallback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [this](HRESULT hr, ICoreWebView2Controller* c) { return OnController(hr, c); });
  hr = env->CreateCoreWebView2Controller(h, done.get());
  if (FAILED(hr)) Fail(Errorf("cannot create the web view: {}", HrText(hr)));
  return S_OK;
}

HRESULT WebView2Shell::Ui::OnController(HRESULT hr, ICoreWebView2Controller* created) {
  if (FAILED(hr) || created == nullptr) {
    Fail(Errorf("cannot create the web view: {}", HrText(FAILED(hr) ? hr : E_POINTER)));
    return S_OK;
  }
  HWND h = hwnd;
  if (h == nullptr) return S_OK;  // closed meanwhile
  controller.assign(created);
  hr = controller->get_CoreWebView2(view.put());
  if (FAILED(hr) || !view) {
    Fail(Errorf("cannot reach the web view: {}", HrText(FAILED(hr) ? hr : E_POINTER)));
    return S_OK;
  }
  Configure();
  RECT client{};
  ::GetClientRect(h, &client);
  // The frame got its size before there was a controller to pass it to, so the first bounds are
  // set by hand.
  controller->put_Bounds(client);
  controller->put_IsVisible(TRUE);
  // Set before the call, so that Run pairs Startup with Shutdown even if Startup itself asks to
  // quit. Events emitted before the page has loaded are not lost: the channel keeps the latest of
  // each name for it to fetch.
  started = true;
  bound->Startup(*this);
  return S_OK;
}

// Registers every handler before the page is opened, so that its first request is already served
// from here.
void WebView2Shell::Ui::Configure() {
#ifdef NDEBUG
  // The player's window is the page and nothing else: no browser menus, tools or shortcuts.
  ComRef<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view->get_Settings(settings.put())) && settings) {
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_AreDevToolsEnabled(FALSE);
    ComRef<ICoreWebView2Settings3> keys;
    // A runtime too old for this interface keeps its shortcuts; that is no reason to fail.
    if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3,
                                           reinterpret_cast<void**>(keys.put())))) {
      keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }
  }
#endif
  // Shared by all the registrations below and overwritten by each: no handler is removed singly,
  // they go with the view.
  EventRegistrationToken token{};
  // The start address ends in a slash, so the star covers every path of the origin but no longer
  // host name. Without a filter the event below would never be raised.
  std::wstring filter = Widen(WebViewStartUrl()) + L"*";
  view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  view->add_WebResourceRequested(
      MakeCallback<ICoreWebView2WebResourceRequestedEventHandler>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            ServeRequest(args);
            return S_OK;
          })
          .get(),
      &token);

  // The page never leaves its origin; anything else a click or a script tries is refused.
  view->add_NavigationStarting(
      MakeCallback<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            CoText uri;
            // An address that cannot be read is refused like a foreign one.
            if (FAILED(args->get_Uri(uri.put())) || !OnWebViewOrigin(Narrow(uri.get()))) {
              args->put_Cancel(TRUE);
            }
            return S_OK;
          })
          .get(),
      &token);
  // Handled without a window to show in: no window opens. Links leave through OpenURL, which
  // vets them.
  view->add_NewWindowRequested(
      MakeCallback<ICoreWebView2NewWindowRequestedEventHandler>(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            args->put_Handled(TRUE);
            return S_OK;
          })
          .get(),
      &token);

  view->add_WebMessageReceived(
      MakeCallback<ICoreWebView2WebMessageReceivedEventHandler>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            // Only the page itself speaks to the controller.
            CoText source;
            if (FAILED(args->get_Source(source.put())) || !OnWebViewOrigin(Narrow(source.get()))) {
              return S_OK;
            }
            CoText text;
            // Only strings are taken, since the channel parses the JSON text itself. A page that
            // posts an object gets no answer.
            if (SUCCEEDED(args->TryGetWebMessageAsString(text.put()))) {
              channel.OnPageMessage(Narrow(text.get()));
            }
            return S_OK;
          })
          .get(),
      &token);

  view->add_ProcessFailed(
      MakeCallback<ICoreWebView2ProcessFailedEventHandler>(
          IID_ICoreWebView2ProcessFailedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            args->get_ProcessFailedKind(&kind);
            if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
              Fail(Error("the WebView2 runtime ended unexpectedly"));
            } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
              // The page asks for its state afresh when it loads again.
              if (++pageRestarts > kPageRestarts) {
                // The count covers the whole run: ends one to three reload the page, the fourth
                // makes 4 > 3 and closes the window.
                Fail(Errorf("the page's process ended {} times", pageRestarts));
              } else if (view) {
                view->Reload();
              }
            }
            return S_OK;
          })
          .get(),
      &token);

  // The bridge exists before the page's own script runs; the page opens once it is in place.
  std::wstring script = Widen(BridgeScript({{"kind", "webview2"}}));
  // The script applies to documents created after it is registered, which is why the completion
  // handler navigates. It runs again in the document a reload makes, so that one has its bridge
  // too.
  HRESULT hr = view->AddScriptToExecuteOnDocumentCreated(
      script.c_str(),
      MakeCallback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
          [this](HRESULT hr, LPCWSTR) {
            if (FAILED(hr)) {
              Fail(Errorf("cannot add the bridge to the page: {}", HrText(hr)));
            } else if (view) {
              view->Navigate(Widen(WebViewStartUrl()).c_str());
            }
            return S_OK;
          })
          .get());
  if (FAILED(hr)) Fail(Errorf("cannot add the bridge to the page: {}", HrText(hr)));
}

void WebView2Shell::Ui::ServeRequest(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComRef<ICoreWebView2WebResourceRequest> request;
  // With no response set, the web view carries on with the request itself, and the reserved host
  // leads nowhere.
  if (FAILED(args->get_Request(request.put())) || !request || !env) return;
  CoText uri;
  CoText method;
  // A text that cannot be read stays empty, and an empty address is answered with 404.
  request->get_Uri(uri.put());
  request->get_Method(method.put());
  WebViewReply reply = ServeWebViewRequest(Narrow(method.get()), Narrow(uri.get()));
  ComRef<IStream> body;
  // HEAD, 404 and 405 replies have no bytes and pass a null stream. SHCreateMemStream copies what
  // it is given.
  if (!reply.Body.empty()) {
    *body.put() = ::SHCreateMemStream(reinterpret_cast<const BYTE*>(reply.Body.data()),
                                      static_cast<UINT>(reply.Body.size()));
  }
  ComRef<ICoreWebView2WebResourceResponse> response;
  if (SUCCEEDED(env->CreateWebResourceResponse(body.get(), reply.Status,
                                               Widen(reply.Reason).c_str(),
                                               Widen(reply.Headers).c_str(), response.put()))) {
    args->put_Response(response.get());
  }
}

WebView2Shell::WebView2Shell(WindowOptions options, StartEnvironment start, TaskbarPorts taskbar)
    : options_(std::move(options)),
      start_(start ? std::move(start) : StartEnvironment(StartInstalledRuntime)),
      ui_(std::make_shared<Ui>(std::move(taskbar))) {}

WebView2Shell::~WebView2Shell() = default;

// The web view keeps the page's storage here, so moving or deleting this folder forgets what the
// page saved.
std::wstring WebView2Shell::UserDataFolder() {
  Result<std::filesystem::path> self = platform::ExecutablePath();
  if (!self) return {};  // the runtime's own default, beside the executable
  return (self->parent_path() / kToolFolderName / "webview2").wstring();
}

// True means that the request was queued, not that the window came forward.
bool WebView2Shell::Present() {
  if (!ui_->open) return false;
  // The task's share keeps the state alive until it runs or is dropped. It reads hwnd only then,
  // as the window may be gone by that time.
  return ui_->queue.Post([ui = ui_] {
    if (HWND h = ui->hwnd) BringToFront(h);
  });
}

Status WebView2Shell::Run(Bound& bound) {
  // The exchange lets exactly one caller through, even when two threads arrive together.
  if (ui_->ran.exchange(true)) return Fail(Error("the window has already run"));
  // The web view's objects belong to a single-threaded apartment on the window's thread.
  HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // S_FALSE, for a thread already initialised, passes and is balanced by CoUninitialize below; a
  // failure leaves nothing to balance.
  if (FAILED(com)) return Fail(Errorf("cannot prepare the window's thread: {}", HrText(com)));
  Ui& ui = *ui_;
  ui.bound = &bound;
  ui.channel.Bind(bound);
  // Set before CreateFrame, because Windows asks for the size limits while the window is still
  // being made.
  ui.minSize = {options_.MinWidth, options_.MinHeight};

  Result<HWND> made = CreateFrame(options_, ui);
  if (!made) {
    ::CoUninitialize();
    return Fail(made.error());
  }
  ui.hwnd = *made;
  ui.open = true;
  CallPool pool(kCallThreads);
  ui.pool = &pool;

  auto done = MakeCallback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [&ui](HRESULT hr, ICoreWebView2Environment* env) { return ui.OnEnvironment(hr, env); });
  HRESULT hr = start_(UserDataFolder(), done.get());
  // The runtime holds its own reference for as long as it needs the handler.
  done.reset();
  if (FAILED(hr)) ui.Fail(Errorf("cannot start the WebView2 runtime: {}", HrText(hr)));

  RunMessageLoop();

  // First, so that Present refuses from other threads while the rest is taken down.
  ui.open = false;
  ui.hwnd = nullptr;
  ui.pool = nullptr;
  // The queue is still open here, so a call that ends meanwhile can post its answer, which Close
  // then drops.
  pool.Stop();
  // Answers and events still queued have no page to go to.
  ui.queue.Close();
  // Skipped when the start failed before Startup. The context still accepts calls, but with the
  // queue closed whatever Shutdown emits goes nowhere.
  if (ui.started) bound.Shutdown(ui);
  DestroyFrameClass();
  ::CoUninitialize();
  // Reported only after the whole teardown; a window the player closed returns success.
  if (ui.failure) return Fail(*ui.failure);
  return {};
}

}  // namespace tl::shell

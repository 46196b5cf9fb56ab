// A stub of every interface of the WebView2 runtime that the window reaches, each method
// answering E_NOTIMPL, for the scripted runtime (fake_runtime.hpp) to override the few the window
// calls. A COM interface never changes once published (newer SDKs add new interfaces instead), so
// these lists stay complete; they follow the order of the SDK's WebView2.h. IUnknown is left to
// the object that holds the stub; Answers names the interfaces the stub can stand for.
#pragma once

#include "shell/win32/webview2_sdk.hpp"

namespace tl::shell::test {

// Still abstract: QueryInterface, AddRef and Release remain pure virtual until
// ComObject<EnvironmentStub> supplies them. A fake derived from that overrides only what it needs,
// and the rest falls through to these failures.
class EnvironmentStub : public ICoreWebView2Environment {
 public:
  // Static, because ComObject calls it as Stub::Answers before it hands out a pointer.
  // IID_IUnknown is tested there and needs no entry here. Other interface ids, such as those of
  // later environment versions, end in E_NOINTERFACE with a null out pointer.
  static bool Answers(REFIID riid) { return IsEqualIID(riid, IID_ICoreWebView2Environment); }
  // ICoreWebView2Environment
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*) override {
    // The completion handler is neither kept nor called, so a caller learns of the failure from
    // the return value alone and must not wait for a callback.
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream*, int, LPCWSTR, LPCWSTR,
                                                      ICoreWebView2WebResourceResponse**) override {
    // The out pointer is left unwritten; the caller's variable keeps the value it had before the
    // call.
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR*) override { return E_NOTIMPL; }
  // Like the other add_ stubs below, this takes no reference on the handler and writes no token.
  // An override that keeps the handler for later has to AddRef it and release it when done.
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
      ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  // The token comes by value, and since the matching add_ issued none, there is nothing to look
  // up.
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
};

// As with the environment, the reference count comes from ComObject. The getters and setters share
// no state, so a fake that overrides a setter must store the value itself if a getter or a test is
// to see it.
class ControllerStub : public ICoreWebView2Controller {
 public:
  static bool Answers(REFIID riid) { return IsEqualIID(riid, IID_ICoreWebView2Controller); }
  // ICoreWebView2Controller
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL*) override { return E_NOTIMPL; }
  // BOOL is a Win32 int and not a C++ bool; an override declared with bool would not match this
  // signature.
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT*) override { return E_NOTIMPL; }
  // RECT is passed by value. An override must take it the same way, or the override keyword makes
  // the build fail.
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler*,
                                                  EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  // Does not forward to put_Bounds or put_ZoomFactor. A fake that overrides just those two sees
  // nothing of a caller that sets both values here.
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return E_NOTIMPL; }
  // This handler receives the request as event arguments, whereas MoveFocus above is a call in the
  // other direction; overriding one has no effect on the other.
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler*,
                                                   EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  // Gaining and losing focus use the same handler type but separate registrations, so a fake that
  // supports both needs a list or slot for each.
  HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler*,
                                         EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler*,
                                          EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) override { return E_NOTIMPL; }
  // Registration fails here whatever the accelerator key setting in SettingsStub says; the two are
  // not connected.
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(
      ICoreWebView2AcceleratorKeyPressedEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  // The HWND is not written, so a caller that ignores the result reads its own earlier value.
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return E_NOTIMPL; }
  // Closing is separate from lifetime: this releases nothing, and the object goes away when
  // ComObject::Release brings the count to 0.
  HRESULT STDMETHODCALLTYPE Close() override { return E_NOTIMPL; }
  // An override that hands out the view must AddRef it first, since by COM rules the caller owns a
  // reference and will release it. Without that the count reaches 0 too early.
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2**) override { return E_NOTIMPL; }
};

// The largest of the stubs, because the base web view interface carries navigation, scripts,
// messages and events together. Each add_ and remove_ pair is independent, so a fake can support
// one event and leave the others failing.
class WebViewStub : public ICoreWebView2 {
 public:
  // Code that queries for a later web view interface gets E_NOINTERFACE, the same answer as from a
  // runtime that lacks it.
  static bool Answers(REFIID riid) { return IsEqualIID(riid, IID_ICoreWebView2); }
  // ICoreWebView2
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings**) override { return E_NOTIMPL; }
  // For string getters such as this one, the caller frees the result with CoTaskMemFree. An
  // override must therefore allocate with CoTaskMemAlloc and not return a pointer into a
  // std::wstring.
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR*) override { return E_NOTIMPL; }
  // Nothing is loaded and no event follows. An override that should behave like a navigation has
  // to bring about the events itself.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { return E_NOTIMPL; }
  // The handler type is the one add_FrameNavigationStarting also takes, but the registrations are
  // distinct: this one is for the top-level document.
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler*,
                                                   EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler*,
                                               EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler*,
                                              EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler*,
                                               EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  // A failed Navigate never leads to this event here, so code that waits for completion needs a
  // fake that keeps the handler and invokes it.
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler*,
                                                    EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  // Navigations inside frames are reported here and not through add_NavigationStarting. A fake
  // that overrides only the latter says nothing about how frames are treated.
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
      ICoreWebView2NavigationStartingEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  // Shares its handler type with add_NavigationCompleted, so the same handler object can be
  // registered for both, each time with a token of its own.
  HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(
      ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler*,
                                                    EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  // With the registration refused, no handler can grant or deny a permission through this object.
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler*,
                                                    EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  // Registers for failures of the browser's processes; the arguments passed to the handler are
  // modelled by ProcessFailedArgsStub.
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler*,
                                              EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  // The script is not stored and the handler gets no id. In the real runtime the id arrives
  // through that handler and not through the return value, so an override has to invoke it, now or
  // later.
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*) override {
    return E_NOTIMPL;
  }
  // Takes the string id that the completion handler received, unlike the event removers, which
  // take a token.
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override {
    return E_NOTIMPL;
  }
  // Runs once in the current document, in contrast to AddScriptToExecuteOnDocumentCreated. The
  // result would come through the handler, which is not called here.
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR,
                                          ICoreWebView2ExecuteScriptCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                                           ICoreWebView2CapturePreviewCompletedHandler*) override {
    return E_NOTIMPL;
  }
  // Independent of Navigate: a fake that records navigations does not see a reload unless it
  // overrides this too.
  HRESULT STDMETHODCALLTYPE Reload() override { return E_NOTIMPL; }
  // The argument must be valid JSON text, while PostWebMessageAsString takes plain text. Neither
  // forwards to the other, so a fake that records posts through one misses those made through the
  // other.
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR) override { return E_NOTIMPL; }
  // Messages from the page to the host arrive here; the two Post methods above go the opposite
  // way.
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler*,
                                                   EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(
      LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32*) override { return E_NOTIMPL; }
  // The BOOL is not written, so FALSE must not be read into it; the HRESULT says that there is no
  // answer.
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoBack() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoForward() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE
  GetDevToolsProtocolEventReceiver(LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
  // The handler decides through its arguments whether the host deals with the new window; see
  // NewWindowRequestedArgsStub.
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler*,
                                                   EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler*,
                                                     EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE
  add_ContainsFullScreenElementChanged(ICoreWebView2ContainsFullScreenElementChangedEventHandler*,
                                       EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  remove_ContainsFullScreenElementChanged(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL*) override { return E_NOTIMPL; }
  // A handler alone is not enough with the real runtime: requests are reported only if they match
  // a filter from AddWebResourceRequestedFilter. A fake that serves requests therefore has to
  // accept both calls.
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler*,
                                                     EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  // The const on these by-value parameters is not part of the function's type, so an override may
  // leave it out and still match.
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(const LPCWSTR, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    return E_NOTIMPL;
  }
  // A filter is identified by the same URI pattern and context it was added with; there is no
  // token for it.
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
      const LPCWSTR, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler*,
                                                     EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
};

// Derives from the third settings version, which extends the second, which extends the first. That
// single chain lets one object and one pointer serve as all three.
class SettingsStub : public ICoreWebView2Settings3 {
 public:
  static bool Answers(REFIID riid) {
    // All three ids must be listed: ComObject returns the same pointer for each, which is right
    // because of the single inheritance. If one were left out, a query for that version would fail
    // although its methods are present.
    return IsEqualIID(riid, IID_ICoreWebView2Settings) ||
           IsEqualIID(riid, IID_ICoreWebView2Settings2) ||
           IsEqualIID(riid, IID_ICoreWebView2Settings3);
  }
  // ICoreWebView2Settings
  HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL*) override { return E_NOTIMPL; }
  // The value is dropped, so code that switches a setting off gets an error and not a silent
  // success.
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL*) override { return E_NOTIMPL; }
  // Leaves FakeRuntime::devTools alone, which starts as true; it takes an override to record what
  // the window asked for.
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL*) override { return E_NOTIMPL; }
  // Likewise separate from FakeRuntime::contextMenus. An override should compare the BOOL with
  // FALSE, as any nonzero value means true.
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL) override { return E_NOTIMPL; }
  // ICoreWebView2Settings2
  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR*) override { return E_NOTIMPL; }
  // Belongs to the second version, so a caller holding a plain ICoreWebView2Settings pointer has
  // to query for ICoreWebView2Settings2 first.
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR) override { return E_NOTIMPL; }
  // ICoreWebView2Settings3
  HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL*) override {
    return E_NOTIMPL;
  }
  // Reached through ICoreWebView2Settings3, since get_Settings hands out the base type. A caller
  // that gets E_NOINTERFACE from that query never arrives here.
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL) override {
    return E_NOTIMPL;
  }
};

// The argument object for one navigation event. The handler reads the address from it and writes
// its decision back, so the decision lives in this object and the sender reads it after the
// handler returns.
class NavigationStartingArgsStub : public ICoreWebView2NavigationStartingEventArgs {
 public:
  static bool Answers(REFIID riid) {
    return IsEqualIID(riid, IID_ICoreWebView2NavigationStartingEventArgs);
  }
  // ICoreWebView2NavigationStartingEventArgs
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) override {
    return E_NOTIMPL;
  }
  // Not linked to put_Cancel: an override that stores the decision needs its own field, starting
  // as not cancelled.
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL*) override { return E_NOTIMPL; }
  // The handler's way to refuse a navigation. FakeRuntime::Navigating reports such a refusal as
  // true.
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64*) override { return E_NOTIMPL; }
};

// Carries two separate answers, which FakeRuntime::NewWindow mirrors as handled and windowGiven:
// the handler can claim the request without supplying a web view.
class NewWindowRequestedArgsStub : public ICoreWebView2NewWindowRequestedEventArgs {
 public:
  static bool Answers(REFIID riid) {
    return IsEqualIID(riid, IID_ICoreWebView2NewWindowRequestedEventArgs);
  }
  // ICoreWebView2NewWindowRequestedEventArgs
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR*) override { return E_NOTIMPL; }
  // A fake that keeps the given web view beyond the call has to take a reference on it.
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2**) override { return E_NOTIMPL; }
  // In the real runtime, a request that is not marked as handled and has no window supplied opens
  // a window of the runtime's own.
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL*) override { return E_NOTIMPL; }
  // With no deferral to be had, a handler must make its decision before it returns.
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override {
    return E_NOTIMPL;
  }
};

// Gives the handler both the sender's address and the message, so a handler can check where a
// message came from before it acts on the text.
class WebMessageReceivedArgsStub : public ICoreWebView2WebMessageReceivedEventArgs {
 public:
  static bool Answers(REFIID riid) {
    return IsEqualIID(riid, IID_ICoreWebView2WebMessageReceivedEventArgs);
  }
  // ICoreWebView2WebMessageReceivedEventArgs
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR*) override { return E_NOTIMPL; }
  // The JSON form of a string keeps its quotes and escapes: the text hi comes as "hi" with quotes,
  // while TryGetWebMessageAsString gives hi.
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR*) override { return E_NOTIMPL; }
  // A handler has to check the result in any case, because the real runtime also fails this call
  // when the page posted something other than a string.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR*) override { return E_NOTIMPL; }
};

// Holds a single value, the kind of failure, which FakeRuntime::ProcessFailed takes as its
// parameter.
class ProcessFailedArgsStub : public ICoreWebView2ProcessFailedEventArgs {
 public:
  static bool Answers(REFIID riid) {
    return IsEqualIID(riid, IID_ICoreWebView2ProcessFailedEventArgs);
  }
  // ICoreWebView2ProcessFailedEventArgs
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND*) override {
    return E_NOTIMPL;
  }
};

// Joins the request and its answer: the handler reads the one through get_Request and leaves the
// other through put_Response, so a fake can inspect the response once the handler is done.
class WebResourceRequestedArgsStub : public ICoreWebView2WebResourceRequestedEventArgs {
 public:
  static bool Answers(REFIID riid) {
    return IsEqualIID(riid, IID_ICoreWebView2WebResourceRequestedEventArgs);
  }
  // ICoreWebView2WebResourceRequestedEventArgs
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse**) override {
    return E_NOTIMPL;
  }
  // An override must AddRef the response it stores, because the handler may release its own
  // reference right after this call. If nothing is put, the real runtime carries on with the
  // request itself.
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse*) override {
    return E_NOTIMPL;
  }
  // Refused here, so a response cannot be supplied after the handler has returned.
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT*) override {
    return E_NOTIMPL;
  }
};

// The read side of a resource request; FakeRuntime::Request supplies the method and address that
// such an object would report.
class WebResourceRequestStub : public ICoreWebView2WebResourceRequest {
 public:
  static bool Answers(REFIID riid) { return IsEqualIID(riid, IID_ICoreWebView2WebResourceRequest); }
  // ICoreWebView2WebResourceRequest
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR) override { return E_NOTIMPL; }
  // The returned text is the caller's to free, so an override has to make a fresh copy on each
  // call.
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return E_NOTIMPL; }
  // Success with a null stream and failure are different answers: a request without a body is the
  // former, this stub the latter.
  HRESULT STDMETHODCALLTYPE get_Content(IStream**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders**) override {
    return E_NOTIMPL;
  }
};

// The answer to a resource request, normally made by the environment's CreateWebResourceResponse
// with its content, status, reason and headers.
class WebResourceResponseStub : public ICoreWebView2WebResourceResponse {
 public:
  static bool Answers(REFIID riid) {
    return IsEqualIID(riid, IID_ICoreWebView2WebResourceResponse);
  }
  // ICoreWebView2WebResourceResponse
  HRESULT STDMETHODCALLTYPE get_Content(IStream**) override { return E_NOTIMPL; }
  // The stream is not kept. An override that stores it needs a reference of its own, and reading
  // it moves the stream's position for whoever reads next.
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int*) override { return E_NOTIMPL; }
  // Status and reason phrase are set separately, so changing the code to 404 does not change a
  // reason that was given earlier.
  HRESULT STDMETHODCALLTYPE put_StatusCode(int) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR) override { return E_NOTIMPL; }
};

}  // namespace tl::shell::test

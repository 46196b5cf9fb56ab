// The WebView2 window under Wine, where no runtime can be installed: the SDK's loader linked into
// the program finds none, a runtime that fails to start ends the window with an error instead of
// a hang, and the runtime's profile goes to the tool folder.
#include "shell/win32/webview2_shell.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/win32/text.hpp"
#include "shell/fake_bound.hpp"
#include "shell/http/browser_shell.hpp"
#include "shell/win32/webview2_sdk.hpp"
#include "webview2/fake_runtime.hpp"

namespace tl::shell {
namespace {

using test::NoWindows;

bool RuntimeInstalled() {
  // Frees the version text that the loader allocates, whatever the outcome.
  CoText version;
  return SUCCEEDED(GetAvailableCoreWebView2BrowserVersionString(nullptr, version.put()));
}

TEST(WebView2Shell, IsTheDefaultWindowOnWindows) {
  struct Case {
    const char* value;  // nullptr: unset
    bool webview;
    bool ok;
  };
  // Names match exactly, letter case included, so "WebView2" is refused while "webview2" is taken.
  const Case cases[] = {
      {nullptr, true, true},    {"", true, true},      {"webview2", true, true},
      {"browser", false, true}, {"gtk", false, false}, {"WebView2", false, false},
  };
  for (const Case& c : cases) {
    // On Windows an empty value removes the variable, so the unset and the empty row both run with
    // no variable at all.
    _putenv_s(kShellVariable, c.value == nullptr ? "" : c.value);
    auto w = NewWindow(WindowOptions{});
    ASSERT_EQ(w.has_value(), c.ok) << (c.value ? c.value : "(unset)");
    if (!c.ok) {
      // c.value cannot be null here, since the unset row expects success.
      EXPECT_EQ(w.error().message(), std::string("TAMBERLYN_SHELL=\"") + c.value +
                                         "\" names no window shell (webview2 or browser)");
      continue;
    }
    EXPECT_EQ(dynamic_cast<WebView2Shell*>(w->get()) != nullptr, c.webview);
    EXPECT_EQ(dynamic_cast<BrowserShell*>(w->get()) != nullptr, !c.webview);
  }
  // The environment belongs to the whole process, so the last case's value is removed for the
  // tests that follow.
  _putenv_s(kShellVariable, "");
}

TEST(WebView2Shell, TheSdksLoaderLinkedInFindsNoRuntimeHere) {
  if (RuntimeInstalled()) GTEST_SKIP() << "a WebView2 runtime is installed here";
  CoText version;
  EXPECT_EQ(GetAvailableCoreWebView2BrowserVersionString(nullptr, version.put()),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  bool called = false;
  auto done = MakeCallback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [&](HRESULT, ICoreWebView2Environment*) { return called = true, S_OK; });
  EXPECT_EQ(CreateCoreWebView2EnvironmentWithOptions(
                nullptr, WebView2Shell::UserDataFolder().c_str(), nullptr, done.get()),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // The loader reports a missing runtime through its return value alone, so a caller that waited
  // for the callback would wait forever.
  EXPECT_FALSE(called);
}

TEST(WebView2Shell, WithoutARuntimeTheWindowEndsWithAnError) {
  if (RuntimeInstalled()) GTEST_SKIP() << "a WebView2 runtime is installed here";
  test::FakeBound bound;
  WebView2Shell shell(WindowOptions{});
  Status st = shell.Run(bound);
  ASSERT_FALSE(st.has_value());
  // The controller was not started, so it must not be shut down either.
  EXPECT_EQ(bound.startups, 0);
  EXPECT_EQ(bound.shutdowns, 0);
  EXPECT_FALSE(shell.Present());
  EXPECT_FALSE(shell.Run(bound).has_value());  // never twice
  // The skip stands after the checks above because they hold for any failed start, with or without
  // windows.
  if (NoWindows(st)) GTEST_SKIP() << st.error().message();
  // 0x80070002 is ERROR_FILE_NOT_FOUND, code 2, wrapped as an HRESULT: the loader's own error from
  // the test above.
  EXPECT_TRUE(st.error().message().starts_with("cannot start the WebView2 runtime: 0x80070002"))
      << st.error().message();
}

// A runtime that accepts the start and then reports a failure from the window's message loop.
ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* pendingStart = nullptr;
std::wstring startedWith;

// A timer procedure is a plain function and can capture nothing, so it finds the handler through
// the global.
void CALLBACK FailPendingStart(HWND, UINT, UINT_PTR timer, DWORD) {
  ::KillTimer(nullptr, timer);
  pendingStart->Invoke(E_ACCESSDENIED, nullptr);
  // Gives back the reference taken when the start was accepted; the global is cleared first and so
  // never points to a released handler.
  std::exchange(pendingStart, nullptr)->Release();
}

TEST(WebView2Shell, ARuntimeThatFailsAfterStartingEndsTheWindowWithItsError) {
  test::FakeBound bound;
  // Accepts the start and keeps the handler beyond this call, hence the AddRef. A timer without a
  // window is delivered by the thread's message loop, so the failure arrives only once Run is
  // pumping messages, after S_OK was returned.
  WebView2Shell shell(WindowOptions{}, [](const std::wstring& folder, auto* done) -> long {
    startedWith = folder;
    done->AddRef();
    pendingStart = done;
    ::SetTimer(nullptr, 0, 10, FailPendingStart);
    return S_OK;
  });
  Status st = shell.Run(bound);
  ASSERT_FALSE(st.has_value());
  if (NoWindows(st)) GTEST_SKIP() << st.error().message();
  EXPECT_EQ(st.error().message(),
            "cannot start the WebView2 runtime: 0x80070005 " +
                platform::win32::SystemMessage(static_cast<DWORD>(E_ACCESSDENIED)));
  EXPECT_EQ(bound.startups, 0);
  // Null shows that the timer fired and the handler was released, so Run did wait for the late
  // result.
  EXPECT_EQ(pendingStart, nullptr);
  EXPECT_EQ(startedWith, WebView2Shell::UserDataFolder());
  EXPECT_TRUE(startedWith.ends_with(L"\\.tlpatch\\webview2"))
      << platform::win32::Narrow(startedWith);
}

}  // namespace
}  // namespace tl::shell

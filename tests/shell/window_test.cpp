// Choosing the shell, and the desktop window's failure without a display. Runs without one.
#include "shell/window.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/fake_bound.hpp"
#include "shell/http/browser_shell.hpp"
#include "support/testsupport.hpp"
#ifdef _WIN32
#include "shell/win32/webview2_shell.hpp"
#else
#include "shell/gtk/gtk_shell.hpp"
#endif

namespace tl::shell {
namespace {

#ifdef _WIN32
using NativeShell = WebView2Shell;
constexpr const char* kNativeName = "webview2";
#else
using NativeShell = GtkShell;
constexpr const char* kNativeName = "gtk";
#endif

TEST(Window, TheEnvironmentChoosesTheShell) {
  struct Case {
    const char* value;  // nullptr: unset
    bool browser;
    bool ok;
  };
  // Unset, empty and the platform's own name all give the native window; only the exact text
  // "browser" gives the other shell. Matching is case-sensitive, so "Browser" is an error rather
  // than a fallback.
  const Case cases[] = {
      {nullptr, false, true},  {"", false, true},         {kNativeName, false, true},
      {"browser", true, true}, {"Browser", false, false}, {"webview", false, false},
  };
  ::tl::test::ScopedEnv env;
  for (const Case& c : cases) {
    env.Set(kShellVariable, c.value ? std::optional<std::string>(c.value) : std::nullopt);
    auto w = NewWindow(WindowOptions{});
    // Must stop the test on a mismatch, because the lines below read either the error or the
    // window.
    ASSERT_EQ(w.has_value(), c.ok) << (c.value ? c.value : "(unset)");
    if (!c.ok) {
      // Joining c.value to a string needs a non-null pointer, so a failing row must always carry a
      // value.
      EXPECT_EQ(w.error().message(), std::string("TAMBERLYN_SHELL=\"") + c.value +
                                         "\" names no window shell (" + kNativeName +
                                         " or browser)");
      continue;
    }
    // Both casts are checked, so a row passes only if the window is the expected shell and not the
    // other one.
    EXPECT_EQ(dynamic_cast<BrowserShell*>(w->get()) != nullptr, c.browser);
    EXPECT_EQ(dynamic_cast<NativeShell*>(w->get()) != nullptr, !c.browser);
  }
}

#ifndef _WIN32

TEST(Window, WithoutADisplayTheWindowFailsBeforeTheController) {
  ::tl::test::ScopedEnv env;
  // Both variables go, since GTK can open a display through either X11 or Wayland.
  env.Unset("DISPLAY");
  env.Unset("WAYLAND_DISPLAY");
  test::FakeBound bound;
  GtkShell shell(WindowOptions{});
  Status st = shell.Run(bound);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)");
  // Zero shutdowns matter as much as zero startups: a controller that was never started must not
  // be told to stop.
  EXPECT_EQ(bound.startups, 0);
  EXPECT_EQ(bound.shutdowns, 0);
  EXPECT_FALSE(shell.Present());
}
#endif

}  // namespace
}  // namespace tl::shell

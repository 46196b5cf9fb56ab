// Choosing the shell, and the desktop window's failure without a display. Runs without one.
#include "shell/window.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/fake_bound.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/http/browser_shell.hpp"

namespace tl::shell {
namespace {

TEST(Window, TheEnvironmentChoosesTheShell) {
  struct Case {
    const char* value;  // nullptr: unset
    bool browser;
    bool ok;
  };
  const Case cases[] = {
      {nullptr, false, true},  {"", false, true},         {"gtk", false, true},
      {"browser", true, true}, {"Browser", false, false}, {"webview", false, false},
  };
  for (const Case& c : cases) {
    if (c.value == nullptr) {
      unsetenv(kShellVariable);
    } else {
      setenv(kShellVariable, c.value, 1);
    }
    auto w = NewWindow(WindowOptions{});
    ASSERT_EQ(w.has_value(), c.ok) << (c.value ? c.value : "(unset)");
    if (!c.ok) {
      EXPECT_EQ(w.error().message(), std::string("TAMBERLYN_SHELL=\"") + c.value +
                                         "\" names no window shell (gtk or browser)");
      continue;
    }
    EXPECT_EQ(dynamic_cast<BrowserShell*>(w->get()) != nullptr, c.browser);
    EXPECT_EQ(dynamic_cast<GtkShell*>(w->get()) != nullptr, !c.browser);
  }
  unsetenv(kShellVariable);
}

TEST(Window, WithoutADisplayTheWindowFailsBeforeTheController) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  test::FakeBound bound;
  GtkShell shell(WindowOptions{});
  Status st = shell.Run(bound);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)");
  EXPECT_EQ(bound.startups, 0);
  EXPECT_EQ(bound.shutdowns, 0);
  EXPECT_FALSE(shell.Present());
}

}  // namespace
}  // namespace tl::shell

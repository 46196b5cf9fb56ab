// What the process entry runs: a window shell that shows the page and binds the controller.
#pragma once

#include <memory>

#include "base/error.hpp"
#include "shell/shell.hpp"

namespace tl::shell {

class Window {
 public:
  virtual ~Window() = default;
  // Main thread only. Shows the page with bound as its one bound object, calls bound.Startup
  // once the window exists and bound.Shutdown after it has closed, and returns when it closed
  // (the close button, SIGTERM or SIGINT, or Quit of the window context). An error when the
  // window cannot be created; nothing of the bound object has run then.
  [[nodiscard]] virtual Status Run(Bound& bound) = 0;
  // Any thread, at any time (the single-instance channel calls it when a second launcher
  // starts). Asks for the window to be brought to the front and answers whether there is a
  // window that will be; it does not wait for the UI thread.
  virtual bool Present() = 0;
};

// The environment variable that picks the shell: "browser" for the loopback browser shell,
// unset, empty or "gtk" for the desktop window ("webview2" on Windows).
inline constexpr const char* kShellVariable = "TAMBERLYN_SHELL";

// The shell that kShellVariable names; an error for a name it does not know.
[[nodiscard]] Result<std::unique_ptr<Window>> NewWindow(const WindowOptions& options);

}  // namespace tl::shell

#include "shell/window.hpp"

#include "base/quote.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/http/browser_shell.hpp"

namespace tl::shell {

Result<std::unique_ptr<Window>> NewWindow(const WindowOptions& options) {
  std::string kind = platform::GetEnv(kShellVariable);
  if (kind.empty() || kind == "gtk") return std::make_unique<GtkShell>(options);
  if (kind == "browser") {
    WindowOptions o = options;
    // The launcher lives in its install folder.
    if (auto exe = platform::ExecutablePath(); exe && o.storageKey.empty()) {
      o.storageKey = exe->parent_path().string();
    }
    return std::make_unique<BrowserShell>(o);
  }
  return Fail(Errorf("{}={} names no window shell (gtk or browser)", kShellVariable, Quote(kind)));
}

}  // namespace tl::shell

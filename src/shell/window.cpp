#include "shell/window.hpp"

#include "base/quote.hpp"
#include "platform/env.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/http/browser_shell.hpp"

namespace tl::shell {

Result<std::unique_ptr<Window>> NewWindow(const WindowOptions& options) {
  std::string kind = platform::GetEnv(kShellVariable);
  if (kind.empty() || kind == "gtk") return std::make_unique<GtkShell>(options);
  if (kind == "browser") return std::make_unique<BrowserShell>(options);
  return Fail(Errorf("{}={} names no window shell (gtk or browser)", kShellVariable, Quote(kind)));
}

}  // namespace tl::shell

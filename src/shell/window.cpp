#include "shell/window.hpp"

#include "base/quote.hpp"
#include "platform/env.hpp"
#include "shell/http/browser_shell.hpp"
#ifdef _WIN32
#include "shell/win32/webview2_shell.hpp"
#else
#include "shell/gtk/gtk_shell.hpp"
#endif

namespace tl::shell {

Result<std::unique_ptr<Window>> NewWindow(const WindowOptions& options) {
  std::string kind = platform::GetEnv(kShellVariable);
#ifdef _WIN32
  if (kind.empty() || kind == "webview2") return std::make_unique<WebView2Shell>(options);
  if (kind == "browser") return std::make_unique<BrowserShell>(options);
  return Fail(
      Errorf("{}={} names no window shell (webview2 or browser)", kShellVariable, Quote(kind)));
#else
  if (kind.empty() || kind == "gtk") return std::make_unique<GtkShell>(options);
  if (kind == "browser") return std::make_unique<BrowserShell>(options);
  return Fail(Errorf("{}={} names no window shell (gtk or browser)", kShellVariable, Quote(kind)));
#endif
}

}  // namespace tl::shell

#include "shell/window.hpp"

#include "base/quote.hpp"
#include "base/utf8.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "shell/http/browser_shell.hpp"
#ifdef _WIN32
#include "shell/win32/webview2_shell.hpp"
#elif TL_GTK_WINDOW
#include "shell/gtk/gtk_shell.hpp"
#endif

namespace tl::shell {
namespace {

// The browser shell keeps its port, and so the page's stored language, per install folder; the
// launcher lives in its install folder.
std::unique_ptr<Window> newBrowserShell(const WindowOptions& options) {
  WindowOptions o = options;
  if (auto exe = platform::ExecutablePath(); exe && o.StorageKey.empty()) {
    o.StorageKey = PathToUtf8(exe->parent_path());
  }
  return std::make_unique<BrowserShell>(o);
}

}  // namespace

Result<std::unique_ptr<Window>> NewWindow(const WindowOptions& options) {
  std::string kind = platform::GetEnv(kShellVariable);
#ifdef _WIN32
  if (kind.empty() || kind == "webview2") return std::make_unique<WebView2Shell>(options);
  if (kind == "browser") return newBrowserShell(options);
  return Fail(
      Errorf("{}={} names no window shell (webview2 or browser)", kShellVariable, Quote(kind)));
#elif TL_GTK_WINDOW
  if (kind.empty() || kind == "gtk") return std::make_unique<GtkShell>(options);
  if (kind == "browser") return newBrowserShell(options);
  return Fail(Errorf("{}={} names no window shell (gtk or browser)", kShellVariable, Quote(kind)));
#else
  // Built without the desktop window: only an explicit choice of the browser shell is taken, so
  // that a launcher started as the player's would not silently open in a browser.
  if (kind == "browser") return newBrowserShell(options);
  return Fail(Errorf("{}={} names no window shell (browser)", kShellVariable, Quote(kind)));
#endif
}

}  // namespace tl::shell

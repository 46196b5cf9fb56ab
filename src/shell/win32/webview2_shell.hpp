// The desktop window on Windows: a Win32 window hosting a WebView2 web view that shows the
// embedded page on kWebViewOrigin (page_origin.hpp), served from memory.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/win32/taskbar_button.hpp"
#include "shell/window.hpp"

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;

namespace tl::shell {

class WebView2Shell final : public Window {
 public:
  // Starts the runtime's environment with its user-data folder and hands it to done; an HRESULT.
  // The default is the SDK's loader, which finds the installed runtime; tests give a scripted
  // fake.
  using StartEnvironment =
      std::function<long(const std::wstring& userDataFolder,
                         ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done)>;

  // taskbar: how the window's taskbar button is drawn; the system's when empty.
  explicit WebView2Shell(WindowOptions options, StartEnvironment start = {},
                         TaskbarPorts taskbar = {});
  ~WebView2Shell() override;

  // Runs at most once per object. The controller's Startup runs once the web view exists; a
  // runtime that cannot start, or ends while the window is open, makes Run return an error.
  [[nodiscard]] Status Run(Bound& bound) override;
  bool Present() override;

  // The runtime keeps its profile in the tool folder beside the executable, so that deleting
  // the install folder removes it too.
  static std::wstring UserDataFolder();

  struct Ui;

 private:
  WindowOptions options_;
  StartEnvironment start_;
  // Outlives Run: the controller may keep the context and emit after the window closed.
  std::shared_ptr<Ui> ui_;
};

}  // namespace tl::shell

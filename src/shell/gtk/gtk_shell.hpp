// The desktop window on Linux: a GTK 3 window hosting a WebKitGTK web view that shows the
// embedded page from the custom URI scheme "tamberlyn".
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/window.hpp"

namespace tl::shell {

class GtkShell final : public Window {
 public:
  explicit GtkShell(WindowOptions options);
  ~GtkShell() override;

  // Runs at most once per object.
  [[nodiscard]] Status Run(Bound& bound) override;
  bool Present() override;

  // For tests: script runs in the page after the bridge and may post text to the message
  // handler "tlprobe"; onReport receives it on the main thread. Set before Run.
  void SetTestProbe(std::string script, std::function<void(const std::string&)> onReport);

  struct Ui;

 private:
  WindowOptions options_;
  std::string probeScript_;
  std::function<void(const std::string&)> onProbe_;
  // Outlives Run: the controller may keep the context and emit after the window closed.
  std::shared_ptr<Ui> ui_;
};

}  // namespace tl::shell

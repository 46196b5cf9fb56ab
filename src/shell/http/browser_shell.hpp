// The page in an ordinary browser, for development and end-to-end tests: the embedded page and
// the bridge served on 127.0.0.1 on a free port, calls as POST requests, events as a
// server-sent-event stream. See request_gate.hpp for who may connect.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/window.hpp"

namespace tl::shell {

// The ports tried first, in order, for a storage key (WindowOptions); none for an empty one.
std::vector<int> StablePorts(std::string_view storageKey);

class BrowserShell final : public Window {
 public:
  // announce receives the page's address, token included, once the server listens; without
  // one it is printed to standard output (never to the log: the token is the only key).
  explicit BrowserShell(WindowOptions options,
                        std::function<void(const std::string& url)> announce = {});
  ~BrowserShell() override;

  // Serves until Quit of the window context, SIGTERM or SIGINT.
  [[nodiscard]] Status Run(Bound& bound) override;
  // The page lives in a browser window this process does not own.
  bool Present() override { return false; }

 private:
  struct Context;
  WindowOptions options_;
  std::function<void(const std::string&)> announce_;
  // Outlives Run: the controller may keep the context and emit after the window closed.
  std::shared_ptr<Context> ctx_;
};

}  // namespace tl::shell

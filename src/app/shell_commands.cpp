// Folders shown in the file manager and vetted links opened in the player's browser.
#include "app/app.hpp"
#include "app/exec.hpp"
#include "app/external_url.hpp"
#include "base/install_names.hpp"
#include "base/quote.hpp"

namespace tl::app {

// The folder is created first so that one not made yet can still be shown. A failed creation is
// not reported itself; only showFolder's result is logged.
void App::openPath(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  if (auto st = showFolder(folder); !st) {
    logf("shell: cannot open {}: {}", QuotePath(folder), st.error());
  }
}

void App::OpenLogsFolder() {
  openPath(std::filesystem::path(installDir_) / kLogFolderName);
}

void App::OpenInstallFolder() {
  openPath(installDir_);
}

// A refused link returns the check's error to the caller. An accepted one returns success even
// when ctx_ is null, in which case nothing is opened.
Status App::OpenURL(const std::string& url) {
  if (auto st = checkExternalURL(url); !st) {
    logf("shell: refused to open {}: {}", Quote(url), st.error());
    return st;
  }
  if (auto* c = ctx_.load()) c->OpenURL(url);
  return {};
}

}  // namespace tl::app

/*
 * Forwards each request to the platform layer and returns its status unchanged; a folder path is
 * first turned into UTF-8, which the system opener takes.
 */
#include "app/exec.hpp"

#include "base/utf8.hpp"
#include "platform/detached.hpp"

namespace tl::app {

Status execStart(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::filesystem::path& workdir) {
  return platform::StartDetached(program, args, workdir);
}

Status showFolder(const std::filesystem::path& folder) {
  return platform::OpenWithSystem(PathToUtf8(folder));
}

Status openBrowser(const std::string& url) {
  return platform::OpenWithSystem(url);
}

}  // namespace tl::app

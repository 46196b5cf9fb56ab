// Starting programs that the launcher does not wait for: the file manager, the browser, and a
// restarted launcher after a self-update.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tl::platform {

// Starts program with args (each one argument, never through a shell) in workdir (the current
// folder when empty), inheriting the environment, and returns once it runs. The child is not a
// child of ours for long: nothing has to wait for it.
[[nodiscard]] Status StartDetached(const std::filesystem::path& program,
                                   const std::vector<std::string>& args,
                                   const std::filesystem::path& workdir = {});

// The system's handler for folders and for web addresses (explorer and the URL protocol handler
// on Windows, xdg-open elsewhere), given the target as its one argument.
[[nodiscard]] Status OpenWithSystem(const std::string& target);

}  // namespace tl::platform

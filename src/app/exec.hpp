// Programs the launcher starts and leaves running.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tl::app {

// Starts program with args, hidden from view where the system has consoles, without waiting.
[[nodiscard]] Status execStart(const std::filesystem::path& program,
                               const std::vector<std::string>& args,
                               const std::filesystem::path& workdir = {});
// Shows a folder in the system's file manager.
[[nodiscard]] Status showFolder(const std::filesystem::path& folder);
// Hands an address to the system's URL handler (the default browser).
[[nodiscard]] Status openBrowser(const std::string& url);

}  // namespace tl::app

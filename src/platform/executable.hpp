// Marking a file as a program that the system may start.
#pragma once

#include <filesystem>

#include "base/error.hpp"

namespace tl::platform {

// Lets every class of user that may read path also execute it; a file that already may be
// executed is left untouched. Where the system keeps no such permission, it does nothing.
[[nodiscard]] Status MakeExecutable(const std::filesystem::path& path);

}  // namespace tl::platform

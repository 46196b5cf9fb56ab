// Marking a file as a program that the system may start.
#pragma once

#include <filesystem>

#include "base/error.hpp"

namespace tl::platform {

// Lets every class of user that may read path also execute it; a file that already may be
// executed is left untouched. Where the system keeps no such permission, it does nothing.
[[nodiscard]] Status MakeExecutable(const std::filesystem::path& path);

// Whether a running program's file may be replaced by a rename over it (its process keeps the
// old contents). Where it may not (Windows), the file can only be renamed away first.
bool CanReplaceRunningExecutable();

}  // namespace tl::platform

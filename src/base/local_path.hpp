// Manifest paths ("a/b.pck", always with "/") as paths of the system the launcher runs on.
#pragma once

#include <filesystem>
#include <string_view>

namespace tl {

// A manifest path ("a/b.pck") as a path of this system (backslashes on Windows).
std::filesystem::path LocalPath(const std::filesystem::path& root, std::string_view slashPath);

}  // namespace tl

// C stdio streams opened by path in the system's own encoding: through the UTF-16 name on
// Windows (never the ANSI code page), through the byte name elsewhere.
#pragma once

#include <cstdio>
#include <filesystem>

namespace tl::platform {

// std::fopen for a path; mode is fopen's ("rb", "wb", "ab", ...). nullptr with errno set when the
// file cannot be opened.
std::FILE* OpenStdio(const std::filesystem::path& path, const char* mode);

}  // namespace tl::platform

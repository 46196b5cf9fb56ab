// Whole-file reads and the one atomic replace every "never half written" file goes through.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tl {

// Writes data to a sibling named path + ".tmp", flushes it to stable storage and renames it over
// path. On failure the temporary file is removed and the target is untouched.
Status WriteFileAtomic(const std::filesystem::path& path, std::string_view data);

Result<std::string> ReadFile(const std::filesystem::path& path);

// A manifest path ("a/b.pck") as a path of this system (backslashes on Windows).
std::filesystem::path LocalPath(const std::filesystem::path& root, std::string_view slashPath);

// An error from a std::error_code in the system's words ("open x: No such file or directory").
Error SysError(std::string_view op, const std::filesystem::path& path, std::error_code ec);
inline Error SysErrorOf(std::string_view op, const std::filesystem::path& path, int errnum) {
  return SysError(op, path, std::error_code(errnum, std::generic_category()));
}

}  // namespace tl

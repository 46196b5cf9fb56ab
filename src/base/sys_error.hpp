// Errors from the system's own error codes, worded as the system words them.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/error.hpp"

namespace tl {

// An error from a std::error_code in the system's words ("open x: No such file or directory").
Error SysError(std::string_view op, const std::filesystem::path& path, std::error_code ec);
inline Error SysErrorOf(std::string_view op, const std::filesystem::path& path, int errnum) {
  return SysError(op, path, std::error_code(errnum, std::generic_category()));
}

}  // namespace tl

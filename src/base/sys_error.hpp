// Errors from the system's own error codes, worded as the system words them.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/error.hpp"

namespace tl {

// Wrapped by every system error that says the volume has no room left for the caller (no space,
// or the user's quota used up): a full disk is told apart from a folder that refuses writes, and
// from a failure worth retrying.
inline const Error ErrDiskFull = Error::Sentinel("the disk is full");

// Whether a system error code means ErrDiskFull.
bool IsDiskFullCode(std::error_code ec);

// An error from a std::error_code in the system's words ("open x: No such file or directory").
Error SysError(std::string_view op, const std::filesystem::path& path, std::error_code ec);
inline Error SysErrorOf(std::string_view op, const std::filesystem::path& path, int errnum) {
  return SysError(op, path, std::error_code(errnum, std::generic_category()));
}

}  // namespace tl

// The POSIX layer's errors of file operations, wrapping the sentinels of fsops.hpp that callers
// branch on, and its side of the held-file test seam.
#pragma once

#include <filesystem>

#include "base/error.hpp"

namespace tl::platform::posix {

// "op path: message" for errno err, wrapping ErrNotExist for ENOENT and ENOTDIR and ErrInUse
// for EBUSY and ETXTBSY.
Error fileError(const char* op, const std::filesystem::path& path, int err);
// The same for a message already worded (a rename names both its ends).
Error fileError(std::string message, int err);

// Whether the test seam of fsops.hpp holds path.
bool heldForTesting(const std::filesystem::path& path);

}  // namespace tl::platform::posix

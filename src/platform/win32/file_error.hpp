// The Win32 layer's errors of file operations, wrapping the sentinels of fsops.hpp that callers
// branch on, and its side of the held-file test seam.
#pragma once

#include "platform/win32/text.hpp"

namespace tl::platform::win32 {

// "op path: message" for the Win32 error code, wrapping ErrNotExist for a missing file or folder,
// ErrInUse for a sharing or lock violation and ErrAccessDenied for "access is denied".
Error FileError(std::string_view op, const std::filesystem::path& path, DWORD code);
// The same for a message already worded (a rename names both its ends).
Error FileError(std::string message, DWORD code);

// Whether the test seam of fsops.hpp holds path.
bool HeldForTesting(const std::filesystem::path& path);

}  // namespace tl::platform::win32

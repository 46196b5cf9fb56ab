// Opening a file for writing without ever writing through a link, a second name or a device.
#pragma once

#include <filesystem>

#include "base/error.hpp"
#include "platform/win32/text.hpp"

namespace tl::platform::win32 {

// Opens (OPEN_ALWAYS) path with the given access and sharing. A link, a file with more than one
// name, or anything that is not a file on disk is removed and the open tried once more; what
// still is not a plain file then (a racing replacement) is refused. Nothing is truncated here: a
// caller that wants an empty file empties it through the handle, so that a file another process
// holds (a sharing violation, answered wrapping ErrFileHeld of file.hpp) is never touched.
Result<Handle> OpenPlainFile(const std::filesystem::path& path, DWORD access, DWORD share);

// Empties the open file.
Status Truncate(HANDLE h, const std::filesystem::path& path);

}  // namespace tl::platform::win32

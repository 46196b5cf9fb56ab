// The Win32 layer's shared test for a link (a name-surrogate reparse point), for the openers that
// must never write through one.
#pragma once

#include <filesystem>

#include "platform/links.hpp"
#include "platform/win32/text.hpp"

namespace tl::platform::win32 {

// Whether the open handle is itself a link; the handle must have been opened with
// FILE_FLAG_OPEN_REPARSE_POINT for the answer to be about the name rather than its target.
bool IsLinkHandle(HANDLE h);

}  // namespace tl::platform::win32

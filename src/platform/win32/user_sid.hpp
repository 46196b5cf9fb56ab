// The account the launcher runs as, for the objects and files only it may use.
#pragma once

#include <vector>

#include "platform/win32/text.hpp"

namespace tl::platform::win32 {

// The calling user's SID, copied out of the process token; false with the system's error left
// for GetLastError.
bool CurrentUserSid(std::vector<BYTE>& out);

}  // namespace tl::platform::win32

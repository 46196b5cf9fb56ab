// The installed web-view runtime that the window shell needs.
#pragma once

#include <string>
#include <vector>

namespace tl::platform {

// Versions of the runtime found in the places the system records it, most authoritative first;
// entries may be empty or placeholders, which the caller filters. On Windows the runtime is
// WebView2 and the places are its installer's registry records (machine-wide, then per user). On
// Linux it is WebKitGTK 4.1: first the library already loaded into this process (the window shell
// links it), asked for its own version; then the system's package database, read without loading
// the library, which is what a process that does not link it (tests, tools) sees.
std::vector<std::string> WebEngineVersions();

}  // namespace tl::platform

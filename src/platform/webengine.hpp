// The installed web-view runtime that the window shell needs.
#pragma once

#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace tl::platform {

// Versions of the runtime found in the places the system records it, most authoritative first;
// entries may be empty or placeholders, which the caller filters. Here the runtime is WebKitGTK
// 4.1: first the library already loaded into this process (the window shell links it), asked
// for its own version; then the system's package database, read without loading the library,
// which is what a process that does not link it (tests, tools) sees.
std::vector<std::string> WebEngineVersions();

// The upstream version ("2.50.6" of "1:2.50.6-1~deb12u2") of the installed package named package
// in a package status database in the Debian format; empty when it is absent or not installed.
std::string InstalledPackageVersion(std::istream& status, std::string_view package);

}  // namespace tl::platform

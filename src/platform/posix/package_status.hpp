// Reading the Debian package status database, where the web engine's version is recorded.
#pragma once

#include <istream>
#include <string>
#include <string_view>

namespace tl::platform {

// The upstream version ("2.50.6" of "1:2.50.6-1~deb12u2") of the installed package named package
// in a package status database in the Debian format; empty when it is absent or not installed.
std::string InstalledPackageVersion(std::istream& status, std::string_view package);

}  // namespace tl::platform

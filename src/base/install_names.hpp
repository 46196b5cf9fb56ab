// The launcher's own names in the install folder: its tool folder (lock, state, journal,
// downloads in progress, the window's data), its log folder and its executable. Every part that
// builds a path into them, and the manifest check that keeps game files out of them, spell them
// from here so they cannot drift apart.
#pragma once

#include <string_view>

namespace tl {

inline constexpr std::string_view kToolFolderName = ".tlpatch";
inline constexpr std::string_view kLogFolderName = "logs";
inline constexpr std::string_view kLauncherExeName = "TamberlynPatcher.exe";

}  // namespace tl

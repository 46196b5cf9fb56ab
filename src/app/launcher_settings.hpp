// The launcher's own settings, kept apart from the game's configuration files in the tool folder
// (.tlpatch/launcher.json): what the player chose for the launcher itself, read once at start and
// written whole, atomically, on every change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace tl::app {

struct LauncherSettings {
  // The download speed limit in bytes per second; 0: none.
  int64_t DownloadLimit = 0;

  bool operator==(const LauncherSettings&) const = default;
};

// The file's place in an install folder.
std::filesystem::path LauncherSettingsPath(const std::filesystem::path& installDir);

// The settings kept in the install folder. No file gives the defaults; a file that cannot be read
// or holds anything but such settings (not JSON, a value of the wrong type or range, larger than a
// settings file can be) gives the defaults as well, and problem says why, for the log.
LauncherSettings LoadLauncherSettings(const std::filesystem::path& installDir,
                                      std::string& problem);

// Replaces the file with s; the file stays as it was on failure.
[[nodiscard]] Status SaveLauncherSettings(const std::filesystem::path& installDir,
                                          const LauncherSettings& s);

}  // namespace tl::app

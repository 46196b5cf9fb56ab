// Replacing the launcher's own executable with a newer release, and clearing away what an
// earlier replacement left behind.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace tl::selfupdate {

// Attempts and pause of CleanOld for one leftover file that cannot be deleted yet (the replaced
// launcher may still be closing and hold it open).
inline constexpr int kCleanAttempts = 10;
inline constexpr std::chrono::milliseconds kCleanPause{300};

// Deletes the leftover launcher files beside selfPath: files whose name, compared without
// regard to letter case, begins with selfPath's file name and ends with ".old". Answers how many
// it deleted; a folder it cannot list counts as none. Logs nothing; the caller logs the count.
int CleanOld(const std::filesystem::path& selfPath);

// Puts the staged executable in place of the running one by renaming: the running file moves
// aside to target + ".old" (or a time-stamped ".old" name when that one cannot be cleared), the
// staged file takes its place, and on failure the old one is moved back.
[[nodiscard]] Status Swap(const std::filesystem::path& target, const std::filesystem::path& staged);

// Whether two paths name the same volume: the drive letter with its colon, or the host and share
// of a network path, compared ignoring letter case; empty for a path with neither.
bool sameVolume(std::string_view a, std::string_view b);

}  // namespace tl::selfupdate

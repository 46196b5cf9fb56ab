// Replacing the launcher's own executable with a newer release, and clearing away what an
// earlier replacement left behind.
#pragma once

#include <chrono>
#include <filesystem>

namespace tl::selfupdate {

// Attempts and pause of CleanOld for one leftover file that cannot be deleted yet (the replaced
// launcher may still be closing and hold it open).
inline constexpr int kCleanAttempts = 10;
inline constexpr std::chrono::milliseconds kCleanPause{300};

// Deletes the leftover launcher files beside selfPath: files whose name, compared without
// regard to letter case, begins with selfPath's file name and ends with ".old". Answers how many
// it deleted; a folder it cannot list counts as none. Logs nothing; the caller logs the count.
int CleanOld(const std::filesystem::path& selfPath);

}  // namespace tl::selfupdate

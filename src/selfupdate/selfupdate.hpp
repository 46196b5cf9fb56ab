// Replacing the launcher's own executable with a newer release, proving that the new one starts
// before it counts as installed, and clearing away what an earlier replacement left behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/child.hpp"

namespace tl::selfupdate {

// Attempts and pause of CleanOld for one leftover file that cannot be deleted yet (the replaced
// launcher may still be closing and hold it open).
inline constexpr int kCleanAttempts = 10;
inline constexpr std::chrono::milliseconds kCleanPause{300};

// How long a launcher just installed has to report that it runs (lock taken, window or shell
// open) before the one it replaced is put back. Generous: a slow disk, a first start of the web
// engine or an antivirus scan of the new file all delay a good launcher.
inline constexpr std::chrono::seconds kStartProofWait{60};

// Deletes the leftover launcher files beside selfPath: files whose name, compared without
// regard to letter case, begins with selfPath's file name and ends with ".old". Answers how many
// it deleted; a folder it cannot list counts as none. Logs nothing; the caller logs the count.
int CleanOld(const std::filesystem::path& selfPath);

// Puts the staged executable in place of the running one and answers where the running one now
// is: target + ".old" (or a time-stamped ".old" name when that one cannot be cleared). Where the
// system lets a running program's file be replaced, the old file gets its second name first and
// the new one replaces it in one step, so no moment passes without a launcher at target; elsewhere
// two renames follow each other at once. On failure the old one is moved back.
[[nodiscard]] Result<std::filesystem::path> Swap(const std::filesystem::path& target,
                                                 const std::filesystem::path& staged);

// Puts the launcher set aside by Swap back at target, replacing whatever stands there, in one
// step. The program at target must have ended.
[[nodiscard]] Status Restore(const std::filesystem::path& target,
                             const std::filesystem::path& aside);

// Whether two paths name the same volume: the drive letter with its colon, or the host and share
// of a network path, compared ignoring letter case; empty for a path with neither.
bool sameVolume(std::string_view a, std::string_view b);

// ".tlpatch/launcher_started.json": written by a launcher that a self-update started, once it
// holds the folder and shows its page; {"pid":..,"version":".."}.
std::filesystem::path StartedMarkerPath(const std::filesystem::path& installDir);
[[nodiscard]] Status ReportStarted(const std::filesystem::path& installDir, int64_t pid,
                                   std::string_view version);
// Whether the marker is there and names process pid (a marker of an earlier run names another).
bool reportedBy(const std::filesystem::path& installDir, int64_t pid);

// ".tlpatch/launcher_refused.json": the launcher release that was installed once and did not
// start, {"sha256":"..","version":".."}. RefusedHash answers its hash, empty when there is none
// or it cannot be read.
std::filesystem::path RefusedPath(const std::filesystem::path& installDir);
std::string RefusedHash(const std::filesystem::path& installDir);
[[nodiscard]] Status Refuse(const std::filesystem::path& installDir, std::string_view sha256,
                            std::string_view version);
void ForgetRefused(const std::filesystem::path& installDir);

// How a launcher started by StartAndAwait fared.
struct StartProof {
  bool Started = false;                     // it reported within the time allowed
  std::optional<platform::ChildExit> Exit;  // it ended without reporting
  bool TimedOut = false;                    // it neither reported nor ended; it was stopped
};

// Starts exe with args in installDir and waits, at most `wait`, until it writes the start marker
// with its process id or ends. One that does neither in time is stopped and waited for, so that
// its file may be replaced afterwards. Errors: it could not be started at all.
[[nodiscard]] Result<StartProof> StartAndAwait(const std::filesystem::path& exe,
                                               const std::vector<std::string>& args,
                                               const std::filesystem::path& installDir,
                                               std::chrono::milliseconds wait);

}  // namespace tl::selfupdate

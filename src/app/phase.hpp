// The phases the snapshot names, each a key of the page's catalogue: the page shows its texts and
// buttons by these exact words, so they are written once.
#pragma once

#include <string_view>

namespace tl::app {

inline constexpr std::string_view kPhaseStarting = "starting";
inline constexpr std::string_view kPhaseChecking = "checking";
inline constexpr std::string_view kPhaseOffline = "offline";
inline constexpr std::string_view kPhaseUntrusted = "untrusted";
inline constexpr std::string_view kPhaseBlocked = "blocked";
inline constexpr std::string_view kPhaseNotWritable = "not_writable";
inline constexpr std::string_view kPhaseNoSpace = "no_space";
inline constexpr std::string_view kPhaseSelfUpdating = "self_updating";
inline constexpr std::string_view kPhaseUpdate = "update";
inline constexpr std::string_view kPhaseDownloading = "downloading";
inline constexpr std::string_view kPhaseInstalling = "installing";
inline constexpr std::string_view kPhaseMaintenance = "maintenance";
inline constexpr std::string_view kPhaseVersionOld = "version_old";
inline constexpr std::string_view kPhaseReady = "ready";
inline constexpr std::string_view kPhaseNeedsRepair = "needs_repair";
inline constexpr std::string_view kPhasePlaying = "playing";
inline constexpr std::string_view kPhaseGameCrashed = "game_crashed";
inline constexpr std::string_view kPhaseFailed = "failed";

}  // namespace tl::app

// What happens around a swap: rolling an interrupted one back at start-up, clearing the download
// folder after a successful run, and pruning old backups.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "patch/plan.hpp"

namespace tl::patch {

struct RecoveryReport {
  int Restored = 0;  // files moved back, also when Outcome is an error
  Status Outcome;
};

// Moves back every file an interrupted swap had moved aside, then deletes the journal. Runs
// before anything reads the state. The state's records of the files the swap touched are
// dropped, so that the next plan hashes them instead of trusting a record that may describe the
// interrupted release's content.
[[nodiscard]] RecoveryReport RecoverInterruptedSwap(const std::filesystem::path& installDir);

// Empties the download folder after a run, except the part files of plan.Download, and removes
// it; a linked download folder is removed as a link, its target untouched.
void cleanupDownloads(const std::filesystem::path& installDir, const Plan& plan);

// Deletes every backup folder except the one of version; failures are ignored.
void PruneBackups(const std::filesystem::path& installDir, std::string_view version);

}  // namespace tl::patch

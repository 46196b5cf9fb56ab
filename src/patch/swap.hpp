// The journal's side of the swap: recovery of an interrupted swap at start-up, deletion of
// obsolete files, state records of installed files, and backup pruning.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "patch/state.hpp"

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

// Deletes the install paths named (manifest form); an absent file counts as deleted. Returns the
// other failures in list order.
std::vector<Error> applyDeletes(const std::filesystem::path& installDir,
                                const std::vector<std::string>& paths);

// The state record of an installed file as it now stands on disk.
[[nodiscard]] Result<StateFile> recordOf(const std::filesystem::path& installDir,
                                         std::string_view path, std::string_view sha256);

// Deletes every backup folder except the one of version; failures are ignored.
void PruneBackups(const std::filesystem::path& installDir, std::string_view version);

// A version as a folder name: only ASCII letters, digits and ".-_+" kept, everything else one
// "_" per character (or per invalid UTF-8 byte), no "..", at most 64 bytes; "none" when empty.
std::string sanitiseVersion(std::string_view version);

}  // namespace tl::patch

// The swap: the downloaded part files put into place under a journal, so that an interrupted
// swap can be rolled back (recovery.hpp), and the new state recorded.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "manifest/manifest.hpp"
#include "patch/download.hpp"
#include "patch/plan.hpp"
#include "patch/state.hpp"

namespace tl::patch {

// What one swap works with.
struct swapRun {
  std::filesystem::path InstallDir;
  const manifest::Manifest* Manifest = nullptr;  // the release being installed
  Reporter Report;                               // may be empty
  // Called after every file operation, so that a test can end the process at each step.
  std::function<void()> AfterFileOp;
};

// Journals the plan's replacements, moves each replaced file aside into the backup folder of the
// installed version, renames the part files into place, deletes obsolete files, then saves the
// new state into state and state.json and removes the journal. Every part file of plan.Download
// must be complete, verified and flushed to stable storage, as downloadAll leaves them.
[[nodiscard]] Status swapIn(const swapRun& run, const Plan& plan, State& state);

// A version as a folder name: only ASCII letters, digits and ".-_+" kept, everything else one
// "_" per character (or per invalid UTF-8 byte), no "..", at most 64 bytes; "none" when empty.
std::string sanitiseVersion(std::string_view version);

}  // namespace tl::patch

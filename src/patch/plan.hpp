// The patch plan: which manifest files to download, which to keep, which recorded files to
// delete. Cheap on a healthy install (a file whose size and time match its record is trusted
// unread); with force hash every file is read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "manifest/manifest.hpp"
#include "patch/state.hpp"

namespace tl::patch {

enum class Reason {
  Missing,    // Download: no regular file, or it cannot be read
  Size,       // Download: size differs from the manifest's
  Hash,       // Download: same size, different SHA-256
  UpToDate,   // Keep: trusted from its record, or hashed and equal with a record present
  Untracked,  // Keep: hashed and equal, no record
};

// "missing", "size", "hash", "up_to_date", "untracked".
std::string_view ReasonText(Reason r);

struct Item {
  manifest::File File;
  patch::Reason Reason = patch::Reason::Missing;
};

// A file the plan leaves in place, by its place in the list of the manifest the plan was built
// from: a large install keeps nearly every file, and a copy of each record would double the
// manifest's memory for as long as the plan is held.
struct Kept {
  uint32_t Index = 0;  // into the manifest's Install.Files
  patch::Reason Reason = patch::Reason::UpToDate;
};

struct Plan {
  std::vector<Item> Download;       // smallest first; equal sizes in manifest order
  std::vector<Kept> Keep;           // manifest order
  std::vector<std::string> Delete;  // ascending bytes
  int64_t DownloadBytes = 0;
  int64_t TotalBytes = 0;
  int64_t Hashed = 0;

  bool UpToDate() const { return Download.empty() && Delete.empty(); }
};

// Compares the manifest with the install folder. Never fails: a problem with one file makes that
// file a download. Makes no change on disk. Files that need reading are hashed on several
// threads; the lists and their order are those of the one-file-at-a-time algorithm.
Plan BuildPlan(const manifest::Manifest& m, const std::filesystem::path& installDir,
               const State& state, bool forceHash);

// The longest manifest path in bytes, never less than the download part file's relative path
// (".tlpatch/tmp/<64 hex>.part", 82 bytes).
int64_t LongestPath(const manifest::Manifest& m);

}  // namespace tl::patch

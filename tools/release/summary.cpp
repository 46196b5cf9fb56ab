// The account a build gives of what it changed, for a person and for a pipeline.
#include <fmt/format.h>

#include "base/json.hpp"
#include "manifest/fetch.hpp"
#include "release.hpp"

namespace tl::release {

namespace {

// Tenths of a per cent, rounded down, so that a manifest just under the limit never reads 100.0.
std::string percentOfLimit(int64_t bytes) {
  // Multiplying by 1000 before dividing keeps the fraction that integer division would drop: a
  // quarter of the limit gives 250, where dividing first would give 0.
  const int64_t tenths = bytes * 1000 / manifest::kMaxResponseBytes;
  // The quotient and the remainder by 10 put the point in place without floating point, so 999
  // reads 99.9 and 7 reads 0.7.
  return fmt::format("{}.{}", tenths / 10, tenths % 10);
}

}  // namespace

// The key names and their nesting are what a pipeline reads, so renaming or moving one breaks its
// parser even though SummaryText stays the same.
std::string SummaryJson(const BuildResult& result) {
  const BuildSummary& s = result.summary;
  const manifest::Manifest& m = result.manifest;
  OrderedJson doc;
  doc["dry_run"] = s.dryRun;
  // Forward slashes on every platform, unlike the native form SummaryText prints.
  doc["manifest"] = result.manifestPath.generic_string();
  doc["version"] = m.Version;
  doc["files"] = m.Install.Files.size();
  doc["total_size"] = m.Install.TotalSize;
  // A braced list of name and value pairs becomes a nested object here, not an array.
  doc["blobs"] = {{"new", s.newBlobs},
                  {"new_bytes", s.newBlobBytes},
                  {"unchanged", s.unchangedBlobs},
                  {"unchanged_bytes", s.unchangedBlobBytes}};
  doc["chunk_indexes"] = {{"count", s.indexes},
                          {"bytes", s.indexBytes},
                          {"new", s.newIndexes},
                          {"new_bytes", s.newIndexBytes}};
  // A flag, not a path: the three path lists are written either way, so a reader needs it to tell
  // whether there was a manifest to compare with.
  doc["previous_manifest"] = s.hadPrevious;
  doc["added"] = s.added;
  doc["changed"] = s.changed;
  doc["removed"] = s.removed;
  doc["manifest_bytes"] = s.manifestBytes;
  doc["manifest_limit"] = manifest::kMaxResponseBytes;
  doc["warnings"] = result.warnings;
  return doc.dump(2) + "\n";
}

// Warnings are not part of this text; SummaryJson alone carries them, so a caller that prints only
// this must show them itself.
std::string SummaryText(const BuildResult& result) {
  const BuildSummary& s = result.summary;
  const manifest::Manifest& m = result.manifest;
  std::string out = fmt::format("{} {}: version {}, {} files, {} B\n",
                                s.dryRun ? "would write" : "wrote", result.manifestPath.string(),
                                m.Version, m.Install.Files.size(), m.Install.TotalSize);
  out += fmt::format("blobs: {} new ({} B), {} unchanged ({} B)\n", s.newBlobs, s.newBlobBytes,
                     s.unchangedBlobs, s.unchangedBlobBytes);
  out += fmt::format("chunk indexes: {} of {} B, {} new ({} B)\n", s.indexes, s.indexBytes,
                     s.newIndexes, s.newIndexBytes);
  if (s.hadPrevious) {
    out += fmt::format("against the previous manifest: {} added, {} changed, {} removed\n",
                       s.added.size(), s.changed.size(), s.removed.size());
    // Removed files are listed by path, while added and changed ones appear only as counts; their
    // paths are in the JSON.
    for (const std::string& path : s.removed) out += fmt::format("  removed: {}\n", path);
  } else {
    out += "no previous manifest in the publish folder\n";
  }
  out += fmt::format("manifest: {} B, {}% of the launcher's limit of {} B\n", s.manifestBytes,
                     percentOfLimit(s.manifestBytes), manifest::kMaxResponseBytes);
  return out;
}

}  // namespace tl::release

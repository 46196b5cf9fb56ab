// Folder walks and flushes of the engine's own trees (the install tree, the tool folder), none of
// which ever goes through a link: a link met on the way is removed itself, never followed.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <unordered_set>

#include "base/error.hpp"
#include "base/logsink.hpp"

namespace tl::patch {

// Removes path and, when it is a real folder, everything below it, read-only attributes cleared
// and files held by another program waited out (held_file.hpp; the waiting logged to log).
// Failures are ignored; true when nothing is left at path.
bool removeTree(const std::filesystem::path& path, const LogSink& log);

// Collects the folders whose entries a step changed, so that they are flushed to stable storage
// once, after the renames and before anything that vouches for them is written. Used by one
// task at a time.
class dirFlusher {
 public:
  explicit dirFlusher(std::filesystem::path root) : root_(std::move(root)) {}
  // The folder holding entry, and every folder up to the root (one of them may be new).
  void touched(const std::filesystem::path& entry);
  [[nodiscard]] Status flush();

 private:
  std::filesystem::path root_;
  std::set<std::filesystem::path> dirs_;
  // The folders of dirs_ by name: most entries of a swap share their folder with the entry
  // before, and this answers them without walking up to the root.
  std::unordered_set<std::filesystem::path::string_type> seen_;
};

}  // namespace tl::patch

// File-system facilities the standard library lacks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/error.hpp"

namespace tl::platform {

// Creates or truncates path, writes data and flushes it to stable storage before closing.
Status WriteFileSynced(const std::filesystem::path& path, std::string_view data);

// What one metadata query (links followed) tells about a path.
struct FileInfo {
  bool Regular = false;
  bool Directory = false;
  int64_t Size = 0;
  // Modification time in whole seconds since 1970-01-01 UTC, the fraction dropped.
  int64_t MTimeUnix = 0;
};

// One stat of path; none when it cannot be examined. std::filesystem's accessors query the
// system once each, which costs three times as much when size, time and type are all wanted.
std::optional<FileInfo> StatPath(const std::filesystem::path& path);
// The same for a path already in the system's own form; spares building a path object, which
// parses the path into components (the larger part of the cost when stat-ing many files).
std::optional<FileInfo> StatPath(const std::filesystem::path::value_type* nativePath);

// Renames from to to on the same volume, replacing a file already named to, in one step that
// never degrades into a copy; answers once the rename is on stable storage where the system can
// promise that per call (Windows). Answers the system's error, empty on success.
[[nodiscard]] std::error_code RenameReplacing(const std::filesystem::path& from,
                                              const std::filesystem::path& to);

// Space available to the calling user on the volume holding path, in bytes. On Windows the error
// is the system's message alone: the caller names the call and the folder.
Result<int64_t> FreeSpace(const std::filesystem::path& path);

// Test seam: while set, FreeSpace answers through it instead of asking the system, so that a
// full disk can be shown without filling one. Set it only while no other thread asks; nullptr
// clears it.
void SetFreeSpaceForTesting(std::function<Result<int64_t>(const std::filesystem::path&)> fake);

}  // namespace tl::platform

// Whole-file reads and the one atomic replace every "never half written" file goes through.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/read_file.hpp"

namespace tl {

// Writes data to a new sibling "<name>.<unique>.tmp" (created exclusively, never through a link),
// flushes it to stable storage, renames it over path (a link at path is replaced, not followed)
// and flushes the folder so that the new name survives a power cut. On failure the temporary
// file is removed and the target is untouched. The folder above path is the caller's to check
// (EnsureRealDirs).
Status WriteFileAtomic(const std::filesystem::path& path, std::string_view data);

Result<std::string> ReadFile(const std::filesystem::path& path);

// The bounded read of a regular file; every local file the launcher reads whole goes through it.
using platform::ReadRegularFile;

// Caps on the local files the launcher reads whole, so that a planted link to a device or a huge
// file cannot grow the process without bound. The tool files hold about one record per game file,
// as the manifest does (itself capped at 4 MiB), with longer records; the others are hand-sized
// texts.
inline constexpr int64_t kMaxStateFileBytes = int64_t{32} << 20;    // .tlpatch/state.json
inline constexpr int64_t kMaxJournalFileBytes = int64_t{32} << 20;  // .tlpatch/swap.json
inline constexpr int64_t kMaxVersionFileBytes = int64_t{64} << 10;  // version.json
inline constexpr int64_t kMaxSchemaFileBytes = int64_t{4} << 20;    // game/settings_schema.json
inline constexpr int64_t kMaxConfigFileBytes = int64_t{4} << 20;    // the engine's .cfg files

// A manifest path ("a/b.pck") as a path of this system (backslashes on Windows).
std::filesystem::path LocalPath(const std::filesystem::path& root, std::string_view slashPath);

// An error from a std::error_code in the system's words ("open x: No such file or directory").
Error SysError(std::string_view op, const std::filesystem::path& path, std::error_code ec);
inline Error SysErrorOf(std::string_view op, const std::filesystem::path& path, int errnum) {
  return SysError(op, path, std::error_code(errnum, std::generic_category()));
}

// Makes every folder from below root down to dir a real folder: a missing one is created (mode
// where honoured), a link found on the way is removed (the link itself, never what it points at)
// and replaced by a new empty folder. A file or anything else on the way is an error. root itself
// is trusted as it stands and created when missing; dir must lie lexically below or at root.
[[nodiscard]] Status EnsureRealDirs(const std::filesystem::path& root,
                                    const std::filesystem::path& dir, unsigned mode = 0755);

// Whether any entry from below root down to and including path is a link (platform/links.hpp),
// so that something reached through it would lie outside root. An entry that cannot be examined
// counts as one. path must lie lexically below root.
bool LinkBelow(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace tl

// Whole-file reads, the one atomic replace every "never half written" file goes through, and the
// folder walks that keep writes below a root. Written once for every system on top of this
// folder's facilities (file.hpp, fsops.hpp, links.hpp, durable.hpp), so they are plain tl::
// helpers rather than a tl::platform facility with one implementation per system.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/file.hpp"
#include "platform/read_file.hpp"

namespace tl {

// Writes data to a new sibling "<name>.<unique>.tmp" (created exclusively, never through a link),
// flushes it to stable storage, renames it over path (a link at path is replaced, not followed)
// and flushes the folder so that the new name survives a power cut. On failure the temporary
// file is removed and the target is untouched. The folder above path is the caller's to check
// (EnsureRealDirs).
Status WriteFileAtomic(const std::filesystem::path& path, std::string_view data);

// A new, exclusively created sibling "<name>.<unique>.tmp" of path, its name put in tmp. A unique
// name keeps two writers of one file apart, never meets a file of someone else's, and leaves
// nothing for a planted link at a predictable name to redirect.
[[nodiscard]] Result<platform::File> CreateTempSibling(const std::filesystem::path& path,
                                                       std::filesystem::path& tmp);

Result<std::string> ReadFile(const std::filesystem::path& path);

// The bounded read of a regular file; every local file the launcher reads whole goes through it,
// with a cap of base/file_caps.hpp.
using platform::ReadRegularFile;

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

// Telling links apart from what they point at, and removing them without following. Every writer
// of the launcher's own folders and of the install tree goes through these, so that a link planted
// there can never steer a write, delete, rename or folder walk to a place outside the install
// folder.
//
// "Link" throughout means what redirects a name to another place: on POSIX a symbolic link; on
// Windows a reparse point whose tag is a name surrogate (IsReparseTagNameSurrogate: symbolic
// links, junctions, mount points). Reparse points that are not name surrogates (cloud-storage
// placeholders, deduplicated files) are the files or folders they stand for.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/error.hpp"

namespace tl::platform {

enum class EntryKind {
  Missing,    // nothing at the path
  File,       // a regular file
  Directory,  // a real folder
  Link,       // a link (see above), whatever it points at, dangling included
  Other,      // a device, pipe, socket or anything else that is not one of the above
};

// What stands at a path, with a file's size and modification time (whole seconds since
// 1970-01-01 UTC), the numbers StatPath gives for the same plain file; both 0 for anything but a
// File.
struct Entry {
  EntryKind Kind = EntryKind::Missing;
  int64_t Size = 0;
  int64_t MTimeUnix = 0;
};

// What stands at path itself; the last component is never followed (folders above it are).
// Missing when the path does not exist; an error when the system cannot tell (permission denied
// on a parent, a name that is too long, a component above that is not a folder: ENOTDIR on
// POSIX, ERROR_PATH_NOT_FOUND on Windows, both of which answer Missing instead). One query of
// the system.
[[nodiscard]] Result<Entry> EntryOf(const std::filesystem::path& path);

// EntryOf's kind alone.
[[nodiscard]] inline Result<EntryKind> EntryKindOf(const std::filesystem::path& path) {
  auto entry = EntryOf(path);
  if (!entry) return Fail(entry.error());
  return entry->Kind;
}

// Removes the entry at path itself, never what it points at: a file, a link (to a file or to a
// folder; on Windows a directory symbolic link or junction is removed with its folder call) or an
// empty real folder. A folder with entries is not emptied and fails. A missing entry, also one
// below something that is not a folder, is an error wrapping ErrNotExist of fsops.hpp.
[[nodiscard]] Status RemoveNoFollow(const std::filesystem::path& path);

}  // namespace tl::platform

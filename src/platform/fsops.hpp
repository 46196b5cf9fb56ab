// File-system operations whose outcomes callers tell apart: folder creation with set permission
// bits, a plain file write, deletion that separates "not there" from "could not delete", and the
// failures that say another program holds a file.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace tl::platform {

// Creates path and its missing parents with the given permission bits (where the system honours
// them); an existing folder is success.
[[nodiscard]] Status MakeDirs(const std::filesystem::path& path, unsigned mode = 0755);

// Creates or truncates path (permission bits 0644 when created) and writes data, without a flush
// to stable storage (WriteFileSynced of fs.hpp does that).
[[nodiscard]] Status WriteFilePlain(const std::filesystem::path& path, std::string_view data);

// What RemoveFile fails with, wrapped, when there was no such file.
inline const Error ErrNotExist = Error::Sentinel("file does not exist");
// What File::CreateNew fails with, wrapped, when something already stands at the path.
inline const Error ErrExists = Error::Sentinel("file already exists");

// What a rename, delete or flush fails with, wrapped, when another program holds the file open
// in a way that forbids it: on Windows a sharing or lock violation, on POSIX EBUSY or ETXTBSY.
inline const Error ErrInUse = Error::Sentinel("the file is in use by another program");
// What a rename, delete or flush fails with, wrapped, when Windows answers "access is denied".
// Besides missing rights that is how it refuses a running executable, a file another program
// has marked for deletion, or a file an antivirus scanner has just locked, all of which pass.
// POSIX never wraps it: EACCES and EPERM there are about rights alone.
inline const Error ErrAccessDenied = Error::Sentinel("access is denied");

// Whether err says another program may be holding the file (ErrInUse or ErrAccessDenied), so
// that trying again after a pause can succeed.
bool MayBeHeld(const Error& err);

// Deletes one file. A missing file is an error that wraps ErrNotExist; every other failure (on
// Windows typically a file still open in another process, wrapping ErrInUse) is a system error.
[[nodiscard]] Status RemoveFile(const std::filesystem::path& path);

// Makes the file or folder at path changeable again: clears its read-only attribute on Windows,
// gives its owner write permission on POSIX (where a folder without it keeps its entries from
// being deleted). Never follows a link: a link, nothing at path, or nothing to clear is success.
[[nodiscard]] Status ClearReadOnly(const std::filesystem::path& path);

// Test seam: while set, RemoveFile, RemoveNoFollow (links.hpp), FlushFile and Rename (at either
// end; durable.hpp) consult it first and, for a path it answers true for, fail as a file held
// open by another program would (wrapping ErrInUse), without touching anything. This system's
// files cannot be held that way, so the callers' waiting could not be shown otherwise. Set it
// only while no other thread touches files; nullptr clears it.
void SetHeldForTesting(std::function<bool(const std::filesystem::path&)> held);

// The seam above under the name its first users know; it holds for every operation listed there.
inline void SetRemoveBlockerForTesting(std::function<bool(const std::filesystem::path&)> blocked) {
  SetHeldForTesting(std::move(blocked));
}

}  // namespace tl::platform

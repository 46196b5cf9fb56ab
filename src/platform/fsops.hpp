// File-system operations whose outcomes callers tell apart: folder creation with set permission
// bits, a plain file write, and deletion that separates "not there" from "could not delete".
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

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

// Deletes one file. A missing file is an error that wraps ErrNotExist; every other failure (on
// Windows typically a file still open in another process) is a plain system error.
[[nodiscard]] Status RemoveFile(const std::filesystem::path& path);

// Test seam: while set, RemoveFile consults it first and, when it answers true for a path, fails
// as a file still in use would, without touching the file. This system lets a file in use be
// deleted, so callers' retries could not be exercised otherwise. Set it only while no other
// thread deletes files; pass nullptr to clear it.
void SetRemoveBlockerForTesting(std::function<bool(const std::filesystem::path&)> blocked);

}  // namespace tl::platform

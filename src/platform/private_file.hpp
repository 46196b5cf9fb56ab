// Files holding secrets: created for their owner alone, never over an existing file.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace tl::platform {

// Creates path (failing when it exists) readable and writable by its owner only from the first
// moment, writes data and flushes it to stable storage.
Status WriteNewPrivateFile(const std::filesystem::path& path, std::string_view data);

// Whether anyone but its owner may read path: its group or other permission bits on POSIX.
// Windows keeps access in lists that no such bits summarise; there the answer is always false.
Result<bool> ReadableByOthers(const std::filesystem::path& path);

}  // namespace tl::platform

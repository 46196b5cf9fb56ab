// File-system facilities the standard library lacks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "base/fileio.hpp"

namespace tl::platform {

// Creates or truncates path, writes data and flushes it to stable storage before closing.
Status WriteFileSynced(const std::filesystem::path& path, std::string_view data);

// Space available to the calling user on the volume holding path, in bytes.
Result<int64_t> FreeSpace(const std::filesystem::path& path);

}  // namespace tl::platform

// Facts about the running process.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/error.hpp"

namespace tl::platform {

// The running executable's path as the system reports it.
[[nodiscard]] Result<std::filesystem::path> ExecutablePath();

int64_t ProcessId();

}  // namespace tl::platform

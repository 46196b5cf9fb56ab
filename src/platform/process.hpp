// Facts about the running process.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/error.hpp"

namespace tl::platform {

// The running executable's path as the system reports it.
[[nodiscard]] Result<std::filesystem::path> ExecutablePath();

int64_t ProcessId();

// A write to a closed pipe (standard output piped into a program that has ended) fails with an
// error instead of ending the process. Does nothing where no such signal exists. Call once,
// before other threads start; children the launcher starts get the default handling back.
void IgnoreBrokenPipe();

}  // namespace tl::platform

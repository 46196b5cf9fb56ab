// Facts about the running process.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/error.hpp"

namespace tl::platform {

// The running executable's path as the system reports it.
[[nodiscard]] Result<std::filesystem::path> ExecutablePath();

int64_t ProcessId();

// How many processors this process may run on: those of its affinity mask, which a player's
// tool or a job object may have narrowed below the machine's count. At least 1.
int UsableCores();

// A write to a closed pipe (standard output piped into a program that has ended) fails with an
// error instead of ending the process. Does nothing where no such signal exists. Call once,
// before other threads start; children the launcher starts get the default handling back.
void IgnoreBrokenPipe();

// Hands the memory freed so far back to the system, where the allocator would keep it for later
// use by the thread that freed it: after letting go of megabytes that another thread is about to
// need, so that the process does not hold both. Any thread.
void ReturnFreedMemory();

// Makes every large block (a manifest's text, a long list of records) its own mapping, handed
// back to the system the moment it is freed, as the Windows heap does by itself. Without it the
// allocator keeps the pages of freed large blocks and counts them into the process's size for
// good. Called once at start, before any thread.
void ReturnLargeBlocksWhenFreed();

}  // namespace tl::platform

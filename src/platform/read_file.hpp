// Reading a small local file whole, with a bound on what a planted file can make us read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tl::platform {

// The content of path, which must be a regular file (links followed) of at most maxBytes. A
// device, a pipe or a folder planted under the name is refused without reading from it (a pipe
// is not waited on), and so is a file larger than the cap, even one that grows while it is read.
[[nodiscard]] Result<std::string> ReadRegularFile(const std::filesystem::path& path,
                                                  int64_t maxBytes);

// Reads path from its start to its end through buffer, handing each filled stretch to consume in
// order, and answers the bytes read. Plain system calls, no stream and no buffer of its own, so
// that thousands of small files cost one open, a read or two and one close apiece; the system is
// told the file is read once from start to end, so that it reads ahead of a large one. Ends with
// "cancelled" when stop is requested between reads.
[[nodiscard]] Result<int64_t> ReadFileThrough(const std::filesystem::path& path,
                                              std::span<char> buffer,
                                              const std::function<void(std::string_view)>& consume,
                                              std::stop_token stop = {});

}  // namespace tl::platform

// Reading a small local file whole, with a bound on what a planted file can make us read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace tl::platform {

// The content of path, which must be a regular file (links followed) of at most maxBytes. A
// device, a pipe or a folder planted under the name is refused without reading from it (a pipe
// is not waited on), and so is a file larger than the cap, even one that grows while it is read.
[[nodiscard]] Result<std::string> ReadRegularFile(const std::filesystem::path& path,
                                                  int64_t maxBytes);

}  // namespace tl::platform

/*
 * Passes the path's native bytes to fopen without conversion.
 */
#include "platform/stdio_file.hpp"

namespace tl::platform {

std::FILE* OpenStdio(const std::filesystem::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

}  // namespace tl::platform

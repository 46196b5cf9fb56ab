#include <cerrno>
#include <string>

#include "platform/stdio_file.hpp"

namespace tl::platform {

std::FILE* OpenStdio(const std::filesystem::path& path, const char* mode) {
  // fopen's modes are ASCII letters and signs.
  std::wstring wmode;
  for (const char* c = mode; *c != '\0'; ++c) wmode += static_cast<wchar_t>(*c);
  return _wfopen(path.c_str(), wmode.c_str());
}

}  // namespace tl::platform

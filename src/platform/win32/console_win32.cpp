// A console shows UTF-16 text correctly whatever its code page, so text bound for one is written
// as such; a pipe or file gets the UTF-8 bytes unchanged.
#include <algorithm>

#include "platform/console.hpp"
#include "platform/win32/text.hpp"

namespace tl::platform {
namespace {

void writeAll(DWORD which, std::string_view text) {
  const HANDLE h = ::GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE || text.empty()) return;
  DWORD mode = 0;
  if (::GetConsoleMode(h, &mode)) {
    const std::wstring wide = win32::Widen(text);
    DWORD done = 0;
    ::WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &done, nullptr);
    return;
  }
  while (!text.empty()) {
    DWORD done = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size(), 1u << 30));
    if (!::WriteFile(h, text.data(), chunk, &done, nullptr) || done == 0) return;
    text.remove_prefix(done);
  }
}

}  // namespace

void WriteStdout(std::string_view text) {
  writeAll(STD_OUTPUT_HANDLE, text);
}
void WriteStderr(std::string_view text) {
  writeAll(STD_ERROR_HANDLE, text);
}

}  // namespace tl::platform

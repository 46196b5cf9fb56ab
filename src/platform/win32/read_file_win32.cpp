#include <algorithm>

#include "platform/read_file.hpp"
#include "platform/win32/text.hpp"

namespace tl::platform {

using win32::Win32Error;

Result<int64_t> ReadFileThrough(const std::filesystem::path& path, std::span<char> buffer,
                                const std::function<void(std::string_view)>& consume,
                                std::stop_token stop) {
  win32::Handle h(::CreateFileW(win32::ExtendedPath(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!h) return Fail(Win32Error("open", path, ::GetLastError()));
  const DWORD want = static_cast<DWORD>(std::min<size_t>(buffer.size(), 1u << 30));
  int64_t total = 0;
  for (;;) {
    if (stop.stop_requested()) return Fail(Error("cancelled"));
    DWORD got = 0;
    if (!::ReadFile(h.get(), buffer.data(), want, &got, nullptr)) {
      return Fail(Win32Error("read", path, ::GetLastError()));
    }
    if (got == 0) return total;
    consume(std::string_view(buffer.data(), got));
    total += got;
  }
}

}  // namespace tl::platform

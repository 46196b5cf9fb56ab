#include <algorithm>
#include <bit>

#include "platform/process.hpp"
#include "platform/win32/text.hpp"

namespace tl::platform {

int UsableCores() {
  DWORD_PTR process = 0, system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    return std::popcount(static_cast<uint64_t>(process));
  }
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  return std::max<int>(1, static_cast<int>(info.dwNumberOfProcessors));
}

Result<std::filesystem::path> ExecutablePath() {
  // The answer is cut short (and the call still succeeds) when the buffer is too small, so grow
  // it until the whole path fits.
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      return Fail(win32::Win32Error("GetModuleFileNameW", "", ::GetLastError()));
    }
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf);
    }
    if (buf.size() >= 32768) {
      return Fail(win32::Win32Error("GetModuleFileNameW", "", ERROR_INSUFFICIENT_BUFFER));
    }
    buf.resize(buf.size() * 2);
  }
}

int64_t ProcessId() {
  return static_cast<int64_t>(::GetCurrentProcessId());
}

// The process heap serves every thread and returns what it can by itself.
void ReturnFreedMemory() {}

// The process heap gives blocks of about half a megabyte and more their own mapping already.
void ReturnLargeBlocksWhenFreed() {}

}  // namespace tl::platform

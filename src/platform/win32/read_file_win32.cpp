#include <algorithm>

#include "platform/read_file.hpp"
#include "platform/win32/text.hpp"

namespace tl::platform {

using win32::Win32Error;

namespace {

Error tooLarge(const std::filesystem::path& path, int64_t maxBytes) {
  return Errorf("read {}: larger than the limit of {} B", PathToUtf8(path), maxBytes);
}

}  // namespace

Result<std::string> ReadRegularFile(const std::filesystem::path& path, int64_t maxBytes) {
  // Backup semantics let a folder open too, so that it is refused with the same words as a device;
  // the kind is checked on the open handle, so nothing can be swapped in between.
  win32::Handle h(::CreateFileW(win32::ExtendedPath(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return Fail(Win32Error("open", path, ::GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(h.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return Fail(Errorf("read {}: not a regular file", PathToUtf8(path)));
  }
  const int64_t size =
      static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  if (size > maxBytes) return Fail(tooLarge(path, maxBytes));

  // One byte more than the cap is asked for, to notice a file that grew after the size was read.
  std::string out(static_cast<size_t>(size) + 1, '\0');
  size_t have = 0;
  for (;;) {
    if (have == out.size()) {
      if (static_cast<int64_t>(have) > maxBytes) return Fail(tooLarge(path, maxBytes));
      out.resize(std::min<size_t>(out.size() * 2, static_cast<size_t>(maxBytes) + 1));
    }
    const DWORD want = static_cast<DWORD>(std::min<size_t>(out.size() - have, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(h.get(), out.data() + have, want, &got, nullptr)) {
      return Fail(Win32Error("read", path, ::GetLastError()));
    }
    if (got == 0) break;
    have += got;
  }
  if (static_cast<int64_t>(have) > maxBytes) return Fail(tooLarge(path, maxBytes));
  out.resize(have);
  return out;
}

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

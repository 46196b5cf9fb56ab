#include <algorithm>
#include <utility>

#include "platform/regular_file_reader.hpp"
#include "platform/win32/text.hpp"

namespace tl::platform {

using win32::Win32Error;

namespace {

Error tooLarge(const std::filesystem::path& path, int64_t maxBytes) {
  return Errorf("read {}: larger than the limit of {} B", PathToUtf8(path), maxBytes);
}

HANDLE native(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

}  // namespace

void RegularFileReader::close() {
  if (handle_ != -1) ::CloseHandle(native(std::exchange(handle_, -1)));
}

Result<RegularFileReader> RegularFileReader::Open(const std::filesystem::path& path,
                                                  int64_t maxBytes) {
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
  return RegularFileReader(reinterpret_cast<std::intptr_t>(h.release()), path, maxBytes, size);
}

Result<size_t> RegularFileReader::Read(std::span<char> buffer) {
  if (read_ > maxBytes_) return Fail(tooLarge(path_, maxBytes_));
  // At most one byte past the cap is asked for: enough to notice a file that grew after the open.
  const DWORD want = static_cast<DWORD>(std::min<uint64_t>(
      {buffer.size(), static_cast<uint64_t>(maxBytes_ - read_) + 1, uint64_t{1} << 30}));
  DWORD got = 0;
  if (!::ReadFile(native(handle_), buffer.data(), want, &got, nullptr)) {
    return Fail(Win32Error("read", path_, ::GetLastError()));
  }
  read_ += got;
  if (read_ > maxBytes_) return Fail(tooLarge(path_, maxBytes_));
  return static_cast<size_t>(got);
}

}  // namespace tl::platform

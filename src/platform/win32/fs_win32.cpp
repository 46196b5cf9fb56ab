#include <cwchar>

#include "platform/fs.hpp"
#include "platform/win32/filetime.hpp"
#include "platform/win32/text.hpp"
#include "platform/win32/write_file.hpp"

namespace tl::platform {

using win32::ExtendedPath;

namespace {

FileInfo infoOf(DWORD attributes, DWORD sizeHigh, DWORD sizeLow, FILETIME written) {
  FileInfo info;
  info.Directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.Regular = !info.Directory && (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
  info.Size = static_cast<int64_t>((static_cast<uint64_t>(sizeHigh) << 32) | sizeLow);
  info.MTimeUnix = win32::UnixSeconds(written);
  return info;
}

// A link or junction describes itself, not its target; opening the path follows it.
std::optional<FileInfo> statThroughLink(const wchar_t* native) {
  win32::Handle h(::CreateFileW(native, FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION bh{};
  if (!::GetFileInformationByHandle(h.get(), &bh)) return std::nullopt;
  return infoOf(bh.dwFileAttributes, bh.nFileSizeHigh, bh.nFileSizeLow, bh.ftLastWriteTime);
}

std::optional<FileInfo> statNative(const wchar_t* native) {
  WIN32_FILE_ATTRIBUTE_DATA d{};
  if (!::GetFileAttributesExW(native, GetFileExInfoStandard, &d)) return std::nullopt;
  if ((d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return statThroughLink(native);
  return infoOf(d.dwFileAttributes, d.nFileSizeHigh, d.nFileSizeLow, d.ftLastWriteTime);
}

std::function<Result<int64_t>(const std::filesystem::path&)> freeSpaceFake;

}  // namespace

Status WriteFileSynced(const std::filesystem::path& path, std::string_view data) {
  return win32::writeWholeFile(path, data, {.Sync = true});
}

std::optional<FileInfo> StatPath(const std::filesystem::path& path) {
  const std::wstring native = ExtendedPath(path);
  return statNative(native.c_str());
}

std::optional<FileInfo> StatPath(const std::filesystem::path::value_type* nativePath) {
  // Short paths go to the system as they are, sparing the path object.
  if (std::wcslen(nativePath) < MAX_PATH - 12) return statNative(nativePath);
  return StatPath(std::filesystem::path(nativePath));
}

std::error_code RenameReplacing(const std::filesystem::path& from,
                                const std::filesystem::path& to) {
  // No MOVEFILE_COPY_ALLOWED: across volumes a "rename" would be a copy that a crash can leave
  // half done. WRITE_THROUGH makes the call return only once the move is on disk.
  if (!::MoveFileExW(ExtendedPath(from).c_str(), ExtendedPath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return win32::Win32Code(::GetLastError());
  }
  return {};
}

void SetFreeSpaceForTesting(std::function<Result<int64_t>(const std::filesystem::path&)> fake) {
  freeSpaceFake = std::move(fake);
}

Result<int64_t> FreeSpace(const std::filesystem::path& path) {
  if (freeSpaceFake) return freeSpaceFake(path);
  std::wstring dir = ExtendedPath(path);
  // A share's root is only accepted with its trailing separator.
  if (!dir.empty() && dir.back() != L'\\') dir.push_back(L'\\');
  ULARGE_INTEGER forCaller{};
  if (!::GetDiskFreeSpaceExW(dir.c_str(), &forCaller, nullptr, nullptr)) {
    return Fail(Error(win32::SystemMessage(::GetLastError())));
  }
  return static_cast<int64_t>(forCaller.QuadPart);
}

}  // namespace tl::platform

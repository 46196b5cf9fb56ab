#include "platform/fsops.hpp"
#include "platform/win32/file_error.hpp"
#include "platform/win32/filetime.hpp"
#include "platform/win32/links.hpp"

namespace tl::platform {

using win32::ExtendedPath;
using win32::Win32Error;

namespace {

bool isMissing(DWORD err) {
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}

// The reparse tag of the entry itself: the directory listing reports it without opening the
// entry, which would follow it.
Result<DWORD> reparseTagOf(const std::filesystem::path& path, const std::wstring& native) {
  WIN32_FIND_DATAW data{};
  HANDLE find = ::FindFirstFileW(native.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return Fail(Win32Error("stat", path, ::GetLastError()));
  ::FindClose(find);
  return data.dwReserved0;
}

}  // namespace

namespace win32 {

bool IsLinkHandle(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof(info))) return false;
  return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         IsReparseTagNameSurrogate(info.ReparseTag);
}

}  // namespace win32

Result<Entry> EntryOf(const std::filesystem::path& path) {
  const std::wstring native = ExtendedPath(path);
  WIN32_FILE_ATTRIBUTE_DATA d{};
  if (!::GetFileAttributesExW(native.c_str(), GetFileExInfoStandard, &d)) {
    const DWORD err = ::GetLastError();
    if (isMissing(err)) return Entry{};
    return Fail(Win32Error("stat", path, err));
  }
  const DWORD attributes = d.dwFileAttributes;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    auto tag = reparseTagOf(path, native);
    if (!tag) return Fail(tag.error());
    if (IsReparseTagNameSurrogate(*tag)) return Entry{.Kind = EntryKind::Link};
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Entry{.Kind = EntryKind::Directory};
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return Entry{.Kind = EntryKind::Other};
  return Entry{
      .Kind = EntryKind::File,
      .Size = static_cast<int64_t>((static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow),
      .MTimeUnix = win32::UnixSeconds(d.ftLastWriteTime)};
}

Status RemoveNoFollow(const std::filesystem::path& path) {
  if (win32::HeldForTesting(path)) {
    return Fail(win32::FileError("remove", path, ERROR_SHARING_VIOLATION));
  }
  // Neither call follows the last component: a directory link or junction goes with the folder
  // call, a file link with the file call, each removing the link and leaving its target alone.
  const std::wstring native = ExtendedPath(path);
  const DWORD attributes = ::GetFileAttributesW(native.c_str());
  DWORD err = ERROR_SUCCESS;
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    err = ::GetLastError();
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if (!::RemoveDirectoryW(native.c_str())) err = ::GetLastError();
  } else if (!::DeleteFileW(native.c_str())) {
    err = ::GetLastError();
  }
  if (err == ERROR_SUCCESS) return {};
  return Fail(win32::FileError("remove", path, err));
}

}  // namespace tl::platform

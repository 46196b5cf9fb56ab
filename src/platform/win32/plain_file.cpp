#include "platform/win32/plain_file.hpp"

#include "platform/file.hpp"
#include "platform/fsops.hpp"
#include "platform/links.hpp"
#include "platform/win32/links.hpp"

namespace tl::platform::win32 {
namespace {

bool isPlainFile(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileType(h) == FILE_TYPE_DISK && ::GetFileInformationByHandle(h, &info) &&
         (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0 &&
         info.nNumberOfLinks <= 1 && !IsLinkHandle(h);
}

// Whether what stands at path may be removed to make way for a plain file: never a real folder.
bool replaceable(const std::filesystem::path& path) {
  auto kind = EntryKindOf(path);
  return kind &&
         (*kind == EntryKind::Link || *kind == EntryKind::File || *kind == EntryKind::Other);
}

}  // namespace

Result<Handle> OpenPlainFile(const std::filesystem::path& path, DWORD access, DWORD share) {
  const std::wstring native = ExtendedPath(path);
  DWORD err = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The handle is not inheritable: a game we start must not keep the file open.
    Handle h(::CreateFileW(native.c_str(), access | FILE_READ_ATTRIBUTES, share, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr));
    if (h) {
      if (isPlainFile(h.get())) return h;
      err = ERROR_CANT_ACCESS_FILE;
    } else {
      err = ::GetLastError();
      // Held by another process: nothing at the path is touched.
      if (err == ERROR_SHARING_VIOLATION || !replaceable(path)) break;
    }
    h.reset();
    if (auto removed = RemoveNoFollow(path); !removed && !Is(removed.error(), ErrNotExist)) {
      return Fail(removed.error());
    }
  }
  const Error cause = Win32Error("open", path, err);
  if (err == ERROR_SHARING_VIOLATION) return Fail(Wrapf(ErrFileHeld, "{}", cause));
  return Fail(cause);
}

Status Truncate(HANDLE h, const std::filesystem::path& path) {
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(h, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)) {
    return Fail(Win32Error("truncate", path, ::GetLastError()));
  }
  return {};
}

}  // namespace tl::platform::win32

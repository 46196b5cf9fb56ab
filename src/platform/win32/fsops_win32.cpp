#include <utility>

#include "platform/fsops.hpp"
#include "platform/win32/file_error.hpp"
#include "platform/win32/text.hpp"
#include "platform/win32/write_file.hpp"

namespace tl::platform {

using win32::ExtendedPath;
using win32::Win32Error;

namespace {

std::function<bool(const std::filesystem::path&)>& heldSeam() {
  static std::function<bool(const std::filesystem::path&)> held;
  return held;
}

bool isDirectory(const std::wstring& native) {
  const DWORD a = ::GetFileAttributesW(native.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

namespace win32 {

namespace {

// The sentinel a file operation's failure wraps for callers to branch on, if any.
const Error* sentinelOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return &ErrNotExist;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return &ErrInUse;
    case ERROR_ACCESS_DENIED:
      return &ErrAccessDenied;
    default:
      return nullptr;
  }
}

}  // namespace

Error FileError(std::string message, DWORD code) {
  const Error* sentinel = sentinelOf(code);
  return sentinel ? Error::Wrap(*sentinel, std::move(message)) : Error(std::move(message));
}

// Win32Error itself tells a full disk.
Error FileError(std::string_view op, const std::filesystem::path& path, DWORD code) {
  Error e = Win32Error(op, path, code);
  const Error* sentinel = sentinelOf(code);
  return sentinel ? Error::Wrap(*sentinel, e.message()) : e;
}

bool HeldForTesting(const std::filesystem::path& path) {
  const auto& held = heldSeam();
  return held && held(path);
}

}  // namespace win32

// Permission bits have no meaning here; folders inherit their parent's access rules.
Status MakeDirs(const std::filesystem::path& path, unsigned /*mode*/) {
  if (path.empty()) return {};
  const std::wstring native = ExtendedPath(path);
  if (isDirectory(native)) return {};
  const auto parent = path.parent_path();
  if (parent != path && !parent.empty()) {
    if (auto made = MakeDirs(parent); !made) return made;
  }
  if (::CreateDirectoryW(native.c_str(), nullptr)) return {};
  const DWORD err = ::GetLastError();
  // Another process may have made it in between; a file of that name is still a failure.
  if (err == ERROR_ALREADY_EXISTS && isDirectory(native)) return {};
  return Fail(Win32Error("mkdir", path, err));
}

Status WriteFilePlain(const std::filesystem::path& path, std::string_view data) {
  // Default options: unlike WriteFileSynced, no Sync is requested.
  return win32::writeWholeFile(path, data, {});
}

Status RemoveFile(const std::filesystem::path& path) {
  if (win32::HeldForTesting(path)) {
    return Fail(win32::FileError("remove", path, ERROR_SHARING_VIOLATION));
  }
  if (::DeleteFileW(ExtendedPath(path).c_str())) return {};
  return Fail(win32::FileError("remove", path, ::GetLastError()));
}

Status ClearReadOnly(const std::filesystem::path& path) {
  const std::wstring native = ExtendedPath(path);
  const DWORD attributes = ::GetFileAttributesW(native.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};
    return Fail(Win32Error("stat", path, err));
  }
  // A link's own attributes are not what its target keeps; a link is removed, never changed.
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return {};
  }
  DWORD cleared = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (cleared == 0) cleared = FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileAttributesW(native.c_str(), cleared)) {
    return Fail(win32::FileError("chmod", path, ::GetLastError()));
  }
  return {};
}

void SetHeldForTesting(std::function<bool(const std::filesystem::path&)> held) {
  heldSeam() = std::move(held);
}

}  // namespace tl::platform

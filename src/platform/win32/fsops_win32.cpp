/*
 * Makes folder chains, writes whole files and removes single files, reporting each Win32 failure
 * as a Status. Writing is handed to writeWholeFile, while the other operations call the system
 * directly on the extended form of the path. Removal first asks a process-wide hook that tests can
 * set, and reports a missing file as ErrNotExist.
 */
#include <utility>

#include "platform/fsops.hpp"
#include "platform/win32/text.hpp"
#include "platform/win32/write_file.hpp"

namespace tl::platform {

using win32::ExtendedPath;
using win32::Win32Error;

namespace {

std::function<bool(const std::filesystem::path&)>& removeBlocker() {
  static std::function<bool(const std::filesystem::path&)> blocker;
  return blocker;
}

bool isDirectory(const std::wstring& native) {
  const DWORD a = ::GetFileAttributesW(native.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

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
  if (const auto& blocked = removeBlocker(); blocked && blocked(path)) {
    // Imitates a file held open elsewhere; the file itself is untouched.
    return Fail(Win32Error("remove", path, ERROR_SHARING_VIOLATION));
  }
  if (::DeleteFileW(ExtendedPath(path).c_str())) return {};
  const DWORD err = ::GetLastError();
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
    return Fail(Error::Wrap(ErrNotExist, Win32Error("remove", path, err).message()));
  }
  return Fail(Win32Error("remove", path, err));
}

void SetRemoveBlockerForTesting(std::function<bool(const std::filesystem::path&)> blocked) {
  // Passing an empty function removes the hook.
  removeBlocker() = std::move(blocked);
}

}  // namespace tl::platform

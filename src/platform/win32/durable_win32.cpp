#include "platform/durable.hpp"
#include "platform/fsops.hpp"
#include "platform/links.hpp"
#include "platform/win32/file_error.hpp"
#include "platform/win32/links.hpp"
#include "platform/win32/text.hpp"
#include "platform/win32/trace.hpp"

namespace tl::platform {

using win32::ExtendedPath;
using win32::Win32Error;

namespace {

using Trace =
    std::function<void(FsEvent, const std::filesystem::path&, const std::filesystem::path&)>;

Trace& trace() {
  static Trace t;
  return t;
}

bool isMissing(DWORD err) {
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}

Error sysError(const char* op, const std::filesystem::path& path, DWORD err) {
  if (isMissing(err)) return Error::Wrap(ErrNotExist, Win32Error(op, path, err).message());
  return Win32Error(op, path, err);
}

bool moveReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // MoveFileExW moves a link at from as the link itself. No MOVEFILE_COPY_ALLOWED: across volumes
  // a "rename" would be a copy that a crash can leave half done.
  return ::MoveFileExW(ExtendedPath(from).c_str(), ExtendedPath(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace

namespace win32 {
void traceFsEvent(FsEvent event, const std::filesystem::path& from,
                  const std::filesystem::path& to) {
  if (const auto& t = trace()) t(event, from, to);
}
}  // namespace win32

void SetFsTraceForTesting(Trace t) {
  trace() = std::move(t);
}

Status FlushFile(const std::filesystem::path& path) {
  if (win32::HeldForTesting(path)) {
    return Fail(win32::FileError("open", path, ERROR_SHARING_VIOLATION));
  }
  // Opened for writing without truncating, and on the link itself should one stand there.
  win32::Handle h(
      ::CreateFileW(ExtendedPath(path).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return Fail(win32::FileError("open", path, ::GetLastError()));
  if (win32::IsLinkHandle(h.get())) return {};
  if (!::FlushFileBuffers(h.get())) return Fail(Win32Error("sync", path, ::GetLastError()));
  win32::traceFsEvent(FsEvent::FlushFile, path, {});
  return {};
}

Status FlushDir(const std::filesystem::path& path) {
  // The file system journals its own metadata; only the folder's presence is checked.
  if (::GetFileAttributesW(ExtendedPath(path).c_str()) == INVALID_FILE_ATTRIBUTES) {
    return Fail(sysError("open", path, ::GetLastError()));
  }
  win32::traceFsEvent(FsEvent::FlushDir, path, {});
  return {};
}

Status Rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  const bool held = win32::HeldForTesting(from) || win32::HeldForTesting(to);
  bool moved = !held && moveReplacing(from, to);
  DWORD err = held ? ERROR_SHARING_VIOLATION : moved ? ERROR_SUCCESS : ::GetLastError();
  // A link to a folder at to is not replaced by the move; it is none of ours to keep, so it goes
  // first (never what it points at) and the move is tried once more.
  if (!held && !moved && err == ERROR_ACCESS_DENIED) {
    if (auto kind = EntryKindOf(to); kind && *kind == EntryKind::Link && RemoveNoFollow(to)) {
      moved = moveReplacing(from, to);
      err = moved ? ERROR_SUCCESS : ::GetLastError();
    }
  }
  if (!moved) {
    std::string message = fmt::format("rename {} {}: {}", PathToUtf8(from), PathToUtf8(to),
                                      win32::SystemMessage(err));
    // Which end was missing cannot be told apart here; callers that care look first.
    if (isMissing(err)) return Fail(Error(std::move(message)));
    return Fail(win32::FileError(std::move(message), err));
  }
  win32::traceFsEvent(FsEvent::Rename, from, to);
  return {};
}

}  // namespace tl::platform

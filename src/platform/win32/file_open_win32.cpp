// The openers of File that write a fresh or rewritten file, and its flush.
#include "platform/durable.hpp"
#include "platform/file.hpp"
#include "platform/fsops.hpp"
#include "platform/links.hpp"
#include "platform/win32/plain_file.hpp"
#include "platform/win32/trace.hpp"

namespace tl::platform {

using win32::ExtendedPath;
using win32::Win32Error;

Result<File> File::OpenWrite(const std::filesystem::path& path, bool truncate) {
  // Without truncation the existing contents stay and each write lands after them, because the
  // handle comes from OpenAppend.
  if (!truncate) return OpenAppend(path);
  auto h = win32::OpenPlainFile(path, GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (!h) return Fail(h.error());
  // Emptying is a step of its own after the open, so a failed open changes nothing. release()
  // comes last: until then h still owns the handle on the error path.
  if (auto emptied = win32::Truncate(h->get(), path); !emptied) return Fail(emptied.error());
  return File(reinterpret_cast<std::intptr_t>(h->release()), path);
}

Result<File> File::CreateNew(const std::filesystem::path& path, unsigned /*mode*/) {
  // Permission bits have no meaning here; the file inherits its folder's access rules.
  const std::wstring native = ExtendedPath(path);
  // CREATE_NEW checks and creates in one step, so of two racing callers only one succeeds.
  HANDLE h =
      ::CreateFileW(native.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Saved before EntryKindOf runs, since its own system calls may replace the last error.
    const DWORD err = ::GetLastError();
    const Error cause = Win32Error("create", path, err);
    // A folder standing at the name answers "access denied" rather than "exists".
    const bool taken = err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS ||
                       (err == ERROR_ACCESS_DENIED &&
                        EntryKindOf(path).value_or(EntryKind::Missing) != EntryKind::Missing);
    if (taken) return Fail(Error::Wrap(ErrExists, cause.message()));
    return Fail(cause);
  }
  return File(reinterpret_cast<std::intptr_t>(h), path);
}

Status File::WriteAll(std::string_view data) {
  // Write takes at most 1 GiB a call and may take less, so 2.5 GiB needs at least three rounds.
  // Empty data succeeds without a write.
  while (!data.empty()) {
    auto n = Write(data);
    if (!n) return Fail(n.error());
    // A successful write of zero bytes would loop here forever and leaves no system error to
    // report, hence the fixed code.
    if (*n == 0) return Fail(Win32Error("write", path_, ERROR_WRITE_FAULT));
    data.remove_prefix(*n);
  }
  return {};
}

Status File::Sync() {
  if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(handle_))) {
    return Fail(Win32Error("sync", path_, ::GetLastError()));
  }
  // Traced only once the flush has succeeded.
  win32::traceFsEvent(FsEvent::FlushFile, path_, {});
  return {};
}

}  // namespace tl::platform

/*
 * Opens the file unshared, writes the data in pieces until none is left, then flushes on request
 * and closes, reporting the first step that fails.
 */
#include "platform/win32/write_file.hpp"

#include <algorithm>

namespace tl::platform::win32 {

Status writeWholeFile(const std::filesystem::path& path, std::string_view data, WriteMode how) {
  const std::wstring native = ExtendedPath(path);
  Handle file(::CreateFileW(native.c_str(), GENERIC_WRITE, 0, how.Security, how.Disposition,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    return Fail(
        Win32Error(how.Disposition == CREATE_NEW ? "create" : "open", path, ::GetLastError()));
  }
  auto fail = [&](const char* op) -> Status {
    // Saved first, because closing and deleting can overwrite it. The handle must be closed before
    // the delete, which its lack of sharing would otherwise block.
    const DWORD err = ::GetLastError();
    file.reset();
    if (how.RemoveOnFailure) ::DeleteFileW(native.c_str());
    return Fail(Win32Error(op, path, err));
  };
  while (!data.empty()) {
    // WriteFile takes a 32-bit count; larger data goes in pieces.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file.get(), data.data(), chunk, &written, nullptr)) return fail("write");
    // Advances by what was really written, so a short write resumes at the right byte.
    data.remove_prefix(written);
  }
  if (how.Sync && !::FlushFileBuffers(file.get())) return fail("sync");
  // Released first, so the destructor does not close it again.
  if (!::CloseHandle(file.release())) return Fail(Win32Error("close", path, ::GetLastError()));
  return {};
}

}  // namespace tl::platform::win32

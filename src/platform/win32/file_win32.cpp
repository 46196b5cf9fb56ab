// The log is opened so that other programs can read, rename and delete it while we append (its
// rotation renames it, and a player may open it in an editor). The lock file lets readers in and
// nobody else: that sharing mode is what makes it a lock.
#include <algorithm>
#include <functional>
#include <utility>

#include "platform/file.hpp"
#include "platform/win32/plain_file.hpp"
#include "platform/win32/text.hpp"

namespace tl::platform {

using win32::ExtendedPath;
using win32::Win32Error;

namespace {

HANDLE native(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

std::function<size_t(const std::filesystem::path&, size_t)> roomFake;

}  // namespace

void SetVolumeRoomForTesting(std::function<size_t(const std::filesystem::path&, size_t)> room) {
  roomFake = std::move(room);
}

File::~File() {
  Close();
}

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

Result<File> File::OpenAppend(const std::filesystem::path& path) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end, as O_APPEND does.
  auto h = win32::OpenPlainFile(path, FILE_APPEND_DATA | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (!h) return Fail(h.error());
  return File(reinterpret_cast<std::intptr_t>(h->release()), path);
}

// mode: Windows keeps no permission bits; the folder's access list decides who may open it.
Result<File> File::CreateLocked(const std::filesystem::path& path, unsigned /*mode*/) {
  // Emptied only once the sharing check has passed, so a file another process holds is never
  // touched.
  auto h = win32::OpenPlainFile(path, GENERIC_WRITE, FILE_SHARE_READ);
  if (!h) return Fail(h.error());
  if (auto emptied = win32::Truncate(h->get(), path); !emptied) return Fail(emptied.error());
  return File(reinterpret_cast<std::intptr_t>(h->release()), path);
}

Result<size_t> File::Write(std::string_view data) {
  if (roomFake && !data.empty()) {
    const size_t room = std::min(roomFake(path_, data.size()), data.size());
    if (room == 0) return Fail(Win32Error("write", path_, ERROR_DISK_FULL));
    data = data.substr(0, room);
  }
  const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
  DWORD written = 0;
  if (!::WriteFile(native(handle_), data.data(), chunk, &written, nullptr)) {
    return Fail(Win32Error("write", path_, ::GetLastError()));
  }
  return static_cast<size_t>(written);
}

// FlushFileBuffers alone both writes and waits; there is nothing to set off ahead of it.
void File::StartFlush() {}

Result<int64_t> File::Size() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(native(handle_), &size)) {
    return Fail(Win32Error("stat", path_, ::GetLastError()));
  }
  return static_cast<int64_t>(size.QuadPart);
}

void File::Close() {
  if (handle_ != -1) {
    ::CloseHandle(native(handle_));
    handle_ = -1;
  }
}

}  // namespace tl::platform

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <utility>

#include "base/sys_error.hpp"
#include "platform/durable.hpp"
#include "platform/file.hpp"
#include "platform/fsops.hpp"
#include "platform/posix/trace.hpp"

namespace tl::platform {
namespace {

// Opens path for writing without ever writing through something other than a real file with one
// name: O_NOFOLLOW refuses a symbolic link (ELOOP), and what opens but is not a single-named
// regular file is closed again. Either way the name is removed and the open retried once; what
// still is not a plain file after that (a racing replacement) is refused. O_NONBLOCK keeps a
// planted pipe from blocking the open.
int openPlainFile(const std::filesystem::path& path, int flags, int& err, mode_t mode = 0644) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd >= 0) {
      struct stat st {};
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink <= 1) {
        // F_SETFL ignores the access mode and creation flags among these and keeps O_APPEND, so
        // the flags as opened, less O_NONBLOCK, need no F_GETFL first.
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        return fd;
      }
      ::close(fd);
      err = ELOOP;
    } else {
      err = errno;
      // ENXIO: a pipe without a reader; EISDIR: a folder, which is never removed here.
      if (err != ELOOP && err != ENXIO) return -1;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      err = errno;
      return -1;
    }
  }
  return -1;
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
  return OpenWrite(path, false);
}

Result<File> File::OpenWrite(const std::filesystem::path& path, bool truncate) {
  int err = 0;
  const int fd = openPlainFile(path, O_WRONLY | O_CREAT | (truncate ? O_TRUNC : O_APPEND), err);
  if (fd < 0) return Fail(SysErrorOf("open", path, err));
  return File(fd, path);
}

Result<File> File::CreateNew(const std::filesystem::path& path, unsigned mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(mode));
  if (fd < 0) {
    const int err = errno;
    if (err == EEXIST)
      return Fail(Error::Wrap(ErrExists, SysErrorOf("create", path, err).message()));
    return Fail(SysErrorOf("create", path, err));
  }
  return File(fd, path);
}

Result<File> File::CreateLocked(const std::filesystem::path& path, unsigned mode) {
  // O_CLOEXEC matters: a game started by the launcher must not inherit the hold and keep the
  // folder locked after the launcher has gone.
  int err = 0;
  const int fd = openPlainFile(path, O_WRONLY | O_CREAT, err, static_cast<mode_t>(mode));
  if (fd < 0) return Fail(SysErrorOf("open", path, err));
  File f(fd, path);
  // A file left by an abrupt end keeps the bits it was made with; the ones asked for now count.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) != mode) {
    static_cast<void>(::fchmod(fd, static_cast<mode_t>(mode)));
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    const Error cause = SysErrorOf("lock", path, err);
    if (err == EWOULDBLOCK) return Fail(Wrapf(ErrFileHeld, "{}", cause));
    return Fail(cause);
  }
  if (::ftruncate(fd, 0) != 0) return Fail(SysErrorOf("truncate", path, errno));
  return f;
}

Result<size_t> File::Write(std::string_view data) {
  if (roomFake && !data.empty()) {
    const size_t room = std::min(roomFake(path_, data.size()), data.size());
    if (room == 0) return Fail(SysErrorOf("write", path_, ENOSPC));
    data = data.substr(0, room);
  }
  for (;;) {
    const ssize_t n = ::write(static_cast<int>(handle_), data.data(), data.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Fail(SysErrorOf("write", path_, errno));
  }
}

Status File::WriteAll(std::string_view data) {
  while (!data.empty()) {
    auto n = Write(data);
    if (!n) return Fail(n.error());
    if (*n == 0) return Fail(SysErrorOf("write", path_, EIO));
    data.remove_prefix(*n);
  }
  return {};
}

Status File::Sync() {
  if (::fsync(static_cast<int>(handle_)) != 0) return Fail(SysErrorOf("sync", path_, errno));
  posix::traceFsEvent(FsEvent::FlushFile, path_, {});
  return {};
}

void File::StartFlush() {
#ifdef SYNC_FILE_RANGE_WRITE
  // A file system without the call fails it; the later flush does the whole work then.
  static_cast<void>(::sync_file_range(static_cast<int>(handle_), 0, 0, SYNC_FILE_RANGE_WRITE));
#endif
}

Result<int64_t> File::Size() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return Fail(SysErrorOf("stat", path_, errno));
  return static_cast<int64_t>(st.st_size);
}

void File::Close() {
  if (handle_ != -1) {
    ::close(static_cast<int>(handle_));
    handle_ = -1;
  }
}

}  // namespace tl::platform

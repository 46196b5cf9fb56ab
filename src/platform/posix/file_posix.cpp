#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/fileio.hpp"
#include "platform/file.hpp"

namespace tl::platform {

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
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(SysErrorOf("open", path, errno));
  return File(fd, path);
}

Result<File> File::CreateLocked(const std::filesystem::path& path) {
  // O_CLOEXEC matters: a game started by the launcher must not inherit the hold and keep the
  // folder locked after the launcher has gone.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(SysErrorOf("open", path, errno));
  File f(fd, path);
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
  for (;;) {
    const ssize_t n = ::write(static_cast<int>(handle_), data.data(), data.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Fail(SysErrorOf("write", path_, errno));
  }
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

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/fileio.hpp"
#include "platform/private_file.hpp"

namespace tl::platform {

Status WriteNewPrivateFile(const std::filesystem::path& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(SysErrorOf("create", path, errno));
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return Fail(SysErrorOf("write", path, err));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return Fail(SysErrorOf("sync", path, err));
  }
  if (::close(fd) != 0) return Fail(SysErrorOf("close", path, errno));
  return {};
}

}  // namespace tl::platform

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/fs.hpp"

namespace tl::platform {

Status WriteFileSynced(const std::filesystem::path& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(SysErrorOf("open", path, errno));
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Fail(SysErrorOf("write", path, err));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(SysErrorOf("sync", path, err));
  }
  if (::close(fd) != 0) return Fail(SysErrorOf("close", path, errno));
  return {};
}

std::optional<FileInfo> StatPath(const std::filesystem::path& path) {
  return StatPath(path.c_str());
}

std::optional<FileInfo> StatPath(const std::filesystem::path::value_type* nativePath) {
  struct stat st {};
  if (::stat(nativePath, &st) != 0) return std::nullopt;
  FileInfo info;
  info.regular = S_ISREG(st.st_mode);
  info.directory = S_ISDIR(st.st_mode);
  info.size = static_cast<int64_t>(st.st_size);
  info.mtimeUnix = static_cast<int64_t>(st.st_mtim.tv_sec);
  return info;
}

namespace {
std::function<Result<int64_t>(const std::filesystem::path&)> freeSpaceFake;
}

void SetFreeSpaceForTesting(std::function<Result<int64_t>(const std::filesystem::path&)> fake) {
  freeSpaceFake = std::move(fake);
}

Result<int64_t> FreeSpace(const std::filesystem::path& path) {
  if (freeSpaceFake) return freeSpaceFake(path);
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return Fail(SysErrorOf("statvfs", path, errno));
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

}  // namespace tl::platform

/*
 * Streams a file through the caller's buffer, which each read overwrites, so consume must not keep
 * its view.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/sys_error.hpp"
#include "platform/read_file.hpp"

namespace tl::platform {

Result<int64_t> ReadFileThrough(const std::filesystem::path& path, std::span<char> buffer,
                                const std::function<void(std::string_view)>& consume,
                                std::stop_token stop) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Fail(SysErrorOf("open", path, errno));
  // Closes fd on every return, and when consume throws.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  int64_t total = 0;
  for (;;) {
    // A stop during the last consume still gives "cancelled", since the end shows only at the next
    // read.
    if (stop.stop_requested()) return Fail(Error("cancelled"));
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysErrorOf("read", path, errno));
    }
    // An empty buffer also ends here, with total 0.
    if (n == 0) return total;
    consume(std::string_view(buffer.data(), static_cast<size_t>(n)));
    total += n;
  }
}

}  // namespace tl::platform

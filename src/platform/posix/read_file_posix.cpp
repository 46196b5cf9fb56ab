#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/sys_error.hpp"
#include "platform/read_file.hpp"

namespace tl::platform {

namespace {

Error tooLarge(const std::filesystem::path& path, int64_t maxBytes) {
  return Errorf("read {}: larger than the limit of {} B", path.string(), maxBytes);
}

}  // namespace

Result<std::string> ReadRegularFile(const std::filesystem::path& path, int64_t maxBytes) {
  // Non-blocking so that opening a FIFO does not wait for a writer; the type is checked on the
  // open descriptor, so nothing can be swapped in between the check and the read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Fail(SysErrorOf("open", path, errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(SysErrorOf("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Fail(Errorf("read {}: not a regular file", path.string()));
  if (st.st_size > maxBytes) return Fail(tooLarge(path, maxBytes));

  // One byte more than the cap is asked for, to notice a file that grew after the fstat.
  std::string out(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t have = 0;
  for (;;) {
    if (have == out.size()) {
      if (static_cast<int64_t>(have) > maxBytes) return Fail(tooLarge(path, maxBytes));
      out.resize(std::min<size_t>(out.size() * 2, static_cast<size_t>(maxBytes) + 1));
    }
    const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysErrorOf("read", path, errno));
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  if (static_cast<int64_t>(have) > maxBytes) return Fail(tooLarge(path, maxBytes));
  out.resize(have);
  return out;
}

Result<int64_t> ReadFileThrough(const std::filesystem::path& path, std::span<char> buffer,
                                const std::function<void(std::string_view)>& consume,
                                std::stop_token stop) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Fail(SysErrorOf("open", path, errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  int64_t total = 0;
  for (;;) {
    if (stop.stop_requested()) return Fail(Error("cancelled"));
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysErrorOf("read", path, errno));
    }
    if (n == 0) return total;
    consume(std::string_view(buffer.data(), static_cast<size_t>(n)));
    total += n;
  }
}

}  // namespace tl::platform

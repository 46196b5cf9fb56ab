#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/sys_error.hpp"
#include "platform/regular_file_reader.hpp"

namespace tl::platform {

namespace {

Error tooLarge(const std::filesystem::path& path, int64_t maxBytes) {
  return Errorf("read {}: larger than the limit of {} B", path.string(), maxBytes);
}

}  // namespace

void RegularFileReader::close() {
  if (handle_ != -1) ::close(static_cast<int>(std::exchange(handle_, -1)));
}

Result<RegularFileReader> RegularFileReader::Open(const std::filesystem::path& path,
                                                  int64_t maxBytes) {
  // Non-blocking so that opening a FIFO does not wait for a writer; the type is checked on the
  // open descriptor, so nothing can be swapped in between the check and the reads.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Fail(SysErrorOf("open", path, errno));
  RegularFileReader reader(fd, path, maxBytes, 0);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(SysErrorOf("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Fail(Errorf("read {}: not a regular file", path.string()));
  if (st.st_size > maxBytes) return Fail(tooLarge(path, maxBytes));
  reader.size_ = st.st_size;
  return reader;
}

Result<size_t> RegularFileReader::Read(std::span<char> buffer) {
  if (read_ > maxBytes_) return Fail(tooLarge(path_, maxBytes_));
  // At most one byte past the cap is asked for: enough to notice a file that grew after the open.
  const size_t want = static_cast<size_t>(
      std::min<uint64_t>(buffer.size(), static_cast<uint64_t>(maxBytes_ - read_) + 1));
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), buffer.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysErrorOf("read", path_, errno));
    }
    read_ += n;
    if (read_ > maxBytes_) return Fail(tooLarge(path_, maxBytes_));
    return static_cast<size_t>(n);
  }
}

}  // namespace tl::platform

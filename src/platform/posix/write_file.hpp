// The one whole-file write of the POSIX layer: open with the caller's flags and mode, write every
// byte (retrying interrupted writes), optionally flush to stable storage, close.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>

#include "base/sys_error.hpp"

namespace tl::platform::posix {

struct WriteMode {
  int Flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  mode_t Mode = 0644;
  bool Sync = false;
  // Remove a file this call created when writing it fails, so nothing half written stays.
  bool RemoveOnFailure = false;
};

inline Status writeWholeFile(const std::filesystem::path& path, std::string_view data,
                             WriteMode how) {
  const int fd = ::open(path.c_str(), how.Flags, how.Mode);
  if (fd < 0) return Fail(SysErrorOf((how.Flags & O_EXCL) ? "create" : "open", path, errno));
  auto fail = [&](const char* op, int err) -> Status {
    ::close(fd);
    if (how.RemoveOnFailure) ::unlink(path.c_str());
    return Fail(SysErrorOf(op, path, err));
  };
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (how.Sync && ::fsync(fd) != 0) return fail("sync", errno);
  if (::close(fd) != 0) return Fail(SysErrorOf("close", path, errno));
  return {};
}

}  // namespace tl::platform::posix

/*
 * Process-level queries and signal setup.
 */
#include <unistd.h>

#include <csignal>

#include "base/sys_error.hpp"
#include "platform/process.hpp"

namespace tl::platform {

Result<std::filesystem::path> ExecutablePath() {
  std::error_code ec;
  // The kernel's link names the running file; once that is deleted, the target ends in "
  // (deleted)".
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Fail(SysError("readlink", "/proc/self/exe", ec));
  return p;
}

int64_t ProcessId() {
  return static_cast<int64_t>(::getpid());
}

void IgnoreBrokenPipe() {
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace tl::platform

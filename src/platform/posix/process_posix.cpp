#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "base/sys_error.hpp"
#include "platform/process.hpp"

namespace tl::platform {

Result<std::filesystem::path> ExecutablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Fail(SysError("readlink", "/proc/self/exe", ec));
  return p;
}

int64_t ProcessId() {
  return static_cast<int64_t>(::getpid());
}

int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
}

void IgnoreBrokenPipe() {
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace tl::platform

#include <sched.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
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

void ReturnFreedMemory() {
#ifdef __GLIBC__
  // Each thread allocates from an arena of its own, and what one frees stays resident there for
  // that arena's later use rather than serving another thread's; this returns the free pages of
  // every arena.
  malloc_trim(0);
#endif
}

}  // namespace tl::platform

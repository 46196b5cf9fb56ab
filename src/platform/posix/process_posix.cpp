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
  // The kernel's link names the running file; once that is deleted, the target ends in "
  // (deleted)".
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

void ReturnLargeBlocksWhenFreed() {
#ifdef __GLIBC__
  // Set once, the threshold also stops the allocator raising it each time a large block is freed,
  // which is what made later blocks of that size come from the retained heap.
  // At 256 KiB the hashing threads' buffers were mapped afresh for every verify, which cost it 8 %.
  constexpr int kLargeBlock = 1 << 20;
  mallopt(M_MMAP_THRESHOLD, kLargeBlock);
#endif
}

}  // namespace tl::platform

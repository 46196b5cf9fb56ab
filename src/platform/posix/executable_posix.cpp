/*
 * Adds execute permission to a file for just the classes that may read it, and answers whether a
 * running program's file can be replaced.
 */
#include <sys/stat.h>

#include <cerrno>

#include "base/sys_error.hpp"
#include "platform/executable.hpp"

namespace tl::platform {

Status MakeExecutable(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(SysErrorOf("stat", path, errno));
  const mode_t mode = st.st_mode & 07777;
  // Each read bit (0444) shifted onto its class's execute bit (0111).
  const mode_t wanted = mode | ((mode & 0444) >> 2);
  // Mode 0640 gives 0750 here; a mode that already fits needs no chmod, which only the owner or
  // root may do.
  if (wanted == mode) return {};
  if (::chmod(path.c_str(), wanted) != 0) return Fail(SysErrorOf("chmod", path, errno));
  return {};
}

bool CanReplaceRunningExecutable() {
  return true;
}

}  // namespace tl::platform

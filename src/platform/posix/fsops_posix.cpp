/*
 * Creates folder chains, writes files without a flush and unlinks single files, reporting errno as
 * a Status. Removal first asks a process-wide predicate, which can make it fail as if the file
 * were busy.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/sys_error.hpp"
#include "platform/fsops.hpp"
#include "platform/posix/write_file.hpp"

namespace tl::platform {
namespace {

std::function<bool(const std::filesystem::path&)>& removeBlocker() {
  static std::function<bool(const std::filesystem::path&)> blocker;
  return blocker;
}

}  // namespace

Status MakeDirs(const std::filesystem::path& path, unsigned mode) {
  if (path.empty()) return {};
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(SysErrorOf("mkdir", path, ENOTDIR));
  }
  // Parents come first: "a/b" recurses to "a", then to the empty path, which succeeds at once. The
  // root is its own parent, so this test ends the recursion there.
  if (const auto parent = path.parent_path(); parent != path) {
    if (auto made = MakeDirs(parent, mode); !made) return made;
  }
  // Another process may create the folder after the stat above, so EEXIST counts as success.
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
    return Fail(SysErrorOf("mkdir", path, errno));
  }
  return {};
}

Status WriteFilePlain(const std::filesystem::path& path, std::string_view data) {
  return posix::writeWholeFile(path, data, {});
}

Status RemoveFile(const std::filesystem::path& path) {
  if (const auto& blocked = removeBlocker(); blocked && blocked(path)) {
    return Fail(SysErrorOf("remove", path, EBUSY));
  }
  if (::unlink(path.c_str()) == 0) return {};
  // Saved because building the error may overwrite errno.
  const int err = errno;
  if (err == ENOENT) {
    return Fail(Error::Wrap(ErrNotExist, SysErrorOf("remove", path, err).message()));
  }
  return Fail(SysErrorOf("remove", path, err));
}

void SetRemoveBlockerForTesting(std::function<bool(const std::filesystem::path&)> blocked) {
  removeBlocker() = std::move(blocked);
}

}  // namespace tl::platform

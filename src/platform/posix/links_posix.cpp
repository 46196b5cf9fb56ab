/*
 * Classifies and removes directory entries without following a link in the last component, so a
 * link is treated as itself and its target stays untouched.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/sys_error.hpp"
#include "platform/fsops.hpp"
#include "platform/links.hpp"

namespace tl::platform {

Result<EntryKind> EntryKindOf(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    const int err = errno;
    // ENOTDIR means a parent component is not a folder, so nothing can exist at this path.
    if (err == ENOENT || err == ENOTDIR) return EntryKind::Missing;
    return Fail(SysErrorOf("lstat", path, err));
  }
  if (S_ISLNK(st.st_mode)) return EntryKind::Link;
  if (S_ISREG(st.st_mode)) return EntryKind::File;
  if (S_ISDIR(st.st_mode)) return EntryKind::Directory;
  return EntryKind::Other;
}

Status RemoveNoFollow(const std::filesystem::path& path) {
  // unlink never follows the last component; a real folder answers EISDIR and takes rmdir.
  int rc = ::unlink(path.c_str());
  int err = errno;
  // rmdir takes only empty folders; a filled one fails and keeps its contents.
  if (rc != 0 && err == EISDIR) {
    rc = ::rmdir(path.c_str());
    err = errno;
  }
  if (rc == 0) return {};
  if (err == ENOENT || err == ENOTDIR) {
    return Fail(Error::Wrap(ErrNotExist, SysErrorOf("remove", path, err).message()));
  }
  return Fail(SysErrorOf("remove", path, err));
}

}  // namespace tl::platform

/*
 * Inspects and removes a directory entry itself, never what a link points to. EntryOf treats a
 * missing path as an ordinary answer, a default Entry, while RemoveNoFollow reports it as an error
 * wrapping ErrNotExist.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/sys_error.hpp"
#include "platform/fsops.hpp"
#include "platform/links.hpp"
#include "platform/posix/file_error.hpp"

namespace tl::platform {

Result<Entry> EntryOf(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return Entry{};
    return Fail(SysErrorOf("lstat", path, err));
  }
  if (S_ISLNK(st.st_mode)) return Entry{.Kind = EntryKind::Link};
  if (S_ISDIR(st.st_mode)) return Entry{.Kind = EntryKind::Directory};
  if (!S_ISREG(st.st_mode)) return Entry{.Kind = EntryKind::Other};
  // Size and time are filled in for regular files only; the other kinds keep the defaults.
  return Entry{.Kind = EntryKind::File,
               .Size = static_cast<int64_t>(st.st_size),
               .MTimeUnix = static_cast<int64_t>(st.st_mtim.tv_sec)};
}

Status RemoveNoFollow(const std::filesystem::path& path) {
  if (posix::heldForTesting(path)) return Fail(posix::fileError("remove", path, EBUSY));
  // unlink never follows the last component; a real folder answers EISDIR and takes rmdir.
  int rc = ::unlink(path.c_str());
  int err = errno;
  // The errno is taken again after rmdir so that its own failure is reported, such as ENOTEMPTY
  // for a folder with contents, instead of the EISDIR from unlink.
  if (rc != 0 && err == EISDIR) {
    rc = ::rmdir(path.c_str());
    err = errno;
  }
  if (rc == 0) return {};
  return Fail(posix::fileError("remove", path, err));
}

}  // namespace tl::platform

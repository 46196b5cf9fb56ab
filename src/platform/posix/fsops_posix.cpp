/*
 * Creates folders, writes and removes files and restores write permission, turning failed system
 * calls into errors that callers can branch on. The two fileError overloads do that sorting: the
 * path form words the message, and the message form picks the sentinel to wrap from the errno. A
 * test predicate kept in heldSeam can make a path look busy, which RemoveFile asks about before it
 * touches the disk.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/sys_error.hpp"
#include "platform/fsops.hpp"
#include "platform/posix/file_error.hpp"
#include "platform/posix/write_file.hpp"

namespace tl::platform {
namespace {

std::function<bool(const std::filesystem::path&)>& heldSeam() {
  static std::function<bool(const std::filesystem::path&)> held;
  return held;
}

}  // namespace

namespace posix {

Error fileError(std::string message, int err) {
  if (err == ENOENT || err == ENOTDIR) return Error::Wrap(ErrNotExist, std::move(message));
  if (err == EBUSY || err == ETXTBSY) return Error::Wrap(ErrInUse, std::move(message));
  if (IsDiskFullCode({err, std::generic_category()})) {
    return Error::Wrap(ErrDiskFull, std::move(message));
  }
  return Error(std::move(message));
}

Error fileError(const char* op, const std::filesystem::path& path, int err) {
  // SysErrorOf tells a full disk itself.
  Error e = SysErrorOf(op, path, err);
  if (err == ENOENT || err == ENOTDIR || err == EBUSY || err == ETXTBSY) {
    return fileError(e.message(), err);
  }
  return e;
}

bool heldForTesting(const std::filesystem::path& path) {
  const auto& held = heldSeam();
  // With no predicate installed, no path counts as held.
  return held && held(path);
}

}  // namespace posix

// Climbs to the nearest ancestor that exists, then creates downwards: for a/b/c with only a
// present, b is made first, then c. The empty path ends the climb of a relative path, and a root,
// being its own parent, ends that of an absolute one.
Status MakeDirs(const std::filesystem::path& path, unsigned mode) {
  if (path.empty()) return {};
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(SysErrorOf("mkdir", path, ENOTDIR));
  }
  if (const auto parent = path.parent_path(); parent != path) {
    if (auto made = MakeDirs(parent, mode); !made) return made;
  }
  // EEXIST passes because another process may create the same folder between the stat and this
  // call.
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
    return Fail(SysErrorOf("mkdir", path, errno));
  }
  return {};
}

Status WriteFilePlain(const std::filesystem::path& path, std::string_view data) {
  return posix::writeWholeFile(path, data, {});
}

Status RemoveFile(const std::filesystem::path& path) {
  if (posix::heldForTesting(path)) return Fail(posix::fileError("remove", path, EBUSY));
  if (::unlink(path.c_str()) == 0) return {};
  const int err = errno;
  // A folder's name is "not there" only when nothing at all stands there.
  if (err == ENOTDIR) return Fail(SysErrorOf("remove", path, err));
  return Fail(posix::fileError("remove", path, err));
}

// A path that does not exist counts as success, as there is nothing to clear.
Status ClearReadOnly(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return Fail(SysErrorOf("lstat", path, errno));
  }
  // Links and special files are left alone. A 0444 file becomes 0644 below: just the owner's write
  // bit is added.
  if (!(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) || (st.st_mode & S_IWUSR) != 0) return {};
  // AT_SYMLINK_NOFOLLOW: should a link replace the entry since the look, it is refused, not
  // followed.
  if (::fchmodat(AT_FDCWD, path.c_str(), (st.st_mode & 07777) | S_IWUSR, AT_SYMLINK_NOFOLLOW) !=
      0) {
    return Fail(SysErrorOf("chmod", path, errno));
  }
  return {};
}

void SetHeldForTesting(std::function<bool(const std::filesystem::path&)> held) {
  heldSeam() = std::move(held);
}

}  // namespace tl::platform

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/sys_error.hpp"
#include "platform/durable.hpp"
#include "platform/fsops.hpp"
#include "platform/posix/file_error.hpp"
#include "platform/posix/trace.hpp"

namespace tl::platform {
namespace {

using Trace =
    std::function<void(FsEvent, const std::filesystem::path&, const std::filesystem::path&)>;

// Built on first use, so it is ready even for a call made during static initialisation.
Trace& trace() {
  static Trace t;
  return t;
}

// Opens path read-only (enough for fsync here), never through a link; -1 with errno ELOOP for one.
Status flushAt(const std::filesystem::path& path, int extraFlags, FsEvent event) {
  if (posix::heldForTesting(path)) return Fail(posix::fileError("open", path, EBUSY));
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | extraFlags);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP) return {};
    // ENOTDIR is no "not there" here: a file where a folder was asked for is one.
    if (err == ENOTDIR) return Fail(SysErrorOf("open", path, err));
    return Fail(posix::fileError("open", path, err));
  }
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  // Some file systems cannot flush a folder and say so with EINVAL; nothing more can be done.
  if (rc != 0 && !(err == EINVAL && (extraFlags & O_DIRECTORY))) {
    return Fail(SysErrorOf("sync", path, err));
  }
  posix::traceFsEvent(event, path, {});
  return {};
}

}  // namespace

namespace posix {
void traceFsEvent(FsEvent event, const std::filesystem::path& from,
                  const std::filesystem::path& to) {
  if (const auto& t = trace()) t(event, from, to);
}
}  // namespace posix

void SetFsTraceForTesting(Trace t) {
  trace() = std::move(t);
}

Status FlushFile(const std::filesystem::path& path) {
  return flushAt(path, 0, FsEvent::FlushFile);
}

Status FlushDir(const std::filesystem::path& path) {
  return flushAt(path, O_DIRECTORY, FsEvent::FlushDir);
}

Status Rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  int err = 0;
  if (posix::heldForTesting(from) || posix::heldForTesting(to)) {
    err = EBUSY;
  } else if (::rename(from.c_str(), to.c_str()) != 0) {
    err = errno;
  }
  if (err != 0) {
    // Which end was missing cannot be told apart here; callers that care look first.
    const std::string message =
        fmt::format("rename {} {}: {}", from.string(), to.string(),
                    std::error_code(err, std::generic_category()).message());
    if (err == ENOENT || err == ENOTDIR) return Fail(Error(message));
    return Fail(posix::fileError(message, err));
  }
  posix::traceFsEvent(FsEvent::Rename, from, to);
  return {};
}

}  // namespace tl::platform

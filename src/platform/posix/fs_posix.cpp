/*
 * Adapts stat, rename, statvfs and whole-file writing to the project's result types, mostly
 * carrying errno into the error. Free-space queries go first to a process-wide replacement
 * function, when one is set.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/fs.hpp"
#include "platform/posix/write_file.hpp"

namespace tl::platform {

Status WriteFileSynced(const std::filesystem::path& path, std::string_view data) {
  return posix::writeWholeFile(path, data, {.Sync = true});
}

std::optional<FileInfo> StatPath(const std::filesystem::path& path) {
  return StatPath(path.c_str());
}

std::optional<FileInfo> StatPath(const std::filesystem::path::value_type* nativePath) {
  struct stat st {};
  // Every failure gives nullopt, not only a missing file; links are followed, so a dangling link
  // does too.
  if (::stat(nativePath, &st) != 0) return std::nullopt;
  FileInfo info;
  info.Regular = S_ISREG(st.st_mode);
  info.Directory = S_ISDIR(st.st_mode);
  info.Size = static_cast<int64_t>(st.st_size);
  info.MTimeUnix = static_cast<int64_t>(st.st_mtim.tv_sec);
  return info;
}

std::error_code RenameReplacing(const std::filesystem::path& from,
                                const std::filesystem::path& to) {
  // An existing target is replaced atomically, but a rename across file systems fails with EXDEV.
  if (::rename(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
  return {};
}

namespace {
std::function<Result<int64_t>(const std::filesystem::path&)> freeSpaceFake;
}

void SetFreeSpaceForTesting(std::function<Result<int64_t>(const std::filesystem::path&)> fake) {
  freeSpaceFake = std::move(fake);
}

Result<int64_t> FreeSpace(const std::filesystem::path& path) {
  if (freeSpaceFake) return freeSpaceFake(path);
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return Fail(SysErrorOf("statvfs", path, errno));
  // Blocks available to unprivileged users, counted in f_frsize units: 1000 blocks of 4096 give
  // 4096000 bytes.
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

}  // namespace tl::platform

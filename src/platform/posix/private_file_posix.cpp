/*
 * Creates owner-only files through the shared whole-file write and tests the read bits of existing
 * ones.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/sys_error.hpp"
#include "platform/posix/write_file.hpp"
#include "platform/private_file.hpp"

namespace tl::platform {

// O_EXCL fails on an existing path before RemoveOnFailure can act, so only a file created here is
// ever unlinked.
Status WriteNewPrivateFile(const std::filesystem::path& path, std::string_view data) {
  return posix::writeWholeFile(path, data,
                               {.Flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                .Mode = 0600,
                                .Sync = true,
                                .RemoveOnFailure = true});
}

Result<bool> ReadableByOthers(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(SysErrorOf("stat", path, errno));
  // Mode 0640 gives true, 0620 false.
  return (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

}  // namespace tl::platform

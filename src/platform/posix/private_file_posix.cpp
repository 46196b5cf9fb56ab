/*
 * Creates an owner-only file through the shared writer. O_EXCL refuses an existing name, even a
 * link, so cleanup after a failed write removes only what this call created.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/write_file.hpp"
#include "platform/private_file.hpp"

namespace tl::platform {

Status WriteNewPrivateFile(const std::filesystem::path& path, std::string_view data) {
  return posix::writeWholeFile(path, data,
                               {.Flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                .Mode = 0600,
                                .Sync = true,
                                .RemoveOnFailure = true});
}

}  // namespace tl::platform

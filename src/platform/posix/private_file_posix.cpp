#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/write_file.hpp"
#include "platform/private_file.hpp"

namespace tl::platform {

Status WriteNewPrivateFile(const std::filesystem::path& path, std::string_view data) {
  return posix::writeWholeFile(path, data,
                               {.flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                .mode = 0600,
                                .sync = true,
                                .removeOnFailure = true});
}

}  // namespace tl::platform

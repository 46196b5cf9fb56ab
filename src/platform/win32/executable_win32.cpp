#include "platform/executable.hpp"

namespace tl::platform {

// Windows keeps no execute permission bit: whatever may be read may be started.
Status MakeExecutable(const std::filesystem::path& /*path*/) {
  return {};
}

bool CanReplaceRunningExecutable() {
  return false;
}

}  // namespace tl::platform

#include "platform/process.hpp"

namespace tl::platform {

// A write to a closed pipe fails with ERROR_NO_DATA here; no signal ends the process.
void IgnoreBrokenPipe() {}

}  // namespace tl::platform

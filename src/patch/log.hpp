// The patch engine's log: one slot for the whole namespace, filled once at start-up.
#pragma once

#include "base/logsink.hpp"

namespace tl::patch {

// Installs the namespace's log sink; an empty one is ignored. Call once at start-up.
void SetLogger(LogSink sink);

LogSlot& patchLog();

}  // namespace tl::patch

/*
 * Holds one process-wide log slot, built when patchLog is first called.
 */
#include "patch/log.hpp"

namespace tl::patch {

LogSlot& patchLog() {
  static LogSlot slot;
  return slot;
}

void SetLogger(LogSink sink) {
  if (sink) patchLog().Set(std::move(sink));
}

}  // namespace tl::patch

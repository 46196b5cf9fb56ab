#include "patch/in_use.hpp"

#include "patch/log.hpp"
#include "platform/fsops.hpp"

namespace tl::patch {

Error failedOn(std::string_view path, const Error& cause, std::string message) {
  if (!platform::MayBeHeld(cause)) return Error::Wrap(cause, std::move(message));
  return Error::WrapWithPayload(cause, std::move(message), FileInUseError{std::string(path)});
}

LogSink heldLog(std::string_view area) {
  return [area = std::string(area)](std::string_view line) {
    patchLog().Printf("{}: {}", area, line);
  };
}

}  // namespace tl::patch

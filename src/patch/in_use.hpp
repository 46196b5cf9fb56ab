// A file that another program kept from being moved or deleted, as the engine reports it, so
// that the player can be told which one to close.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/logsink.hpp"

namespace tl::patch {

// The payload of an engine error whose cause is a file still in use by another program once the
// waiting was over (platform::MayBeHeld); find it with As<FileInUseError>(err).
struct FileInUseError {
  std::string Path;  // the manifest path, or the tool file's path below the install folder
};

// "message", wrapping cause; carries a FileInUseError for path when the cause says the file was
// held.
Error failedOn(std::string_view path, const Error& cause, std::string message);

// Where the waiting for a held file is logged: the namespace log, each line behind "area: ".
LogSink heldLog(std::string_view area);

}  // namespace tl::patch

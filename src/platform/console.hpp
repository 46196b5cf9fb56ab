// The process's standard streams, written without a buffer of ours so that nothing waits in
// memory when the process ends abruptly.
#pragma once

#include <string_view>

namespace tl::platform {

// One attempt to write all of text; errors are ignored.
void WriteStdout(std::string_view text);
void WriteStderr(std::string_view text);

}  // namespace tl::platform

// The Win32 layer's side of the flush-and-rename test seam of durable.hpp.
#pragma once

#include <filesystem>

#include "platform/durable.hpp"

namespace tl::platform::win32 {

void traceFsEvent(FsEvent event, const std::filesystem::path& from,
                  const std::filesystem::path& to);

}  // namespace tl::platform::win32

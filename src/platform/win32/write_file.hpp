// The one whole-file write of the Win32 layer: create with the caller's disposition and security,
// write every byte, optionally flush to stable storage, close.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "platform/win32/text.hpp"

namespace tl::platform::win32 {

struct WriteMode {
  DWORD Disposition = CREATE_ALWAYS;
  SECURITY_ATTRIBUTES* Security = nullptr;
  bool Sync = false;
  // Remove a file this call created when writing it fails, so nothing half written stays.
  bool RemoveOnFailure = false;
};

Status writeWholeFile(const std::filesystem::path& path, std::string_view data, WriteMode how);

}  // namespace tl::platform::win32

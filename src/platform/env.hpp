// The environment and the per-user folders the system names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tl::platform {

// The variable's value; nullopt when it is not set (an empty value is set).
std::optional<std::string> LookupEnv(std::string_view name);
// The variable's value, empty when unset.
std::string GetEnv(std::string_view name);

// The user's profile folder (USERPROFILE on Windows, HOME elsewhere); empty when unknown.
std::string HomeDir();

// The system's temporary folder for the current user: GetTempPath's answer without its trailing
// separator on Windows (a drive's root keeps it), TMPDIR or else /tmp elsewhere.
std::string TempDir();

// Folders the system itself keeps a record of, wherever the user or an administrator moved them.
enum class KnownFolder {
  Profile,
  ProgramFiles,
  ProgramFilesX86,
  Windows,
  Downloads,
  Desktop,
  CloudSync,  // the system's own cloud-synchronised folder
};

// The folder's path as the system records it; empty when it keeps no such record (on POSIX
// systems only the profile folder is known).
std::string KnownFolderPath(KnownFolder which);

}  // namespace tl::platform

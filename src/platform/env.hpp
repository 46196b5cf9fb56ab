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

// The system's temporary folder for the current user (TMPDIR, else /tmp, here).
std::string TempDir();

}  // namespace tl::platform

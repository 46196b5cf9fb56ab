/*
 * Reads environment variables and derives the home and temporary folders from them; only LookupEnv
 * tells an unset variable from an empty one.
 */
#include <cstdlib>
#include <string>

#include "platform/env.hpp"

namespace tl::platform {

std::optional<std::string> LookupEnv(std::string_view name) {
  // The copy supplies the terminating null that a string_view need not have.
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string GetEnv(std::string_view name) {
  return LookupEnv(name).value_or("");
}

std::string HomeDir() {
  return GetEnv("HOME");
}

std::string TempDir() {
  std::string dir = GetEnv("TMPDIR");
  return dir.empty() ? "/tmp" : dir;
}

std::string KnownFolderPath(KnownFolder which) {
  return which == KnownFolder::Profile ? HomeDir() : std::string();
}

}  // namespace tl::platform

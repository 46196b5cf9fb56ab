#include <dlfcn.h>
#include <fmt/format.h>

#include <fstream>

#include "platform/posix/package_status.hpp"
#include "platform/webengine.hpp"

namespace tl::platform {
namespace {

constexpr const char* kLibrary = "libwebkit2gtk-4.1.so.0";
constexpr std::string_view kPackage = "libwebkit2gtk-4.1-0";
constexpr const char* kDpkgStatus = "/var/lib/dpkg/status";

// Only a library that is already loaded is asked: loading it just to ask costs a few hundred
// milliseconds and runs its initialisers in a process that will never use it.
std::string loadedLibraryVersion() {
  void* lib = ::dlopen(kLibrary, RTLD_LAZY | RTLD_NOLOAD);
  if (lib == nullptr) return {};
  using VersionPart = unsigned (*)();
  auto major = reinterpret_cast<VersionPart>(::dlsym(lib, "webkit_get_major_version"));
  auto minor = reinterpret_cast<VersionPart>(::dlsym(lib, "webkit_get_minor_version"));
  auto micro = reinterpret_cast<VersionPart>(::dlsym(lib, "webkit_get_micro_version"));
  std::string v;
  if (major && minor && micro) v = fmt::format("{}.{}.{}", major(), minor(), micro());
  ::dlclose(lib);
  return v;
}

std::string upstreamPart(std::string v) {
  if (const auto colon = v.find(':'); colon != std::string::npos) v.erase(0, colon + 1);
  if (const auto dash = v.rfind('-'); dash != std::string::npos) v.resize(dash);
  return v;
}

}  // namespace

std::string InstalledPackageVersion(std::istream& status, std::string_view package) {
  // Stanzas are separated by blank lines; a stanza counts when its Status ends in "installed"
  // ("install ok installed"), not "config-files" or "half-installed".
  std::string line, name, state, version;
  auto finish = [&]() -> std::string {
    std::string found;
    if (name == package && state.ends_with(" installed")) found = upstreamPart(version);
    name.clear();
    state.clear();
    version.clear();
    return found;
  };
  while (std::getline(status, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      if (auto v = finish(); !v.empty()) return v;
    } else if (line.starts_with("Package: ")) {
      name = line.substr(9);
    } else if (line.starts_with("Status: ")) {
      state = line.substr(8);
    } else if (line.starts_with("Version: ")) {
      version = line.substr(9);
    }
  }
  return finish();
}

std::vector<std::string> WebEngineVersions() {
  std::vector<std::string> out;
  out.push_back(loadedLibraryVersion());
  std::ifstream status(kDpkgStatus);
  out.push_back(status ? InstalledPackageVersion(status, kPackage) : std::string());
  return out;
}

}  // namespace tl::platform

// The proxy the user set in the system's own settings, for systems where programs are expected
// to follow those rather than environment variables.
#pragma once

#include <optional>
#include <string>

namespace tl::platform {

struct ProxySettings {
  // "host:port" for every scheme, or per scheme: "http=host:port;https=host:port".
  std::string Servers;
  // Hosts reached directly, separated by ';' or blanks: "*.example.com", "<local>", ...
  std::string Bypass;
};

// The settings when a fixed proxy is configured; nullopt otherwise, and always on POSIX systems,
// where the HTTP client reads the environment's proxy variables itself.
std::optional<ProxySettings> SystemProxy();

}  // namespace tl::platform

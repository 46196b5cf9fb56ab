// The system's proxy settings (platform::SystemProxy) in the form libcurl takes them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/proxy.hpp"

namespace tl {

struct CurlProxy {
  std::string Proxy;    // CURLOPT_PROXY: "http://host:port"
  std::string NoProxy;  // CURLOPT_NOPROXY: comma-separated host names and domain suffixes
};

// The proxy for requests of scheme ("http" or "https"); nullopt when the settings name none for
// it, in which case requests of that scheme go direct. Bypass entries curl cannot express (a
// wildcard other than a leading "*.", or "<local>" for names without a dot) are left out.
std::optional<CurlProxy> ProxyForScheme(const platform::ProxySettings& settings,
                                        std::string_view scheme);

}  // namespace tl

/*
 * Picks the proxy for one URL scheme out of the system's server list and rewrites the bypass list
 * for libcurl.
 */
#include "net/http_proxy.hpp"

#include <vector>

#include "base/strings.hpp"

namespace tl {
namespace {

std::vector<std::string_view> Split(std::string_view text) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("; \t\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::string NoProxyList(std::string_view bypass) {
  std::string out;
  for (std::string_view entry : Split(bypass)) {
    // "*.example.com" becomes ".example.com". A lone "*" is kept, while entries such as "10.*" are
    // dropped.
    if (entry.starts_with("*.")) entry.remove_prefix(1);
    if (entry != "*" && entry.find_first_of("*<>") != std::string_view::npos) continue;
    if (!out.empty()) out += ',';
    out += entry;
  }
  return out;
}

}  // namespace

std::optional<CurlProxy> ProxyForScheme(const platform::ProxySettings& settings,
                                        std::string_view scheme) {
  std::string_view chosen;
  for (std::string_view entry : Split(settings.Servers)) {
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) {
      // The first entry without a scheme is the fallback; one naming the scheme wins wherever it
      // stands. For "a:1;https=b:2", https gets "b:2" and http gets "a:1".
      if (chosen.empty()) chosen = entry;
    } else if (EqualFold(entry.substr(0, eq), scheme)) {
      chosen = entry.substr(eq + 1);
      break;
    }
  }
  // Also reached by "https=" with nothing after it, which sends https direct even when a fallback
  // was listed.
  if (chosen.empty()) return std::nullopt;
  CurlProxy out;
  // The proxy itself is spoken to in plain HTTP unless the setting says otherwise.
  if (chosen.find("://") == std::string_view::npos) out.Proxy = "http://";
  out.Proxy += chosen;
  out.NoProxy = NoProxyList(settings.Bypass);
  return out;
}

}  // namespace tl

/*
 * Reduces an address to its bare lower-case host, then compares that with the allow-list.
 */
#include "app/external_url.hpp"

#include "base/quote.hpp"
#include "base/strings.hpp"

namespace tl::app {

Status checkExternalURL(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (!url.starts_with(kScheme)) return Fail(Error("only https links are opened"));
  std::string_view authority = url.substr(kScheme.size());
  // The backslash ends the authority too, since browsers read it as a slash.
  authority = authority.substr(0, authority.find_first_of("/\\?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  authority = authority.substr(0, authority.find(':'));
  const std::string host = ToLowerAscii(authority);
  for (std::string_view allowed : kAllowedHosts) {
    if (host == allowed) return {};
    if (host.size() > allowed.size() && host.ends_with(allowed) &&
        host[host.size() - allowed.size() - 1] == '.') {
      return {};
    }
  }
  return Fail(Errorf("refusing to open {}", Quote(host)));
}

}  // namespace tl::app

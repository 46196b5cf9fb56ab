// The allow-list check for addresses the page asks the launcher to open in the player's browser.
#pragma once

#include <string_view>

#include "base/error.hpp"

namespace tl::app {

// Hosts (and their subdomains) whose pages the launcher opens: the game's own site, the web
// engine vendor's developer site and its link-forwarding host.
inline constexpr std::string_view kAllowedHosts[] = {"tamberlyn.com", "developer.microsoft.com",
                                                     "go.microsoft.com"};

// No error when url is an https address on an allowed host.
[[nodiscard]] Status checkExternalURL(std::string_view url);

}  // namespace tl::app

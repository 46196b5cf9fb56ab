/*
 * Reports no system proxy, whatever the desktop settings say.
 */
#include "platform/proxy.hpp"

namespace tl::platform {

std::optional<ProxySettings> SystemProxy() {
  return std::nullopt;
}

}  // namespace tl::platform

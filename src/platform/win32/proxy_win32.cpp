#include "platform/proxy.hpp"
#include "platform/win32/text.hpp"
// After windows.h (text.hpp), which winhttp.h needs.
#include <winhttp.h>

namespace tl::platform {

// The settings the user keeps under Internet Options; an automatic configuration (script or
// discovery) is not followed, and a request then goes direct as it would without settings.
std::optional<ProxySettings> SystemProxy() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return std::nullopt;
  std::optional<ProxySettings> out;
  if (config.lpszProxy != nullptr && config.lpszProxy[0] != L'\0') {
    out = ProxySettings{win32::Narrow(config.lpszProxy), config.lpszProxyBypass != nullptr
                                                             ? win32::Narrow(config.lpszProxyBypass)
                                                             : std::string()};
  }
  for (LPWSTR text : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass}) {
    if (text != nullptr) GlobalFree(text);
  }
  return out;
}

}  // namespace tl::platform

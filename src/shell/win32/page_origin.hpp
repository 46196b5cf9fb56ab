// The origin on which the Windows window serves the embedded page, and what may load there. The
// web view asks the window for every request on that origin and never reaches a network for it.
#pragma once

#include <string>
#include <string_view>

namespace tl::shell {

// A host under a top-level domain reserved never to exist, so that a request that somehow missed
// the window's filter fails instead of reaching anyone; https makes the page a secure context.
inline constexpr std::string_view kWebViewOrigin = "https://tamberlyn.invalid";

// The address the window opens: the page's document.
std::string WebViewStartUrl();

// Whether url belongs to the page's origin. Only exact addresses on it count; a longer host,
// user information, another port or scheme does not.
bool OnWebViewOrigin(std::string_view url);

// The answer to one request of the web view on the page's origin.
struct WebViewReply {
  int Status = 404;
  std::string Reason = "Not Found";
  // "Name: value" lines separated by CR LF, as the web view takes them.
  std::string Headers;
  std::string_view Body;  // static bytes of the embedded page
};

WebViewReply ServeWebViewRequest(std::string_view method, std::string_view url);

}  // namespace tl::shell

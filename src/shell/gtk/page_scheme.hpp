// How the web view reaches the embedded page: the URI scheme that serves it from memory and the
// navigation rule that keeps the view (and so the bridge) on it.
#pragma once

#include <webkit2/webkit2.h>

namespace tl::shell {

inline constexpr const char* kPageScheme = "tamberlyn";
inline constexpr const char* kPageOrigin = "tamberlyn://app";
inline constexpr const char* kPageUrl = "tamberlyn://app/index.html";

// Registers the scheme on web so that its pages are a secure origin that may load their own
// module scripts (which are fetched in CORS mode).
void RegisterPageScheme(WebKitWebContext* web);

// "decide-policy" handler of the view: navigation inside the page's origin goes ahead, anything
// else (another site, a new window) is refused, so no other document ever sees the bridge.
gboolean KeepViewOnPage(WebKitWebView* view, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer);

}  // namespace tl::shell

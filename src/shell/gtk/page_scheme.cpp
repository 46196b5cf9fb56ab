/*
 * Serves the embedded page to WebKit from memory and keeps the view on it. RegisterPageScheme
 * makes ServePage the answer to requests for the scheme, and KeepViewOnPage vets navigations. Both
 * handlers rely on OnPage, so the addresses that can be served and those that can be navigated to
 * share one origin test.
 */
#include "shell/gtk/page_scheme.hpp"

#include <string>
#include <string_view>

#include "shell/assets.hpp"

namespace tl::shell {
namespace {

bool OnPage(std::string_view uri) {
  std::string prefix = std::string(kPageOrigin) + "/";
  return uri.starts_with(prefix);
}

void ServePage(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const Asset* asset = uri != nullptr && OnPage(uri)
                           ? FindPageAsset(webkit_uri_scheme_request_get_path(request))
                           : nullptr;
  if (asset == nullptr) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri);
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // The bytes are static: the stream reads them in place.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(asset->Bytes.data(), asset->Bytes.size(), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->Bytes.size()));
  // The content type goes without parameters, so "text/html; charset=utf-8" becomes "text/html";
  // with no semicolon find returns npos and the whole string stays.
  std::string mime(asset->Mime.substr(0, asset->Mime.find(';')));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(asset->Mime).c_str());
  if (asset->Path == "index.html" && !PageCsp().empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy", PageCsp().c_str());
  }
  // Takes ownership of headers, which is why only response and stream are released below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void RegisterPageScheme(WebKitWebContext* web) {
  webkit_web_context_register_uri_scheme(web, kPageScheme, ServePage, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
}

gboolean KeepViewOnPage(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer) {
  // Refused before the address is looked at, so even the page's own address opens no second
  // window.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // FALSE leaves response decisions to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri != nullptr && OnPage(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace tl::shell

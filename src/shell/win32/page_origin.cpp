#include "shell/win32/page_origin.hpp"

#include "shell/assets.hpp"

namespace tl::shell {

std::string WebViewStartUrl() {
  std::string url(kWebViewOrigin);
  url += '/';
  return url;
}

bool OnWebViewOrigin(std::string_view url) {
  // The web view hands over canonical URLs, so the origin is followed by the path's slash.
  return url.size() > kWebViewOrigin.size() && url.starts_with(kWebViewOrigin) &&
         url[kWebViewOrigin.size()] == '/';
}

WebViewReply ServeWebViewRequest(std::string_view method, std::string_view url) {
  WebViewReply reply;
  if (!OnWebViewOrigin(url)) return reply;
  if (method != "GET" && method != "HEAD") {
    reply.Status = 405;
    reply.Reason = "Method Not Allowed";
    return reply;
  }
  std::string_view path = url.substr(kWebViewOrigin.size());
  path = path.substr(0, path.find_first_of("?#"));
  const Asset* asset = FindPageAsset(path);
  if (asset == nullptr) return reply;
  reply.Status = 200;
  reply.Reason = "OK";
  reply.Headers.append("Content-Type: ").append(asset->Mime);
  if (asset->Path == "index.html" && !PageCsp().empty()) {
    reply.Headers.append("\r\nContent-Security-Policy: ").append(PageCsp());
  }
  // The page changes only with the executable; a cached copy of an older one must not show.
  reply.Headers += "\r\nCache-Control: no-store";
  if (method == "GET") reply.Body = asset->Bytes;
  return reply;
}

}  // namespace tl::shell

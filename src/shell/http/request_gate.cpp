#include "shell/http/request_gate.hpp"

#include "base/strings.hpp"

namespace tl::shell {
namespace {

// Compares without stopping at the first difference, so that timing tells nothing about how
// much of a guessed token was right.
bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool HostIsOurs(std::string_view host, int port) {
  // Texts here are appended to, never prepended to: GCC 12 wrongly warns (-Wrestrict) about a
  // prepend at -O3, which stops the optimised builds.
  std::string suffix = ":";
  suffix += std::to_string(port);
  if (host.size() <= suffix.size() || !host.ends_with(suffix)) return false;
  std::string_view name = host.substr(0, host.size() - suffix.size());
  return name == "127.0.0.1" || EqualFold(name, "localhost");
}

GateVerdict Refuse(int status, std::string reason) {
  GateVerdict v;
  v.Status = status;
  v.Reason = std::move(reason);
  return v;
}

}  // namespace

GateVerdict CheckRequest(const GateRequest& req, std::string_view token, int port) {
  if (!HostIsOurs(req.Host, port)) return Refuse(403, "wrong host");
  bool read = req.Method == "GET" || req.Method == "HEAD";
  if (!read && req.Method != "POST") return Refuse(405, "method not allowed");
  // Browsers send Origin on every cross-origin request and on every POST; a page of our own
  // origin sends exactly the origin of the Host it asked for.
  if (!req.Origin.empty() && !EqualFold(req.Origin, "http://" + std::string(req.Host))) {
    return Refuse(403, "cross-origin request refused");
  }
  // "none" is a navigation the user typed or pasted, the only way the page itself is opened.
  if (!req.FetchSite.empty() && req.FetchSite != "same-origin" &&
      !(read && req.FetchSite == "none")) {
    return Refuse(403, "cross-origin request refused");
  }
  std::string_view path = req.Path;
  // Browsers ask for it by themselves, without the token; "no content" keeps their consoles
  // free of a refusal and tells nothing.
  if (read && path == "/favicon.ico") return Refuse(204, "");
  if (path.empty() || path.front() != '/') return Refuse(403, "missing or wrong token");
  path.remove_prefix(1);
  std::string_view first = path.substr(0, path.find('/'));
  if (!SameSecret(first, token)) return Refuse(403, "missing or wrong token");
  path.remove_prefix(first.size());
  if (path.empty()) {
    // The page's files are named relative to the folder the page was loaded from.
    std::string folder = "/";
    folder.append(token).append("/");
    return Refuse(308, std::move(folder));
  }
  GateVerdict v;
  v.Rest = std::string(path.substr(1));
  return v;
}

}  // namespace tl::shell

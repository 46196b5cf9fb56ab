// Who may talk to the browser shell. Its port is open to every program and every web page on
// the machine, so a request is answered only when it names this server in its Host header (no
// DNS rebinding), carries the per-run token as its first path segment, and does not come from
// another origin (Origin and Sec-Fetch-Site, where the client sends them).
#pragma once

#include <string>
#include <string_view>

namespace tl::shell {

struct GateRequest {
  std::string_view Method;
  std::string_view Path;  // without the query
  std::string_view Host;
  std::string_view Origin;     // empty when absent
  std::string_view FetchSite;  // Sec-Fetch-Site, empty when absent
};

struct GateVerdict {
  // 0: let through; otherwise the answer's HTTP status: 204 for the icon a browser asks for on
  // its own, 308 to add the final slash after the token, or a refusal.
  int Status = 0;
  std::string Reason;  // the refusal's body, or the redirect's target for status 308
  std::string Rest;    // when let through: the path after "/<token>/"
};

GateVerdict CheckRequest(const GateRequest& req, std::string_view token, int port);

}  // namespace tl::shell

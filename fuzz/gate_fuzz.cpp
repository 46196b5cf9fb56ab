// The browser shell's request gate, whose port every program and web page on the machine can
// reach: nothing passes without the token as the first path segment, for a Host other than
// this server, from another origin or with another method; the few answers it gives without
// the token carry nothing of it.
//
// Input: method, path, Host, Origin and Sec-Fetch-Site, one a line.
#include <string>

#include "base/strings.hpp"
#include "fuzz_check.hpp"
#include "shell/http/request_gate.hpp"

using tl::fuzz::Broken;
using tl::fuzz::Require;

namespace {

constexpr std::string_view kToken = "00112233445566778899aabbccddeeff";
constexpr int kPort = 24601;

bool ourHost(std::string_view host) {
  const std::string port = ":" + std::to_string(kPort);
  return host == "127.0.0.1" + port || tl::EqualFold(host, "localhost" + port);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view fields[5];
  std::string_view input = tl::fuzz::AsText(data, size);
  for (auto& field : fields) {
    const size_t nl = input.find('\n');
    field = input.substr(0, nl);
    input.remove_prefix(nl == std::string_view::npos ? input.size() : nl + 1);
  }
  const tl::shell::GateRequest req{fields[0], fields[1], fields[2], fields[3], fields[4]};
  const tl::shell::GateVerdict v = tl::shell::CheckRequest(req, kToken, kPort);

  const std::string base = "/" + std::string(kToken);
  const bool read = req.Method == "GET" || req.Method == "HEAD";
  switch (v.Status) {
    case 0:
      Require(read || req.Method == "POST", "another method passed");
      Require(req.Path.starts_with(base + "/"), "a request without the token passed");
      Require(v.Rest == req.Path.substr(base.size() + 1), "the path after the token is wrong");
      Require(ourHost(req.Host), "a request for another host passed");
      Require(req.Origin.empty() || tl::EqualFold(req.Origin, "http://" + std::string(req.Host)),
              "a request from another origin passed");
      Require(req.FetchSite.empty() || req.FetchSite == "same-origin" ||
                  (read && req.FetchSite == "none"),
              "a cross-site request passed");
      break;
    case 308:
      Require(req.Path == base && v.Reason == base + "/" && ourHost(req.Host),
              "a redirect for a request without the token");
      break;
    case 204:
      Require(read && req.Path == "/favicon.ico" && ourHost(req.Host),
              "an empty answer for another request than the icon");
      break;
    case 403:
    case 405:
      Require(v.Reason.find(kToken) == std::string::npos && v.Rest.empty(),
              "a refusal tells the token");
      break;
    default:
      Broken("an answer the gate does not give: " + std::to_string(v.Status));
  }
  return 0;
}

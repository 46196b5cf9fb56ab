// A thin HTTP client over libcurl: GET with headers, the body streamed to a callback, proxies
// from the environment, redirects followed for http and https only (never from https to http),
// time limits, and cancellation through a std::stop_token that ends a transfer at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "net/http_failure.hpp"
#include "net/rate_limit.hpp"

namespace tl {

struct HttpClientOptions {
  // Whole exchange, body included; zero means no limit.
  std::chrono::milliseconds TotalTimeout{0};
  // From the start of the request until the response headers have arrived; zero means none.
  std::chrono::milliseconds HeaderTimeout{0};
  // Idle connections older than this are not reused.
  std::chrono::seconds IdleConnectionTimeout{60};
  // Connections kept open for reuse.
  long MaxIdleConnections = 4;
  // A transfer that receives nothing (no header line, no body byte) for this long fails; zero
  // means never. Unlike TotalTimeout it lets a long but live transfer run to its end.
  std::chrono::milliseconds StallTimeout{0};
  // Largest piece of body handed to the body handler at once; zero keeps libcurl's default.
  long ReceiveBufferBytes = 0;
  std::string UserAgent = "TamberlynPatcher";
  // The speed limit every body of this client and its siblings answers to, shared with whoever
  // else holds it; none: as fast as the bytes come. A transfer the limit holds back is paused,
  // not slept on, so that the other transfers of its thread or connection go on meanwhile.
  std::shared_ptr<RateLimit> Limit;
};

struct HttpRequest {
  std::string Url;
  std::vector<std::pair<std::string, std::string>> Headers;
  // This request's own limits in place of the client's, when set (same meaning as there).
  std::optional<std::chrono::milliseconds> TotalTimeout;
  std::optional<std::chrono::milliseconds> StallTimeout;
};

// The stall rule of every file download: a transfer that receives no byte for this long fails,
// however long a live one takes as a whole.
inline constexpr std::chrono::seconds kDownloadStallTimeout{60};

struct HttpResponseHead {
  int Status = 0;
  // The code and its standard reason phrase: "404 Not Found".
  std::string StatusText;
  std::string EffectiveUrl;
  // -1 when the server did not say.
  int64_t ContentLength = -1;
  std::vector<std::pair<std::string, std::string>> Headers;

  // The first header of that name (letter case ignored).
  std::optional<std::string> Header(std::string_view name) const;
};

// Called once, before any body bytes, with the final response's head. An error ends the transfer
// and is what Get returns.
using HttpHeadHandler = std::function<Status(const HttpResponseHead&)>;
// Called with each piece of the body. An error ends the transfer and is what Get returns.
using HttpBodyHandler = std::function<Status(std::span<const char>)>;

// Trusts the authorities of caFile (PEM) in place of the system's, for every later transfer of
// every client: tests serve TLS with a certificate authority of their own. Call once at start-up,
// before any transfer; the process entry does so only in development-key builds.
void UseTestAuthority(std::string caFile);
// The environment variable that names that file for the launcher.
inline constexpr const char* kTestAuthorityVariable = "TAMBERLYN_TEST_CA_FILE";

// Returned (unwrapped) when the stop token ended a transfer.
extern const Error ErrRequestCancelled;

// One request of a batch (HttpClient::RunMany) with its handlers. OnDone receives what Get would
// have returned for it.
struct HttpJob {
  HttpRequest Request;
  HttpHeadHandler OnHead;
  HttpBodyHandler OnBody;
  std::function<void(Result<HttpResponseHead>)> OnDone;
};
// Hands out a batch's next job; none once there are no more.
using HttpJobSource = std::function<std::optional<HttpJob>()>;

// Thread-safe: any thread may call Get at any time; connections are shared between calls.
//
// https: the transfers of this client and of all its siblings (Sibling) are driven by a thread
// that the siblings share, over one connection to a server speaking HTTP/2, several at once, and
// over connections kept warm for whichever sibling comes next to one speaking HTTP/1.1; there
// their OnHead and OnBody run, one at a time, while Get or RunMany waits on the calling thread.
// Plain http runs on the calling thread over the client's own connections.
class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // A client with the same options and plain-http connections of its own, so that threads each
  // holding one never wait for each other's connection cache, whose https transfers share this
  // client's connections (see the class).
  HttpClient Sibling() const;

  const HttpClientOptions& options() const { return options_; }

  // Any status is a successful exchange; the caller judges it. Transport failures come back as
  // "Get %q: <reason>" errors carrying an HttpFailure (net/http_failure.hpp), the reason being
  // libcurl's own account of it. A redirect from https to http is refused.
  [[nodiscard]] Result<HttpResponseHead> Get(const HttpRequest& request, std::stop_token stop,
                                             const HttpHeadHandler& onHead,
                                             const HttpBodyHandler& onBody);

  // Runs the jobs that next hands out, up to parallel of them at once, on the calling thread:
  // next and OnDone run there, and so do OnHead and OnBody except for https (see the class), one
  // job's handlers never two at once. One thread driving several
  // transfers sleeps only when none of them has anything to do, where a thread per transfer
  // sleeps once for each response. Returns once next has no more jobs and every started one is
  // done. When stop ends the batch, every started job's OnDone receives ErrRequestCancelled, no
  // further job is taken, and RunMany returns ErrRequestCancelled.
  [[nodiscard]] Status RunMany(std::stop_token stop, int parallel, const HttpJobSource& next);

  // The body in memory, cut off after maxBytes: the transfer stops there, so a caller that wants
  // to refuse bodies above a limit asks for limit + 1 bytes and checks the size.
  struct Body {
    HttpResponseHead Head;
    std::string Data;
  };
  [[nodiscard]] Result<Body> GetAll(const HttpRequest& request, std::stop_token stop,
                                    int64_t maxBytes);

 private:
  struct Shared;
  class Multiplexer;
  HttpClient(HttpClientOptions options, std::shared_ptr<Multiplexer> mux);
  HttpClientOptions options_;
  std::unique_ptr<Shared> shared_;
  // Shared with the siblings.
  std::shared_ptr<Multiplexer> mux_;
};

}  // namespace tl

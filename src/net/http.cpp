/*
 * Runs GET requests through libcurl, each call on the caller's thread with its own pair of multi
 * and easy handles. Get borrows a pair from the client's Shared state, sets its options, then
 * repeats perform, checks and poll until the transfer ends or a limit or the stop token breaks the
 * loop. Meanwhile libcurl calls back into a Transfer on Get's stack, which gathers headers,
 * delivers the head before the first body byte and keeps a handler's error for Get to return.
 * GetAll is Get with handlers that collect the body in memory.
 */
#include "net/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "base/quote.hpp"
#include "base/strings.hpp"
#include "net/http_proxy.hpp"
#include "net/http_status.hpp"

namespace tl {

const Error ErrRequestCancelled = Error::Sentinel("request cancelled");

std::optional<std::string> HttpResponseHead::Header(std::string_view name) const {
  for (const auto& [k, v] : Headers) {
    if (EqualFold(k, name)) return v;
  }
  return std::nullopt;
}

// The share handle lets every transfer of one client reuse the others' connections and DNS
// answers; libcurl asks us to lock around its use from several threads.
struct HttpClient::Shared {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
  // Idle handle pairs kept for the next transfer: a new pair costs a wake-up socket pair, its
  // flags and buffers on every request, which adds up at thousands of small files.
  struct Handles {
    CURLM* multi;
    CURL* easy;
  };
  std::mutex poolMu;
  std::vector<Handles> pool;  // guarded by poolMu
  // Read once per client: where the system keeps proxy settings of its own, players behind a
  // proxy set them there, not in the environment.
  const std::optional<platform::ProxySettings> systemProxy = platform::SystemProxy();
  // Bounds the idle pairs, not the calls in flight: ten calls at once get ten pairs, and when all
  // have ended eight are kept and two destroyed.
  static constexpr size_t kPoolMax = 8;

  Handles acquire() {
    {
      std::lock_guard lock(poolMu);
      if (!pool.empty()) {
        Handles h = pool.back();
        pool.pop_back();
        // The last call's options still point to its Transfer and header list, both gone by now.
        // The reset clears them and restores libcurl's defaults, so Get sets only what differs.
        curl_easy_reset(h.easy);
        return h;
      }
    }
    return {curl_multi_init(), curl_easy_init()};
  }
  void release(Handles h) {
    {
      std::lock_guard lock(poolMu);
      if (pool.size() < kPoolMax) {
        pool.push_back(h);
        return;
      }
    }
    destroy(h);
  }
  static void destroy(Handles h) {
    curl_easy_cleanup(h.easy);
    curl_multi_cleanup(h.multi);
  }

  Shared() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &unlock);
    // The lock callbacks get this pointer back, so a Shared must stay at one address; the client
    // holds it through a unique_ptr.
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  ~Shared() {
    // Easy handles go first, because libcurl refuses to free a share handle that an easy handle
    // still uses.
    for (const Handles& h : pool) destroy(h);
    curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Shared*>(self)->locks[data].unlock();
  }
};

HttpClient::HttpClient(HttpClientOptions options)
    : options_(std::move(options)), shared_(std::make_unique<Shared>()) {}

HttpClient::~HttpClient() = default;

namespace {

// State of one Get call, handed to libcurl's callbacks as their user pointer. They run inside
// curl_multi_perform on Get's own thread, so no field needs a lock. onHead and onBody point to
// Get's parameters.
struct Transfer {
  CURL* easy = nullptr;
  const HttpHeadHandler* onHead = nullptr;
  const HttpBodyHandler* onBody = nullptr;
  HttpResponseHead head;
  bool headDelivered = false;
  bool headersDone = false;
  // Set at construction, so the stall limit also covers the time spent connecting, before any
  // header line.
  std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
  std::optional<Error> handlerError;

  // Runs once the final response's headers are in (on the first body byte or at the end).
  bool deliverHead() {
    if (headDelivered) return true;
    // Set before the handler runs, so the handler is called at most once, even when it fails.
    headDelivered = true;
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    head.Status = static_cast<int>(code);
    head.StatusText = StatusText(head.Status);
    char* url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) {
      head.EffectiveUrl = url;
    }
    curl_off_t len = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) == CURLE_OK) {
      head.ContentLength = len;
    }
    if (*onHead) {
      if (auto st = (*onHead)(head); !st) {
        handlerError = st.error();
        return false;
      }
    }
    return true;
  }

  // Called once per header line, status and blank lines included. "Content-Type: text/html\r\n" is
  // stored as "Content-Type" and "text/html"; repeated names stay separate entries in order of
  // arrival.
  static size_t onHeaderLine(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    t->lastActivity = std::chrono::steady_clock::now();
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
      // A new response (after a redirect or a 100 Continue) replaces the previous one's headers.
      t->head.Headers.clear();
      // Get's header limit looks at this flag, so it applies again after a redirect, still counted
      // from the start of the request.
      t->headersDone = false;
    } else if (line == "\r\n" || line == "\n") {
      t->headersDone = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      auto value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
      }
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n' ||
                                value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
      }
      t->head.Headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * n;
  }

  // When a handler fails, the value returned here makes libcurl end the transfer with a write
  // error of its own; Get returns the handler's error from handlerError instead.
  static size_t onData(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    t->lastActivity = std::chrono::steady_clock::now();
    if (!t->deliverHead()) return CURL_WRITEFUNC_ERROR;
    if (*t->onBody) {
      if (auto st = (*t->onBody)(std::span<const char>(data, size * n)); !st) {
        t->handlerError = st.error();
        return CURL_WRITEFUNC_ERROR;
      }
    }
    return size * n;
  }
};

}  // namespace

Result<HttpResponseHead> HttpClient::Get(const HttpRequest& request, std::stop_token stop,
                                         const HttpHeadHandler& onHead,
                                         const HttpBodyHandler& onBody) {
  if (stop.stop_requested()) return Fail(ErrRequestCancelled);
  const Shared::Handles handles = shared_->acquire();
  CURL* easy = handles.easy;
  CURLM* multi = handles.multi;
  curl_slist* headers = nullptr;
  Transfer t;
  t.easy = easy;
  t.onHead = &onHead;
  t.onBody = &onBody;

  curl_easy_setopt(easy, CURLOPT_URL, request.Url.c_str());
  curl_easy_setopt(easy, CURLOPT_SHARE, shared_->share);
  if (shared_->systemProxy) {
    const std::string_view url = request.Url;
    const std::string_view scheme = url.substr(0, url.find("://"));
    if (auto proxy = ProxyForScheme(*shared_->systemProxy, scheme)) {
      curl_easy_setopt(easy, CURLOPT_PROXY, proxy->Proxy.c_str());
      curl_easy_setopt(easy, CURLOPT_NOPROXY, proxy->NoProxy.c_str());
    } else {
      curl_easy_setopt(easy, CURLOPT_PROXY, "");  // direct, whatever the environment says
    }
  }
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_USERAGENT, options_.UserAgent.c_str());
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN,
                   static_cast<long>(options_.IdleConnectionTimeout.count()));
  curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, options_.MaxIdleConnections);
  // A request's own zero counts as set: with a client limit of 30000 ms and a request limit of 0,
  // no limit applies.
  const auto totalTimeout = request.TotalTimeout.value_or(options_.TotalTimeout);
  const auto stallTimeout = request.StallTimeout.value_or(options_.StallTimeout);
  if (totalTimeout.count() > 0) {
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(totalTimeout.count()));
  }
  if (options_.ReceiveBufferBytes > 0) {
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, options_.ReceiveBufferBytes);
  }
  for (const auto& [k, v] : request.Headers) {
    // The append copies the string, so the temporary may go. CURLOPT_HTTPHEADER does not copy the
    // list, which must live until the transfer is over.
    headers = curl_slist_append(headers, fmt::format("{}: {}", k, v).c_str());
  }
  if (headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeaderLine);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onData);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_multi_add_handle(multi, easy);

  // The stop callback only wakes the poll below; the loop itself notices the request and ends.
  std::optional<std::stop_callback<std::function<void()>>> wake;
  // Runs on the thread that requests the stop; curl_multi_wakeup is made to be called from another
  // thread during a poll.
  wake.emplace(stop, [multi] { curl_multi_wakeup(multi); });
  const auto started = std::chrono::steady_clock::now();
  CURLcode result = CURLE_OK;
  bool cancelled = false, headerTimedOut = false, stalled = false;
  for (;;) {
    int running = 0;
    curl_multi_perform(multi, &running);
    int queued = 0;
    bool done = false;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        result = msg->data.result;
        done = true;
      }
    }
    // Tested before the stop token and the limits, so a transfer that finished in this round
    // counts as finished.
    if (done || running == 0) break;
    if (stop.stop_requested()) {
      cancelled = true;
      break;
    }
    if (options_.HeaderTimeout.count() > 0 && !t.headersDone && !t.headDelivered &&
        std::chrono::steady_clock::now() - started > options_.HeaderTimeout) {
      headerTimedOut = true;
      break;
    }
    if (stallTimeout.count() > 0 &&
        std::chrono::steady_clock::now() - t.lastActivity > stallTimeout) {
      stalled = true;
      break;
    }
    // Waits at most 200 ms, which is about how late a header or stall limit may be noticed. A
    // wake-up sent between the stop check and this call is not lost: the poll then returns at
    // once.
    curl_multi_poll(multi, nullptr, 0, 200, nullptr);
  }

  // An answer without body bytes, such as a 204, never reached onData, so its head is delivered
  // here. A handler failing now shows only in handlerError.
  if (!cancelled && !headerTimedOut && !stalled && result == CURLE_OK && !t.handlerError) {
    t.deliverHead();
  }
  std::string curlText = curl_easy_strerror(result);
  curl_multi_remove_handle(multi, easy);
  wake.reset();  // no wake-up may reach the handles once another transfer owns them
  shared_->release(handles);
  curl_slist_free_all(headers);

  // Breaking out of the loop leaves result at CURLE_OK, so the three flags are tested before it. A
  // passed total limit is different: libcurl reports it through result.
  if (cancelled) return Fail(ErrRequestCancelled);
  if (t.handlerError) return Fail(*t.handlerError);
  if (headerTimedOut) {
    return Fail(Errorf("Get {}: timeout awaiting response headers", Quote(request.Url)));
  }
  if (stalled) {
    return Fail(
        Errorf("Get {}: no data received for {} ms", Quote(request.Url), stallTimeout.count()));
  }
  if (result != CURLE_OK) return Fail(Errorf("Get {}: {}", Quote(request.Url), curlText));
  return t.head;
}

// Reaching maxBytes counts as success: the body handler ends the transfer with kEnough, which is
// turned back into a result below. With maxBytes 10 and two pieces of 6 bytes, the first is kept
// whole and the second cut to the 4 that still fit.
Result<HttpClient::Body> HttpClient::GetAll(const HttpRequest& request, std::stop_token stop,
                                            int64_t maxBytes) {
  Body body;
  bool full = false;
  static const Error kEnough = Error::Sentinel("enough");
  auto res = Get(
      request, stop,
      [&](const HttpResponseHead& h) -> Status {
        // Kept here because Get returns no head when the transfer is cut short at maxBytes.
        body.Head = h;
        // One allocation for a body of announced length instead of a string that doubles its
        // way up and holds the old and the new buffer at each step (a 4 MiB manifest). The
        // length is the server's word, so it is only a hint, capped by what we would keep.
        if (h.ContentLength > 0) {
          body.Data.reserve(static_cast<size_t>(std::min(h.ContentLength, maxBytes)));
        }
        return {};
      },
      [&](std::span<const char> piece) -> Status {
        const auto room = static_cast<size_t>(maxBytes) - body.Data.size();
        body.Data.append(piece.data(), std::min(room, piece.size()));
        if (static_cast<int64_t>(body.Data.size()) >= maxBytes) {
          full = true;
          return Fail(kEnough);
        }
        return {};
      });
  if (!res && !(full && Is(res.error(), kEnough))) return Fail(res.error());
  if (res) body.Head = *res;
  return body;
}

}  // namespace tl

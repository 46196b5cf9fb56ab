#include "net/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/quote.hpp"
#include "base/strings.hpp"
#include "net/http_failure.hpp"
#include "net/http_proxy.hpp"
#include "net/http_status.hpp"

namespace tl {

const Error ErrRequestCancelled = Error::Sentinel("request cancelled");

namespace {

// Set once at start-up, before any transfer; read without a lock after that.
std::string& testAuthority() {
  static std::string file;
  return file;
}

}  // namespace

void UseTestAuthority(std::string caFile) {
  testAuthority() = std::move(caFile);
}

std::optional<std::string> HttpResponseHead::Header(std::string_view name) const {
  for (const auto& [k, v] : Headers) {
    if (EqualFold(k, name)) return v;
  }
  return std::nullopt;
}

namespace {

struct mailbox;

// One request on its way: its job, its handle, and what is known of its response so far.
struct Transfer {
  HttpJob job;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  HttpResponseHead head;
  bool headDelivered = false;
  bool headersDone = false;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point lastActivity;
  std::chrono::milliseconds headerTimeout{0};
  std::chrono::milliseconds stallTimeout{0};
  // The client's speed limit, if it has one; held: paused by it until it admits again.
  std::shared_ptr<RateLimit> limit;
  bool held = false;
  // Where a transfer run by the multiplexer goes back when it has ended; none for the others.
  std::shared_ptr<mailbox> box;
  std::optional<Error> handlerError;
  // How it ended, once it has.
  bool ended = false;
  CURLcode result = CURLE_OK;
  bool headerTimedOut = false;
  bool stalled = false;
  // libcurl's own account of a failure, more exact than its code's text ("SSL certificate
  // problem: certificate has expired" where the code says only that the peer was not OK).
  char errorText[CURL_ERROR_SIZE] = {};

  // Runs once the final response's headers are in (on the first body byte or at the end).
  bool deliverHead() {
    if (headDelivered) return true;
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
    if (job.OnHead) {
      if (auto st = job.OnHead(head); !st) {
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

  static size_t onData(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    t->lastActivity = std::chrono::steady_clock::now();
    if (!t->deliverHead()) return CURL_WRITEFUNC_ERROR;
    // libcurl keeps the refused piece and hands it over again once resumed.
    if (t->limit && t->limit->Take(static_cast<int64_t>(size * n)).count() > 0) {
      t->held = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (t->job.OnBody) {
      if (auto st = t->job.OnBody(std::span<const char>(data, size * n)); !st) {
        t->handlerError = st.error();
        return CURL_WRITEFUNC_ERROR;
      }
    }
    return size * n;
  }
};

// The transfers of one RunMany that the multiplexer runs come back through it when they end.
struct mailbox {
  explicit mailbox(CURLM* wake) : wake(wake) {}
  CURLM* const wake;  // RunMany's own multi handle, whose poll is woken for each arrival
  std::mutex mu;
  std::condition_variable arrived;
  std::vector<std::pair<std::unique_ptr<Transfer>, Result<HttpResponseHead>>> done;  // guarded
  std::atomic<bool> cancelled = false;

  // The wake-up is sent under the lock: RunMany, which takes it to collect, cannot have returned
  // and handed its multi handle on before it arrives.
  void post(std::unique_ptr<Transfer> t, Result<HttpResponseHead> r) {
    std::lock_guard lock(mu);
    done.emplace_back(std::move(t), std::move(r));
    curl_multi_wakeup(wake);
    arrived.notify_all();
  }
  auto take() {
    std::lock_guard lock(mu);
    return std::exchange(done, {});
  }
};

// The transfers on one multi handle, moved on by one thread.
class transferSet {
 public:
  explicit transferSet(CURLM* multi) : multi_(multi) {}
  size_t size() const { return active_.size(); }

  void add(std::unique_ptr<Transfer> t) {
    t->started = t->lastActivity = std::chrono::steady_clock::now();
    curl_multi_add_handle(multi_, t->easy);
    active_.push_back(std::move(t));
  }

  // Lets libcurl move every transfer on and takes out those that have ended, by their end or by
  // a time limit; their handles are still in the multi handle.
  std::vector<std::unique_ptr<Transfer>> step() {
    resumeHeld();
    int running = 0;
    curl_multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      char* self = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &self);
      auto* t = reinterpret_cast<Transfer*>(self);
      t->ended = true;
      t->result = msg->data.result;
    }
    const auto now = std::chrono::steady_clock::now();
    for (auto& t : active_) {
      if (t->ended || running == 0) {
        t->ended = true;
      } else if (t->headerTimeout.count() > 0 && !t->headersDone && !t->headDelivered &&
                 now - t->started > t->headerTimeout) {
        t->ended = t->headerTimedOut = true;
      } else if (t->stallTimeout.count() > 0 && !t->held &&
                 now - t->lastActivity > t->stallTimeout) {
        t->ended = t->stalled = true;
      }
    }
    return take([](const Transfer& t) { return t.ended; });
  }

  // How long a poll for network events may wait at most: the longest, unless a transfer held
  // by the speed limit is due back sooner.
  int pollMs(int longest) const {
    auto wait = std::chrono::milliseconds(longest);
    for (const auto& t : active_) {
      if (!t->held) continue;
      const auto due = std::chrono::ceil<std::chrono::milliseconds>(t->limit->Wait());
      wait = std::clamp(due, std::chrono::milliseconds(0), wait);
    }
    return static_cast<int>(wait.count());
  }

  // Takes out the transfers that pick chooses, ended or not.
  template <class Pick>
  std::vector<std::unique_ptr<Transfer>> take(Pick pick) {
    std::vector<std::unique_ptr<Transfer>> out;
    std::erase_if(active_, [&](std::unique_ptr<Transfer>& t) {
      if (!pick(*t)) return false;
      out.push_back(std::move(t));
      return true;
    });
    return out;
  }

 private:
  // Resumes the transfers held by the speed limit once it admits again, in turns, so that no
  // transfer of the set always goes first. A resumed transfer is handed its kept piece at once:
  // the first one admitted puts the limit in debt, and the others are held again. One whose
  // handler fails on that piece has ended.
  void resumeHeld() {
    const size_t n = active_.size();
    if (n == 0) return;
    turn_ = (turn_ + 1) % n;
    for (size_t k = 0; k < n; ++k) {
      Transfer& t = *active_[(turn_ + k) % n];
      if (!t.held || t.ended || t.limit->Wait().count() > 0) continue;
      t.held = false;
      // Time held back by our own limit is no stall of the server's.
      t.lastActivity = std::chrono::steady_clock::now();
      if (const CURLcode rc = curl_easy_pause(t.easy, CURLPAUSE_CONT); rc != CURLE_OK) {
        t.ended = true;
        t.result = rc;
      }
    }
  }

  CURLM* const multi_;
  std::vector<std::unique_ptr<Transfer>> active_;
  size_t turn_ = 0;
};

// A new handle with the options every transfer has, its connections cached in share (none: in
// the multi handle it runs on).
CURL* newEasy(CURLSH* share) {
  CURL* easy = curl_easy_init();
  if (share) curl_easy_setopt(easy, CURLOPT_SHARE, share);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  // Where the TLS library asks for revocation itself (Windows), an answer it cannot get (a
  // proxy or firewall that blocks the lists) does not fail the connection: browsers go on too.
  // Elsewhere libcurl ignores the option.
  curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeaderLine);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onData);
  return easy;
}

// The client's options that stay the same from one of its transfers to the next.
void setClientOptions(CURL* easy, const HttpClientOptions& options) {
  curl_easy_setopt(easy, CURLOPT_USERAGENT, options.UserAgent.c_str());
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN,
                   static_cast<long>(options.IdleConnectionTimeout.count()));
  curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, options.MaxIdleConnections);
  if (options.ReceiveBufferBytes > 0) {
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, options.ReceiveBufferBytes);
  }
}

// Sets every option that differs between requests on t's handle, so that nothing of a pooled
// handle's previous request carries over.
void setRequest(Transfer& t, const HttpClientOptions& options,
                const std::optional<platform::ProxySettings>& systemProxy) {
  const HttpRequest& request = t.job.Request;
  CURL* easy = t.easy;
  curl_easy_setopt(easy, CURLOPT_URL, request.Url.c_str());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errorText);
  // What came over https never goes on over plain http, where anyone on the way could answer.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR,
                   StartsWithFold(request.Url, "https:") ? "https" : "http,https");
  if (const std::string& ca = testAuthority(); !ca.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());
  }
  if (systemProxy) {
    const std::string_view url = request.Url;
    const std::string_view scheme = url.substr(0, url.find("://"));
    if (auto proxy = ProxyForScheme(*systemProxy, scheme)) {
      curl_easy_setopt(easy, CURLOPT_PROXY, proxy->Proxy.c_str());
      curl_easy_setopt(easy, CURLOPT_NOPROXY, proxy->NoProxy.c_str());
    } else {
      curl_easy_setopt(easy, CURLOPT_PROXY, "");  // direct, whatever the environment says
    }
  }
  const auto totalTimeout = request.TotalTimeout.value_or(options.TotalTimeout);
  t.headerTimeout = options.HeaderTimeout;
  t.stallTimeout = request.StallTimeout.value_or(options.StallTimeout);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::max<int64_t>(0, totalTimeout.count())));
  for (const auto& [k, v] : request.Headers) {
    t.headers = curl_slist_append(t.headers, fmt::format("{}: {}", k, v).c_str());
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headers);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
  t.limit = options.Limit;
}

}  // namespace

// The share handle lets every transfer of one client reuse the others' connections, DNS
// answers and TLS sessions; libcurl asks us to lock around its use from several threads.
struct HttpClient::Shared {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
  // Idle handles of one kind, kept for the next transfers: a new multi handle costs a wake-up
  // socket pair, a new easy handle its flags and buffers, on every request, which adds up at
  // thousands of small files.
  class idleHandles {
   public:
    // One kept handle, or null when none is.
    void* take() {
      std::lock_guard lock(mu_);
      if (kept_.empty()) return nullptr;
      void* h = kept_.back();
      kept_.pop_back();
      return h;
    }
    // False when enough are kept already: the caller frees the handle.
    bool keep(void* h) {
      std::lock_guard lock(mu_);
      if (kept_.size() >= kMax) return false;
      kept_.push_back(h);
      return true;
    }
    // Every kept handle, for the client's end.
    std::vector<void*> drain() {
      std::lock_guard lock(mu_);
      return std::exchange(kept_, {});
    }

   private:
    static constexpr size_t kMax = 8;
    std::mutex mu_;
    std::vector<void*> kept_;  // guarded by mu_
  };
  idleHandles multis;
  idleHandles easies;
  // Read once per client: where the system keeps proxy settings of its own, players behind a
  // proxy set them there, not in the environment.
  const std::optional<platform::ProxySettings> systemProxy = platform::SystemProxy();

  CURLM* acquireMulti() {
    if (CURLM* m = multis.take()) return m;
    return curl_multi_init();
  }
  void releaseMulti(CURLM* multi) {
    if (!multis.keep(multi)) curl_multi_cleanup(multi);
  }

  // A pooled handle keeps the client's fixed options from its first transfer; setRequest sets
  // every option that differs between requests.
  CURL* acquireEasy(const HttpClientOptions& options) {
    if (CURL* e = easies.take()) return e;
    CURL* easy = newEasy(share);
    setClientOptions(easy, options);
    return easy;
  }
  void releaseEasy(CURL* easy) {
    if (!easies.keep(easy)) curl_easy_cleanup(easy);
  }

  Shared() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Shared() {
    for (CURL* e : easies.drain()) curl_easy_cleanup(e);
    for (CURLM* m : multis.drain()) curl_multi_cleanup(m);
    curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Shared*>(self)->locks[data].unlock();
  }
};

namespace {

// What Get returns for a transfer that has ended.
Result<HttpResponseHead> outcome(Transfer& t, bool cancelled) {
  if (cancelled) return Fail(ErrRequestCancelled);
  if (!t.headerTimedOut && !t.stalled && t.result == CURLE_OK && !t.handlerError) t.deliverHead();
  const std::string& url = t.job.Request.Url;
  if (t.handlerError) return Fail(*t.handlerError);
  const auto failed = [&](HttpFailure::Kind kind, std::string reason) {
    return Fail(Error::WithPayload(fmt::format("Get {}: {}", Quote(url), reason),
                                   HttpFailure{.Cause = kind}));
  };
  if (t.headerTimedOut)
    return failed(HttpFailure::Kind::Network, "timeout awaiting response headers");
  if (t.stalled) {
    return failed(HttpFailure::Kind::Network,
                  fmt::format("no data received for {} ms", t.stallTimeout.count()));
  }
  if (t.result == CURLE_OK) return t.head;
  // A redirect from https to http is refused by the protocols allowed for redirects; libcurl
  // calls that an unsupported protocol, which would send the reader looking in the wrong place.
  if (t.result == CURLE_UNSUPPORTED_PROTOCOL && StartsWithFold(url, "https:")) {
    if (auto to = t.head.Header("Location"); to && StartsWithFold(*to, "http:")) {
      return failed(HttpFailure::Kind::InsecureRedirect,
                    fmt::format("refused a redirect from https to http ({})", Quote(*to)));
    }
  }
  long verify = 0;
  curl_easy_getinfo(t.easy, CURLINFO_SSL_VERIFYRESULT, &verify);
  const std::string_view text =
      t.errorText[0] != '\0' ? std::string_view(t.errorText) : curl_easy_strerror(t.result);
  std::string reason(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
  return failed(ClassifyTransport(t.result, verify, reason), reason);
}

}  // namespace

// The https transfers of a client and its siblings, on a thread of their own, over one
// connection per server speaking HTTP/2: there each response's bytes follow the others' without
// a round trip of their own, where a connection per transfer waits a round trip between two
// files and lets its share of the link go unused meanwhile.
class HttpClient::Multiplexer {
 public:
  ~Multiplexer() {
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    if (thread_.joinable()) {
      curl_multi_wakeup(multi_);
      thread_.join();
    }
    for (CURL* e : idle_) curl_easy_cleanup(e);
    if (multi_) curl_multi_cleanup(multi_);
    if (sessions_) curl_share_cleanup(sessions_);
  }

  // Every https transfer runs here, whatever the server speaks, from the first one on: the
  // siblings' first transfers then wait for one connection to say whether it multiplexes instead
  // of each opening one (PIPEWAIT), and over HTTP/1.1 the connections stay warm from one
  // transfer to the next whichever sibling makes it, where moving to the callers' own ones once
  // the protocol is known would cost each a handshake and a slow start. Plain http never
  // multiplexes and stays on the callers' threads.
  static bool multiplexes(std::string_view url) { return StartsWithFold(url, "https:"); }

  // Runs t, prepared here on the caller's thread, and posts it to its mailbox when it ends.
  void submit(std::unique_ptr<Transfer> t, const HttpClientOptions& options,
              const std::optional<platform::ProxySettings>& systemProxy) {
    std::lock_guard lock(mu_);
    if (!multi_) {
      multi_ = curl_multi_init();
      curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
      // Connections live in the multi handle, which only this thread touches; TLS sessions are
      // shared between its handles so that a new connection resumes the last one's session.
      sessions_ = curl_share_init();
      curl_share_setopt(sessions_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
      thread_ = std::thread([this] { run(); });
    }
    CURL* easy = nullptr;
    if (!idle_.empty()) {
      easy = idle_.back();
      idle_.pop_back();
    } else {
      easy = newEasy(sessions_);
    }
    t->easy = easy;
    setClientOptions(easy, options);
    setRequest(*t, options, systemProxy);
    // Until the first connection to a server knows whether it multiplexes, the next transfers
    // wait for it instead of opening connections of their own.
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
    incoming_.push_back(std::move(t));
    curl_multi_wakeup(multi_);
  }

  void wake() {
    std::lock_guard lock(mu_);
    if (multi_) curl_multi_wakeup(multi_);
  }

 private:
  void run() {
    transferSet set(multi_);
    auto finish = [&](std::unique_ptr<Transfer> t, bool cancelled) {
      auto result = outcome(*t, cancelled);
      curl_multi_remove_handle(multi_, t->easy);
      curl_easy_setopt(t->easy, CURLOPT_ERRORBUFFER, nullptr);
      curl_slist_free_all(std::exchange(t->headers, nullptr));
      if (t->held) {
        // Paused when it ended: a handle that starts its next transfer clean instead.
        curl_easy_cleanup(std::exchange(t->easy, nullptr));
      } else {
        std::lock_guard lock(mu_);
        idle_.push_back(std::exchange(t->easy, nullptr));
      }
      auto box = std::move(t->box);
      box->post(std::move(t), std::move(result));
    };
    for (;;) {
      std::vector<std::unique_ptr<Transfer>> arrived;
      {
        std::lock_guard lock(mu_);
        if (quit_ && incoming_.empty() && set.size() == 0) return;
        arrived.swap(incoming_);
      }
      for (auto& t : arrived) set.add(std::move(t));
      for (auto& t : set.take([](const Transfer& t) { return t.box->cancelled.load(); })) {
        finish(std::move(t), true);
      }
      auto ended = set.step();
      for (auto& t : ended) finish(std::move(t), false);
      if (ended.empty()) curl_multi_poll(multi_, nullptr, 0, set.pollMs(200), nullptr);
    }
  }

  std::mutex mu_;
  std::vector<std::unique_ptr<Transfer>> incoming_;  // guarded by mu_
  std::vector<CURL*> idle_;                          // guarded by mu_
  bool quit_ = false;                                // guarded by mu_
  // Made with the thread, at the first transfer.
  CURLM* multi_ = nullptr;
  CURLSH* sessions_ = nullptr;
  std::thread thread_;
};

HttpClient::HttpClient(HttpClientOptions options)
    : HttpClient(std::move(options), std::make_shared<Multiplexer>()) {}

HttpClient::HttpClient(HttpClientOptions options, std::shared_ptr<Multiplexer> mux)
    : options_(std::move(options)), shared_(std::make_unique<Shared>()), mux_(std::move(mux)) {}

HttpClient::~HttpClient() = default;

HttpClient HttpClient::Sibling() const {
  return HttpClient(options_, mux_);
}

Status HttpClient::RunMany(std::stop_token stop, int parallel, const HttpJobSource& next) {
  const size_t most = static_cast<size_t>(std::max(1, parallel));
  CURLM* multi = shared_->acquireMulti();
  transferSet local(multi);
  // Jobs for an https server go to the multiplexer and come back through box.
  auto box = std::make_shared<mailbox>(multi);
  size_t remote = 0;

  auto start = [&](HttpJob job) {
    auto t = std::make_unique<Transfer>();
    t->job = std::move(job);
    if (Multiplexer::multiplexes(t->job.Request.Url)) {
      t->box = box;
      mux_->submit(std::move(t), options_, shared_->systemProxy);
      ++remote;
      return;
    }
    t->easy = shared_->acquireEasy(options_);
    setRequest(*t, options_, shared_->systemProxy);
    local.add(std::move(t));
  };
  // The handle goes back to the pool before OnDone runs, so that the job OnDone may start next
  // finds it there.
  auto finish = [&](std::unique_ptr<Transfer> t, bool cancelled) {
    auto result = outcome(*t, cancelled);
    curl_multi_remove_handle(multi, t->easy);
    // The buffer belongs to this transfer; a pooled handle must not write into it later.
    curl_easy_setopt(t->easy, CURLOPT_ERRORBUFFER, nullptr);
    if (t->held) {
      // Paused when it ended: a handle that starts its next transfer clean instead.
      curl_easy_cleanup(t->easy);
    } else {
      shared_->releaseEasy(t->easy);
    }
    curl_slist_free_all(t->headers);
    t->headers = nullptr;
    if (t->job.OnDone) t->job.OnDone(std::move(result));
  };
  // OnDone of the jobs the multiplexer has ended, here on the calling thread.
  auto collect = [&](bool cancelled) {
    auto done = box->take();
    remote -= done.size();
    for (auto& [t, result] : done) {
      if (cancelled) result = Fail(ErrRequestCancelled);
      if (t->job.OnDone) t->job.OnDone(std::move(result));
    }
    return done.size();
  };

  bool more = true, cancelled = false;
  {
    // The stop callback only wakes the poll below; the loop itself notices the request and ends.
    std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
    for (;;) {
      while (more && local.size() + remote < most && !stop.stop_requested()) {
        if (auto job = next()) {
          start(std::move(*job));
        } else {
          more = false;
        }
      }
      if (stop.stop_requested()) {
        cancelled = true;
        break;
      }
      if (local.size() == 0 && remote == 0) break;
      // Ended transfers leave the set before any OnDone runs: OnDone may take time, and the
      // next round starts new jobs in their places at once, without a poll in between.
      std::vector<std::unique_ptr<Transfer>> ended;
      if (local.size() > 0) ended = local.step();
      for (auto& t : ended) finish(std::move(t), false);
      if (collect(false) == 0 && ended.empty()) {
        curl_multi_poll(multi, nullptr, 0, local.pollMs(200), nullptr);
      }
    }
    // No wake-up may reach the multi handle once another batch owns it.
  }
  for (auto& t : local.take([](const Transfer&) { return true; })) finish(std::move(t), true);
  if (remote > 0) {
    // The multiplexer's handlers use what the jobs point to: they must all have ended first.
    box->cancelled = true;
    mux_->wake();
    while (remote > 0) {
      {
        std::unique_lock lock(box->mu);
        box->arrived.wait(lock, [&] { return !box->done.empty(); });
      }
      collect(true);
    }
  }
  shared_->releaseMulti(multi);
  if (cancelled) return Fail(ErrRequestCancelled);
  return {};
}

Result<HttpResponseHead> HttpClient::Get(const HttpRequest& request, std::stop_token stop,
                                         const HttpHeadHandler& onHead,
                                         const HttpBodyHandler& onBody) {
  std::optional<Result<HttpResponseHead>> got;
  bool taken = false;
  auto ran = RunMany(stop, 1, [&]() -> std::optional<HttpJob> {
    if (std::exchange(taken, true)) return std::nullopt;
    return HttpJob{request, onHead, onBody,
                   [&](Result<HttpResponseHead> r) { got.emplace(std::move(r)); }};
  });
  if (got) return std::move(*got);
  return Fail(ran ? ErrRequestCancelled : ran.error());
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

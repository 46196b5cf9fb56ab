#include "shell/http/browser_shell.hpp"

#include <httplib.h>
#include <openssl/rand.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <iostream>
#include <thread>
#include <vector>

#include "base/crypto.hpp"
#include "base/strings.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/http/event_hub.hpp"
#include "shell/http/guarded_server.hpp"
#include "shell/http/request_gate.hpp"
#include "shell/main_loop.hpp"

namespace tl::shell {
namespace {

// An idle event stream sends a comment this often, which also notices a page that went away.
constexpr std::chrono::seconds kHeartbeat{5};
// Where the stable ports lie: below the range the system draws outgoing ports from, so that a
// connection of another program rarely holds one.
constexpr int kStablePortFirst = 24576;
constexpr int kStablePortCount = 8192;
constexpr int kStablePortTries = 3;

std::string NewToken() {
  std::array<uint8_t, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return {};
  return HexEncode(bytes);
}

// The page with the bridge script in front of its own scripts: a classic script runs while
// the document is parsed, before any module script, and "'self'" in the page's policy admits it.
std::string PageWithBridge(std::string_view html, const std::string& scriptUrl) {
  std::string tag = "<script src=\"" + scriptUrl + "\"></script>\n    ";
  std::string lower = ToLowerAscii(html);
  size_t at = lower.find("<script");
  if (at == std::string::npos) at = lower.find("</head");
  if (at == std::string::npos) at = 0;
  std::string out(html);
  out.insert(at, tag);
  return out;
}

}  // namespace

std::vector<int> StablePorts(std::string_view storageKey) {
  if (storageKey.empty()) return {};
  Sha256 h;
  h.Update("tamberlyn browser shell port\n");
  h.Update(storageKey);
  std::array<uint8_t, 32> d = h.Digest();
  std::vector<int> ports;
  for (int i = 0; i < kStablePortTries; ++i) {
    int v = (d[2 * i] << 8) | d[2 * i + 1];
    ports.push_back(kStablePortFirst + v % kStablePortCount);
  }
  return ports;
}

struct BrowserShell::Context final : WindowContext, std::enable_shared_from_this<Context> {
  EventHub hub;
  std::atomic<bool> open{false};
  MainLoop* loop = nullptr;  // main thread only

  void Emit(std::string_view event, std::string json) override {
    hub.Publish(event, std::move(json));
  }
  void OpenURL(const std::string& url) override {
    PostToMain([self = shared_from_this(), url] {
      if (self->open) OpenWithDesktop(url);
    });
  }
  // Posted rather than called, so that a Quit during Startup, before the loop runs, still counts.
  void Quit() override {
    PostToMain([self = shared_from_this()] {
      if (self->loop != nullptr) self->loop->Quit();
    });
  }
};

BrowserShell::BrowserShell(WindowOptions options,
                           std::function<void(const std::string& url)> announce)
    : options_(std::move(options)),
      announce_(std::move(announce)),
      ctx_(std::make_shared<Context>()) {}

BrowserShell::~BrowserShell() = default;

Status BrowserShell::Run(Bound& bound) {
  if (ctx_->hub.Closed()) return Fail(Error("the browser shell has already run"));
  const std::string token = NewToken();
  if (token.empty()) return Fail(Error("cannot draw a random access token"));
  const std::string base = "/" + token + "/";
  const std::string bridgeUrl = base + "__tl/bridge.js";
  const std::string bridge = BridgeScript({{"kind", "http"}, {"base", base + "__tl/"}});

  GuardedServer srv;
  srv.set_default_headers({{"Cache-Control", "no-store"},
                           {"X-Content-Type-Options", "nosniff"},
                           {"Referrer-Policy", "no-referrer"}});
  // The page keeps its language in the browser's storage, which belongs to the origin: the
  // same port on every run keeps it.
  const int port = srv.BindLoopback(StablePorts(options_.StorageKey));
  if (port == 0) return Fail(Error("cannot listen on 127.0.0.1"));

  srv.SetGate([&](const httplib::Request& req, httplib::Response& res) {
    GateVerdict v =
        CheckRequest({req.method, req.path, req.get_header_value("Host"),
                      req.get_header_value("Origin"), req.get_header_value("Sec-Fetch-Site")},
                     token, port);
    if (v.Status == 0) return httplib::Server::HandlerResponse::Unhandled;
    res.status = v.Status;
    if (v.Status == 308) {
      res.set_header("Location", v.Reason);
    } else if (v.Status != 204) {
      res.set_content(v.Reason + "\n", "text/plain; charset=utf-8");
    }
    return httplib::Server::HandlerResponse::Handled;
  });
  // The gate has checked the token, so the rest of the path starts right after it.
  auto rest = [&](const httplib::Request& req) { return req.path.substr(base.size()); };

  Context& ctx = *ctx_;
  srv.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::string path = rest(req);
    if (path == "__tl/bridge.js") {
      res.set_content(bridge, "text/javascript; charset=utf-8");
      return;
    }
    if (path == "__tl/events") {
      auto cursor = std::make_shared<EventHub::Cursor>();
      srv.BeginStream([&ctx, cursor] { ctx.hub.End(*cursor); });
      res.set_chunked_content_provider("text/event-stream",
                                       [&ctx, cursor](size_t, httplib::DataSink& sink) {
                                         std::string out;
                                         if (!ctx.hub.Next(*cursor, out, kHeartbeat)) {
                                           sink.done();
                                           return true;
                                         }
                                         if (out.empty()) out = ": keep-alive\n\n";
                                         return sink.write(out.data(), out.size());
                                       });
      return;
    }
    const Asset* asset = FindPageAsset(path);
    if (asset == nullptr) {
      res.status = 404;
      res.set_content("not found\n", "text/plain; charset=utf-8");
      return;
    }
    if (asset->Path == "index.html") {
      if (!PageCsp().empty()) res.set_header("Content-Security-Policy", PageCsp());
      res.set_content(PageWithBridge(asset->Bytes, bridgeUrl), std::string(asset->Mime));
      return;
    }
    res.set_content(asset->Bytes.data(), asset->Bytes.size(), std::string(asset->Mime));
  });
  srv.Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
    if (rest(req) != "__tl/call") {
      res.status = 404;
      res.set_content("not found\n", "text/plain; charset=utf-8");
      return;
    }
    BridgeMessage m = ParseBridgeMessage(req.body);
    std::string answer =
        m.Op == "call" ? Dispatch(bound, m.Method, m.Args, ctx.hub.Seq()) : AnswerUnknownMessage(m);
    res.set_content(answer, "application/json");
  });

  MainLoop loop;
  ctx.loop = &loop;
  ctx.open = true;
  bound.Startup(ctx);
  std::atomic<bool> served{false};
  std::thread server([&srv, &served] {
    srv.listen_after_bind();
    served = true;
  });
  // stop() is a no-op until the server runs, and a Quit may come at once.
  while (!srv.is_running() && !served) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  {
    TerminationWatch signals([&loop] { loop.Quit(); });
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + base;
    if (announce_) {
      announce_(url);
    } else {
      std::cout << "browser shell: open " << url << std::endl;
    }
    loop.Run();
  }
  // Streams end first, so that stopping the server does not wait for them; calls under way
  // finish and answer before the server's threads are joined.
  ctx.hub.Close();
  srv.stop();
  server.join();
  ctx.open = false;
  bound.Shutdown(ctx);
  ctx.loop = nullptr;
  DrainMain();
  return {};
}

}  // namespace tl::shell

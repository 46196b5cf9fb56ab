#include "shell/http/guarded_server.hpp"

#include <algorithm>
#include <charconv>

#include "base/strings.hpp"
#include "shell/http/connection_pool.hpp"

namespace tl::shell {
namespace {

// The connection the calling thread serves, for the handlers that the library calls on it.
thread_local Connection* tCurrent = nullptr;

BodyVerdict Refuse(int status, std::string reason) {
  return BodyVerdict{status, std::move(reason), 0};
}

}  // namespace

BodyVerdict CheckBody(const httplib::Request& req, size_t maxBytes) {
  if (req.has_header("Transfer-Encoding")) {
    return Refuse(411, "a request body needs a Content-Length");
  }
  std::string coding = req.get_header_value("Content-Encoding");
  if (!coding.empty() && !EqualFold(coding, "identity")) {
    return Refuse(415, "request bodies are not taken encoded");
  }
  size_t lengths = req.get_header_value_count("Content-Length");
  if (lengths == 0) {
    // A POST must state even an empty body; other methods without the header count as having none.
    if (req.method == "POST") return Refuse(411, "a request body needs a Content-Length");
    return {};
  }
  const std::string text = req.get_header_value("Content-Length");
  // Repeated headers pass only when their texts are equal: "5" and "5" do, "5" and "05" do not.
  for (size_t i = 1; i < lengths; ++i) {
    if (req.get_header_value("Content-Length", i) != text) {
      return Refuse(400, "conflicting Content-Length");
    }
  }
  uint64_t length = 0;
  // The whole text must be digits: "12x" stops before its end, "-1" does not parse, and a number
  // beyond 64 bits sets ec.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return Refuse(400, "malformed Content-Length");
  }
  if (length > maxBytes) return Refuse(413, "the request body is too large");
  BodyVerdict v;
  v.Length = static_cast<size_t>(length);
  return v;
}

GuardedServer::GuardedServer(ServerLimits limits)
    : limits_(limits), table_(limits.Streams, limits.Settle) {
  new_task_queue = [this] { return new ConnectionPool(table_, limits_.Threads, limits_.Queue); };
  set_socket_options([this](socket_t sock) {
    ExclusiveListener(sock);
    listener_ = sock;
  });
  set_payload_max_length(limits_.BodyBytes);
}

int GuardedServer::BindLoopback(const std::vector<int>& preferred) {
  int port = 0;
  for (int candidate : preferred) {
    if (bind_to_port("127.0.0.1", candidate)) {
      port = candidate;
      break;
    }
  }
  if (port == 0) port = bind_to_any_port("127.0.0.1");
  if (port <= 0) return 0;
  WidenBacklog(listener_);
  return port;
}

void GuardedServer::SetGate(HandlerWithResponse gate) {
  set_pre_routing_handler(
      [this, gate = std::move(gate)](const httplib::Request& req, httplib::Response& res) {
        BodyVerdict body = CheckBody(req, limits_.BodyBytes);
        Connection* c = tCurrent;
        if (c != nullptr) {
          // Leaving the waiting stage first keeps the pool from cutting the connection off while
          // its body arrives.
          table_.Serving(*c);
          // This drops what the head left of its budget, so from here Left counts body bytes alone
          // and reaches 0 once the body is read whole.
          c->stream.Bound(body.Length, SocketStream::Clock::now() + limits_.Body);
        }
        HandlerResponse handled = HandlerResponse::Handled;
        if (body.Status != 0) {
          res.status = body.Status;
          res.set_content(body.Reason + "\n", "text/plain; charset=utf-8");
        } else {
          handled = gate(req, res);
        }
        // A body that is not read would be taken for the next request's head.
        if (handled == HandlerResponse::Handled && (body.Status != 0 || body.Length > 0)) {
          res.set_header("Connection", "close");
          if (c != nullptr) c->endAfterAnswer = true;
        }
        return handled;
      });
}

void GuardedServer::BeginStream(std::function<void()> end) {
  if (tCurrent != nullptr) table_.Streaming(*tCurrent, std::move(end));
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  if (ConnectionPool::Refusing()) {
    CloseSocket(sock);
    return false;
  }
  Connection c(sock, limits_.Write, ConnectionPool::Accepted());
  table_.Enter(c);
  tCurrent = &c;
  bool ok = true;
  for (size_t n = 1; n <= limits_.RequestsPerConnection; ++n) {
    // Only a connection with nothing to read waits, and may be cut off while it does: not
    // before it has had a moment to send its request, and then in its turn with the others.
    if (!c.stream.RequestBegun()) {
      if (!table_.Waiting(c)) break;
      if (!c.stream.WaitForRequest(std::min(limits_.Settle, limits_.Idle)) &&
          (!table_.Settled(c) || !c.stream.WaitForRequest(limits_.Idle - limits_.Settle))) {
        break;
      }
    }
    if (!table_.Arrived(c, c.stream.HeadIsIn())) break;
    c.stream.Bound(limits_.HeadBytes, SocketStream::Clock::now() + limits_.Head);
    bool closed = false;
    ok = process_request(c.stream, n == limits_.RequestsPerConnection, closed, nullptr);
    // Left over: a body not read whole, or a head the library refused before the gate saw it.
    if (!ok || closed || c.endAfterAnswer || c.stream.Left() > 0) break;
  }
  tCurrent = nullptr;
  table_.Leave(c);
  CloseSocket(sock);
  return ok;
}

}  // namespace tl::shell

// The HTTP server of the browser shell: cpp-httplib's request handling, on connections that this
// file serves itself so that no local program can hold the server's threads. A request's head
// must arrive within a short deadline and size, its body within its declared length and a
// deadline, idle connections give way to new ones (connection_table.hpp), and event streams
// are capped.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "shell/http/connection_table.hpp"

namespace tl::shell {

struct ServerLimits {
  size_t Threads = 32;  // connections served at once
  // Connections that may wait for a thread: a burst must fit while the connections cut off for
  // it let go of their threads, which a loaded machine takes its time over.
  size_t Queue = 128;
  size_t Streams = 4;                    // open event streams
  std::chrono::milliseconds Idle{5000};  // for the next request, or the first
  // What a connection may wait for its request before it can be cut off for another: a page
  // sends a request whole right after connecting, or right after the answer to the one before.
  std::chrono::milliseconds Settle{200};
  std::chrono::milliseconds Head{2000};  // from a request's first byte to its end of head
  std::chrono::milliseconds Body{10000};
  std::chrono::milliseconds Write{5000};  // for the peer to take more of an answer
  size_t HeadBytes = 64 << 10;
  size_t BodyBytes = 4 << 20;
  size_t RequestsPerConnection = 100;
};

// What a request head says of its body. Only a plain Content-Length is read: a chunked or
// encoded body could grow past any limit before the library looks at its size.
struct BodyVerdict {
  int Status = 0;  // 0: read length bytes; otherwise the refusal's HTTP status
  std::string Reason;
  size_t Length = 0;
};
BodyVerdict CheckBody(const httplib::Request& req, size_t maxBytes);

// Configure from one thread before listening; BeginStream from a request handler's thread.
class GuardedServer final : public httplib::Server {
 public:
  explicit GuardedServer(ServerLimits limits = {});

  // Listens on 127.0.0.1: on the first free port of `preferred`, else on any port. The port,
  // or 0 when none could be had.
  int BindLoopback(const std::vector<int>& preferred = {});

  // Runs on every request whose head arrived, before its body is read; an answer it gives
  // (Handled) ends the request there. Requests whose body would break the limits are refused
  // before it runs.
  void SetGate(HandlerWithResponse gate);
  // Marks the calling handler's request as an event stream that end stops from any thread.
  // Beyond the cap the oldest stream is ended.
  void BeginStream(std::function<void()> end);

 private:
  bool process_and_close_socket(socket_t sock) override;

  ServerLimits limits_;
  ConnectionTable table_;
  socket_t listener_ = INVALID_SOCKET;  // the socket the last bind made
};

}  // namespace tl::shell

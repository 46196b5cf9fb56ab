// One accepted connection of the browser shell as the HTTP library reads and writes it, with the
// bounds the library itself lacks: every request must arrive by a deadline and within a byte
// budget, and any thread may cut the connection off.
#pragma once

#include <httplib.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tl::shell {

// Read, write and the request bounds from the connection's own thread only; Interrupt from any
// thread while the socket is open (the owner closes it, after no other thread can reach it).
class SocketStream final : public httplib::Stream {
 public:
  using Clock = std::chrono::steady_clock;

  SocketStream(socket_t sock, std::chrono::milliseconds writeTimeout);

  // Waits up to `idle` for the next request to begin; false when none does, the peer closed or
  // the connection was interrupted.
  bool WaitForRequest(std::chrono::milliseconds idle) {
    return begin_ < end_ || Fill(Clock::now() + idle) > 0;
  }
  // Whether the next request has begun to arrive, without waiting for it.
  bool RequestBegun() { return begin_ < end_ || Fill(Clock::now()) > 0; }
  // Whether what has arrived holds the whole head of the next request.
  bool HeadIsIn() const {
    return std::string_view(buffer_.data() + begin_, end_ - begin_).find("\r\n\r\n") !=
           std::string_view::npos;
  }
  // From now on reads fail once `bytes` more have been handed out or `deadline` has passed.
  void Bound(size_t bytes, Clock::time_point deadline);
  // What the current bound still allows; above 0 after a request means its body went unread.
  size_t Left() const { return left_; }

  // Wakes every wait of the owner's thread and makes every further read and write fail.
  void Interrupt();

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return sock_; }

 private:
  // Polls for the given events until the deadline; true when they came.
  bool Await(short events, Clock::time_point deadline) const;
  // Into the empty buffer, what the socket has by the deadline: what recv returned, or -1 when
  // nothing came.
  ssize_t Fill(Clock::time_point deadline);

  socket_t sock_;
  std::chrono::milliseconds writeTimeout_;
  size_t left_ = 0;
  Clock::time_point deadline_{};
  // Bytes received but not yet handed out: the library reads a request's head byte by byte.
  std::array<char, 4096> buffer_{};
  size_t begin_ = 0;
  size_t end_ = 0;
};

// Ends a connection that is not served at all.
void CloseSocket(socket_t sock);

// For the listening socket: its address may be taken again right after an earlier run ended,
// but never shared with a second listener while this one lives.
void ExclusiveListener(socket_t sock);

// For the listening socket once it listens: a page's burst of requests and the connections local
// programs hold open may arrive faster than they are accepted, and a connection the kernel finds
// no room for waits a second or more for its next try.
void WidenBacklog(socket_t listener);

}  // namespace tl::shell

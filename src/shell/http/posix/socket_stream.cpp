/*
 * Carries one connection's bytes over POSIX sockets, with poll enforcing the deadlines. Reads pass
 * through a buffer that Fill loads only once it is empty, and read hands out no more than the byte
 * budget and deadline last set by Bound. Writes go straight to the socket after waiting for room.
 * Interrupt shuts the socket down from another thread, which wakes a poll in progress, while
 * closing is left to CloseSocket.
 */
#include "shell/http/socket_stream.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tl::shell {
namespace {

int MillisUntil(SocketStream::Clock::time_point deadline) {
  // Rounded up so that 0.4 ms left polls for 1 ms instead of giving up early. A passed deadline
  // becomes 0, a check without waiting, because a negative timeout would make poll wait forever.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SocketStream::Clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 60'000));
}

void AddressOf(const sockaddr_storage& addr, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof(text));
    port = ntohs(in.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
    inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof(text));
    port = ntohs(in6.sin6_port);
  }
  ip = text;
}

}  // namespace

SocketStream::SocketStream(socket_t sock, std::chrono::milliseconds writeTimeout)
    : sock_(sock), writeTimeout_(writeTimeout) {}

bool SocketStream::Await(short events, Clock::time_point deadline) const {
  while (true) {
    pollfd p{sock_, events, 0};
    int n = poll(&p, 1, MillisUntil(deadline));
    // The retry works out the time left afresh, so signals do not stretch the wait.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // Readiness for reading also covers the peer's close and an interrupt: the read then
    // returns 0 and the library ends the connection.
    return (p.revents & (events | POLLHUP | POLLERR)) != 0;
  }
}

// A peer that closed, or an interrupt, reads as nothing at all.
ssize_t SocketStream::Fill(Clock::time_point deadline) {
  if (!Await(POLLIN, deadline)) return -1;
  ssize_t n;
  do {
    // MSG_DONTWAIT keeps a readiness report that proves stale from blocking past the deadline.
    n = recv(sock_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    begin_ = 0;
    end_ = static_cast<size_t>(n);
  }
  return n;
}

void SocketStream::Bound(size_t bytes, Clock::time_point deadline) {
  // Bytes already buffered count against the new budget too, since read charges them when it hands
  // them out.
  left_ = bytes;
  deadline_ = deadline;
}

void SocketStream::Interrupt() {
  // Shutdown keeps the descriptor number taken, so the owner's thread cannot end up on a newer
  // connection that reuses it.
  shutdown(sock_, SHUT_RDWR);
}

bool SocketStream::is_readable() const {
  // Buffered bytes come first, as poll sees only what the kernel still holds.
  return begin_ < end_ || Await(POLLIN, deadline_);
}

bool SocketStream::is_writable() const {
  return Await(POLLOUT, Clock::now() + writeTimeout_);
}

ssize_t SocketStream::read(char* ptr, size_t size) {
  if (left_ == 0 || Clock::now() >= deadline_) return -1;
  size = std::min(size, left_);
  if (begin_ == end_) {
    ssize_t n = Fill(deadline_);
    if (n <= 0) return n;
  }
  // With 10 bytes of budget and 6 buffered, a read of 4096 returns 6 and leaves a budget of 4.
  size_t n = std::min(size, end_ - begin_);
  std::memcpy(ptr, buffer_.data() + begin_, n);
  begin_ += n;
  left_ -= n;
  return static_cast<ssize_t>(n);
}

ssize_t SocketStream::write(const char* ptr, size_t size) {
  if (!is_writable()) return -1;
  ssize_t n;
  do {
    // A page that went away must end its connection, not the process.
    n = send(sock_, ptr, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}

void SocketStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t len = sizeof(addr);
  // On failure ip and port keep the caller's values.
  if (getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) AddressOf(addr, ip, port);
}

void SocketStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t len = sizeof(addr);
  if (getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) AddressOf(addr, ip, port);
}

void CloseSocket(socket_t sock) {
  shutdown(sock, SHUT_RDWR);
  close(sock);
}

void ExclusiveListener(socket_t sock) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

// The library listens with a backlog of five; listening again on the same socket takes the
// system's largest.
void WidenBacklog(socket_t listener) {
  listen(listener, SOMAXCONN);
}

}  // namespace tl::shell

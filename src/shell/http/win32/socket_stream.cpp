// Winsock is started by the HTTP library's own static initialiser in every file that includes it,
// before any socket exists; nothing here needs a WSAStartup of its own. Winsock raises no signal
// for a peer that went away, so writes need no flag for it.
#include "shell/http/socket_stream.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace tl::shell {
namespace {

// A local shutdown is not promised to wake a WSAPoll already waiting on the socket, so waits go
// in short slices and look between them whether the socket was interrupted.
constexpr int kSliceMillis = 50;

struct Interrupted {
  std::mutex mutex;
  std::unordered_set<socket_t> sockets;
};

Interrupted& interrupted() {
  static Interrupted set;
  return set;
}

bool IsInterrupted(socket_t sock) {
  auto& set = interrupted();
  std::lock_guard lock(set.mutex);
  return set.sockets.contains(sock);
}

int MillisUntil(SocketStream::Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SocketStream::Clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, kSliceMillis));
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

int ChunkOf(size_t size) {
  return static_cast<int>(std::min<size_t>(size, 1u << 30));
}

}  // namespace

SocketStream::SocketStream(socket_t sock, std::chrono::milliseconds writeTimeout)
    : sock_(sock), writeTimeout_(writeTimeout) {}

bool SocketStream::Await(short events, Clock::time_point deadline) const {
  while (true) {
    // An interrupted socket counts as ready: the next read or write then fails at once.
    if (IsInterrupted(sock_)) return true;
    WSAPOLLFD p{};
    p.fd = sock_;
    p.events = events;
    const int n = WSAPoll(&p, 1, MillisUntil(deadline));
    if (n < 0) return false;
    if (n > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    if (Clock::now() >= deadline) return false;
  }
}

// The socket is readable, so the receive does not block; a peer that closed reads as nothing.
ssize_t SocketStream::Fill(Clock::time_point deadline) {
  if (!Await(POLLIN, deadline) || IsInterrupted(sock_)) return -1;
  const int n = recv(sock_, buffer_.data(), ChunkOf(buffer_.size()), 0);
  if (n > 0) {
    begin_ = 0;
    end_ = static_cast<size_t>(n);
  }
  return n;
}

void SocketStream::Bound(size_t bytes, Clock::time_point deadline) {
  left_ = bytes;
  deadline_ = deadline;
}

void SocketStream::Interrupt() {
  {
    auto& set = interrupted();
    std::lock_guard lock(set.mutex);
    set.sockets.insert(sock_);
  }
  shutdown(sock_, SD_BOTH);
}

bool SocketStream::is_readable() const {
  return begin_ < end_ || Await(POLLIN, deadline_);
}

bool SocketStream::is_writable() const {
  return Await(POLLOUT, Clock::now() + writeTimeout_);
}

ssize_t SocketStream::read(char* ptr, size_t size) {
  if (left_ == 0 || Clock::now() >= deadline_ || IsInterrupted(sock_)) return -1;
  size = std::min(size, left_);
  if (begin_ == end_) {
    const ssize_t n = Fill(deadline_);
    if (n <= 0) return n;
  }
  size_t n = std::min(size, end_ - begin_);
  std::memcpy(ptr, buffer_.data() + begin_, n);
  begin_ += n;
  left_ -= n;
  return static_cast<ssize_t>(n);
}

ssize_t SocketStream::write(const char* ptr, size_t size) {
  if (!is_writable() || IsInterrupted(sock_)) return -1;
  return send(sock_, ptr, ChunkOf(size), 0);
}

void SocketStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  int len = sizeof(addr);
  if (getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) AddressOf(addr, ip, port);
}

void SocketStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  int len = sizeof(addr);
  if (getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) AddressOf(addr, ip, port);
}

void CloseSocket(socket_t sock) {
  // The number may be handed out again for a new connection the moment it is closed, and that
  // one starts uninterrupted; no other thread reaches this socket any more.
  {
    auto& set = interrupted();
    std::lock_guard lock(set.mutex);
    set.sockets.erase(sock);
  }
  shutdown(sock, SD_BOTH);
  closesocket(sock);
}

void ExclusiveListener(socket_t sock) {
  // Windows lets SO_REUSEADDR take over a port another process is listening on; the exclusive
  // option forbids that, and a port whose earlier listener has ended is free again anyway.
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
             sizeof(yes));
}

// Winsock keeps the backlog of a socket's first listen, so the library is built to ask for the
// largest there (CPPHTTPLIB_LISTEN_BACKLOG in the build's dependencies).
void WidenBacklog(socket_t) {}

}  // namespace tl::shell

// A TCP connection to 127.0.0.1 that sends exactly the bytes it is given, for tests that play a
// misbehaving local program (one that never finishes a request, or sends what no HTTP client
// library would).
#pragma once

// The HTTP library brings the socket headers of the platform (and starts Winsock on Windows).
#include <httplib.h>
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#endif

#include <chrono>
#include <string>
#include <string_view>

namespace tl::shell::test {

class RawConnection {
#ifdef _WIN32
  static constexpr socket_t kNone = INVALID_SOCKET;
  static void Close(socket_t s) {
    ::closesocket(s);
  }
  static int Poll(pollfd* p, int timeoutMs) {
    return ::WSAPoll(p, 1, timeoutMs);
  }
  static constexpr int kSendFlags = 0;
  static void NoWait(socket_t s) {
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
  }
#else
  static constexpr socket_t kNone = -1;
  static void Close(socket_t s) {
    ::close(s);
  }
  static int Poll(pollfd* p, int timeoutMs) {
    return ::poll(p, 1, timeoutMs);
  }
  static constexpr int kSendFlags = MSG_NOSIGNAL;
  static void NoWait(socket_t s) {
    ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK);
  }
#endif

 public:
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ != kNone && ::connect(fd_, Loopback(port), sizeof(addr_)) != 0) {
      Close(fd_);
      fd_ = kNone;
    }
  }
  // Only starts connecting: Established tells when the handshake is done. Send and Receive are
  // for connections made by the other constructor.
  struct Begin {};
  RawConnection(int port, Begin) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ == kNone) return;
    NoWait(fd_);
    ::connect(fd_, Loopback(port), sizeof(addr_));
  }
  ~RawConnection() {
    if (fd_ != kNone) Close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool Connected() const {
    return fd_ != kNone;
  }

  // Whether the system has completed the connection, accepted or not.
  bool Established() {
    pollfd p{fd_, POLLOUT, 0};
    if (fd_ == kNone || Poll(&p, 0) <= 0 || (p.revents & POLLOUT) == 0) return false;
    int error = 0;
    socklen_t len = sizeof(error);
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len);
    return error == 0;
  }

  // False once the server has closed its end.
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto n = ::send(fd_, bytes.data(), static_cast<int>(bytes.size()), kSendFlags);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Reads what arrives within `wait`, until the server closes or `wait` passes.
  std::string Receive(std::chrono::milliseconds wait) {
    std::string out;
    auto until = std::chrono::steady_clock::now() + wait;
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || Poll(&p, static_cast<int>(left.count())) <= 0) break;
      char buf[4096];
      const auto n = ::recv(fd_, buf, sizeof(buf), 0);
      if (n <= 0) {
        closedByPeer_ = true;
        break;
      }
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

  // Whether the server has closed its end; waits up to `wait` for it.
  bool ClosedByPeer(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
    while (!closedByPeer_) {
      pollfd p{fd_, POLLIN, 0};
      if (Poll(&p, static_cast<int>(wait.count())) <= 0) break;
      char buf[4096];
      const auto n = ::recv(fd_, buf, sizeof(buf), 0);
      if (n <= 0) closedByPeer_ = true;
    }
    return closedByPeer_;
  }

 private:
  const sockaddr* Loopback(int port) {
    addr_.sin_family = AF_INET;
    addr_.sin_port = htons(static_cast<uint16_t>(port));
    addr_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return reinterpret_cast<const sockaddr*>(&addr_);
  }

  sockaddr_in addr_{};
  socket_t fd_ = kNone;
  bool closedByPeer_ = false;
};

}  // namespace tl::shell::test

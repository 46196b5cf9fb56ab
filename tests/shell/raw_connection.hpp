// A TCP connection to 127.0.0.1 that sends exactly the bytes it is given, for tests that play a
// misbehaving local program (one that never finishes a request, or sends what no HTTP client
// library would).
#pragma once

// The HTTP library brings the socket headers of the platform (and starts Winsock on Windows).
#include <httplib.h>
#ifndef _WIN32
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
#else
  static constexpr socket_t kNone = -1;
  static void Close(socket_t s) {
    ::close(s);
  }
  static int Poll(pollfd* p, int timeoutMs) {
    return ::poll(p, 1, timeoutMs);
  }
  static constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

 public:
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ != kNone && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      Close(fd_);
      fd_ = kNone;
    }
  }
  ~RawConnection() {
    if (fd_ != kNone) Close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool Connected() const {
    return fd_ != kNone;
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
  socket_t fd_ = kNone;
  bool closedByPeer_ = false;
};

}  // namespace tl::shell::test

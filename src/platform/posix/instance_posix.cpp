// The name is an abstract-namespace Unix socket: binding it is atomic across every process and
// user of the machine, and the kernel frees it with the last descriptor, so a killed holder never
// leaves it behind. The listening socket doubles as the raise channel.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/instance.hpp"

namespace tl::platform {
namespace {

constexpr std::string_view kRequest = "raise ";
constexpr int kAnswerTimeoutSeconds = 3;
constexpr size_t kMaxRequest = 1024;

Error sysError(std::string_view op, int err) {
  return Errorf("{}: {}", op, std::error_code(err, std::generic_category()).message());
}

// Fills addr with the abstract name; returns the address length, or 0 when the name is too long.
socklen_t abstractAddress(std::string_view name, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (name.size() + 1 > sizeof addr.sun_path) return 0;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());  // sun_path[0] == 0: abstract
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

void setTimeouts(int fd, int seconds) {
  timeval tv{};
  tv.tv_sec = seconds;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Reads up to the first newline; false on a timeout, an error or an over-long message.
bool readLine(int fd, std::string& out) {
  char buf[256];
  while (out.size() < kMaxRequest) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out.append(buf, static_cast<size_t>(n));
    if (const size_t nl = out.find('\n'); nl != std::string::npos) {
      out.resize(nl);
      return true;
    }
  }
  return false;
}

void sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

class PosixInstanceGuard final : public InstanceGuard {
 public:
  PosixInstanceGuard(int sock, int wakeRead, int wakeWrite)
      : sock_(sock), wakeRead_(wakeRead), wakeWrite_(wakeWrite) {
    thread_ = std::thread([this] { serve(); });
  }

  ~PosixInstanceGuard() override {
    const char b = 0;
    while (::write(wakeWrite_, &b, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    ::close(sock_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
  }

  void SetRaiseHandler(RaiseHandler handler) override {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
  }

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{sock_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      const int conn = ::accept4(sock_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      answer(conn);
      ::close(conn);
    }
  }

  void answer(int conn) {
    // A client that connects and says nothing must not hold the channel for long.
    setTimeouts(conn, 1);
    std::string request;
    if (!readLine(conn, request) || !request.starts_with(kRequest)) return;
    RaiseHandler handler;
    {
      std::lock_guard lock(mu_);
      handler = handler_;
    }
    const bool raised = handler && handler(std::string_view(request).substr(kRequest.size()));
    sendAll(conn, raised ? "1\n" : "0\n");
  }

  const int sock_;
  const int wakeRead_;
  const int wakeWrite_;
  std::mutex mu_;
  RaiseHandler handler_;  // guarded by mu_
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<InstanceGuard>> InstanceGuard::Claim(std::string_view name) {
  sockaddr_un addr{};
  const socklen_t len = abstractAddress(name, addr);
  if (len == 0) return Fail(sysError("bind", ENAMETOOLONG));
  // Close-on-exec: a program we start must not inherit the name and keep it after we are gone.
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return Fail(sysError("socket", errno));
  if (::bind(sock, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    const int err = errno;
    ::close(sock);
    if (err == EADDRINUSE) return Fail(ErrNameInUse);
    return Fail(sysError("bind", err));
  }
  if (::listen(sock, 8) != 0) {
    const int err = errno;
    ::close(sock);
    return Fail(sysError("listen", err));
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(sock);
    return Fail(sysError("pipe", err));
  }
  return std::make_unique<PosixInstanceGuard>(sock, wake[0], wake[1]);
}

bool RequestRaise(std::string_view name, std::string_view title) {
  sockaddr_un addr{};
  const socklen_t len = abstractAddress(name, addr);
  if (len == 0) return false;
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return false;
  setTimeouts(sock, kAnswerTimeoutSeconds);
  bool raised = false;
  if (::connect(sock, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
    std::string request(kRequest);
    request.append(title);
    request.push_back('\n');
    sendAll(sock, request);
    std::string reply;
    raised = readLine(sock, reply) && reply == "1";
  }
  ::close(sock);
  return raised;
}

}  // namespace tl::platform

// The name belongs to the user who runs the launcher, never to the machine: another account must
// not be able to take it first and so make the player's launcher step aside at start.
//
// Where the session gives the user a runtime folder ($XDG_RUNTIME_DIR: owned by the user, no
// access for anyone else, emptied at logout), the token is a lock file there held with flock and
// the raise channel a socket beside it. No other account can create, hold or reach either, and
// the kernel drops the flock with the holder's last descriptor, so a killed holder never keeps
// the name; the socket file it leaves is removed by the next holder, which alone may do so.
//
// Without such a folder (no login session, a folder that is not private, a path too long for a
// socket address) the name is an abstract-namespace socket that carries the user id. Binding it is
// atomic and the kernel frees it with the holder, but abstract names have no owner: any account
// could still bind this one first. Its listener's user id tells: a name another account holds is
// not ours to step aside for, and the guard then holds nothing (instance.hpp).
//
// Either way, a raise request is answered only for a peer of our own user id, and a raise is
// asked only of a holder of our own user id.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/env.hpp"
#include "platform/instance.hpp"

namespace tl::platform {
namespace {

constexpr std::string_view kRequest = "raise ";
constexpr int kAnswerTimeoutSeconds = 3;
constexpr size_t kMaxRequest = 1024;
// Requests of other users are logged up to this many times; a flood must not rotate the log away.
constexpr int kMaxNotices = 5;

Error sysError(std::string_view op, int err) {
  return Errorf("{}: {}", op, std::error_code(err, std::generic_category()).message());
}

// Where a name lives for this user: a lock file and a socket in the runtime folder, or an
// abstract socket name.
struct Place {
  sockaddr_un addr{};
  socklen_t len = 0;
  std::string lockPath;  // empty for an abstract name
  std::string socketPath;
};

// The runtime folder, when it is a folder of our own that nobody else may enter.
std::string privateRuntimeDir() {
  const std::string dir = GetEnv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (dir.empty() || dir.front() != '/' || ::stat(dir.c_str(), &st) != 0) return {};
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return {};
  return dir;
}

// Fills addr with path (a leading NUL makes it abstract); false when it does not fit.
bool setAddress(Place& place, std::string_view path) {
  std::memset(&place.addr, 0, sizeof place.addr);
  place.addr.sun_family = AF_UNIX;
  if (path.size() + 1 > sizeof place.addr.sun_path) return false;
  std::memcpy(place.addr.sun_path, path.data(), path.size());
  place.len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() +
                                     (path.front() == '\0' ? 0 : 1));
  return true;
}

Result<Place> placeOf(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) {
    return Fail(sysError("bind", EINVAL));
  }
  Place place;
  if (const std::string dir = privateRuntimeDir(); !dir.empty()) {
    // The name's backslashes and slashes would make folders of it.
    std::string leaf(name);
    for (char& c : leaf) {
      if (c == '/' || c == '\\') c = '_';
    }
    place.socketPath = dir + "/" + leaf + ".sock";
    if (setAddress(place, place.socketPath)) {
      place.lockPath = dir + "/" + leaf + ".lock";
      return place;
    }
    place.socketPath.clear();
  }
  std::string abstract(1, '\0');
  abstract.append(name);
  abstract.append(".uid" + std::to_string(::geteuid()));
  if (!setAddress(place, abstract)) return Fail(sysError("bind", ENAMETOOLONG));
  return place;
}

// The user id of the process at the other end of a connected socket; none when unknown.
std::optional<uid_t> peerUid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
    return std::nullopt;
  }
  return cred.uid;
}

// The user id of the process listening at place; none when nobody answers.
std::optional<uid_t> listenerUid(const Place& place) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<uid_t> uid;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&place.addr), place.len) == 0) {
    uid = peerUid(fd);
  }
  ::close(fd);
  return uid;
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

// A descriptor closed on every way out unless handed over with release().
class fdHolder {
 public:
  explicit fdHolder(int fd = -1) : fd_(fd) {}
  ~fdHolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  fdHolder(const fdHolder&) = delete;
  fdHolder& operator=(const fdHolder&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The guard's descriptors and the runtime-folder files it answers for.
struct held {
  int sock = -1;
  int wakeRead = -1;
  int wakeWrite = -1;
  int lockFd = -1;         // -1 for an abstract name
  std::string socketPath;  // empty for an abstract name
};

class PosixInstanceGuard final : public InstanceGuard {
 public:
  explicit PosixInstanceGuard(held h) : h_(std::move(h)) {
    thread_ = std::thread([this] { serve(); });
  }

  ~PosixInstanceGuard() override {
    const char b = 0;
    while (::write(h_.wakeWrite, &b, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    ::close(h_.sock);
    ::close(h_.wakeRead);
    ::close(h_.wakeWrite);
    // The socket file goes while the lock is still ours: once it is released, the path may
    // already be the next holder's.
    if (!h_.socketPath.empty()) ::unlink(h_.socketPath.c_str());
    if (h_.lockFd >= 0) ::close(h_.lockFd);
  }

  void SetRaiseHandler(RaiseHandler handler) override {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
  }

  void SetNoticeHandler(NoticeHandler handler) override {
    std::lock_guard lock(mu_);
    notice_ = std::move(handler);
  }

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{h_.sock, POLLIN, 0}, {h_.wakeRead, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      const int conn = ::accept4(h_.sock, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      answer(conn);
      ::close(conn);
    }
  }

  void answer(int conn) {
    // Nothing another account sends is read: it gets no say over our window.
    if (const auto uid = peerUid(conn); !uid || *uid != ::geteuid()) {
      NoticeHandler notice;
      {
        std::lock_guard lock(mu_);
        if (notices_ < kMaxNotices) {
          ++notices_;
          notice = notice_;
        }
      }
      if (notice) {
        notice(uid ? fmt::format("ignored a raise request from user id {}", *uid)
                   : std::string("ignored a raise request from an unknown user"));
      }
      return;
    }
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

  const held h_;
  std::mutex mu_;
  RaiseHandler handler_;  // guarded by mu_
  NoticeHandler notice_;  // guarded by mu_
  int notices_ = 0;       // guarded by mu_
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<InstanceGuard>> InstanceGuard::Claim(std::string_view name) {
  auto place = placeOf(name);
  if (!place) return Fail(place.error());
  held h;
  // Close-on-exec throughout: a program we start must not inherit the name and keep it after we
  // are gone.
  fdHolder lockFd(
      place->lockPath.empty()
          ? -1
          : ::open(place->lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!place->lockPath.empty()) {
    if (lockFd.get() < 0) return Fail(sysError("open", errno));
    if (::flock(lockFd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return Fail(ErrNameInUse);
      return Fail(sysError("lock", errno));
    }
    // A killed holder leaves its socket file behind; holding the lock, we may remove it.
    if (::unlink(place->socketPath.c_str()) != 0 && errno != ENOENT) {
      return Fail(sysError("unlink", errno));
    }
  }
  fdHolder sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return Fail(sysError("socket", errno));
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&place->addr), place->len) != 0) {
    if (errno != EADDRINUSE) return Fail(sysError("bind", errno));
    // An abstract name has no owner: whoever listens on it is asked who they are.
    if (const auto holder = listenerUid(*place); holder && *holder != ::geteuid()) {
      return unheldGuard(fmt::format(
          "the name {} is held by user id {}; the folder's lock file alone keeps a second "
          "launcher out",
          name, *holder));
    }
    return Fail(ErrNameInUse);
  }
  if (::listen(sock.get(), 8) != 0) {
    const int err = errno;
    if (!place->socketPath.empty()) ::unlink(place->socketPath.c_str());
    return Fail(sysError("listen", err));
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    const int err = errno;
    if (!place->socketPath.empty()) ::unlink(place->socketPath.c_str());
    return Fail(sysError("pipe", err));
  }
  h.sock = sock.release();
  h.wakeRead = wake[0];
  h.wakeWrite = wake[1];
  h.lockFd = lockFd.release();
  h.socketPath = place->socketPath;
  return std::make_unique<PosixInstanceGuard>(std::move(h));
}

bool RequestRaise(std::string_view name, std::string_view title) {
  auto place = placeOf(name);
  if (!place) return false;
  fdHolder sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return false;
  setTimeouts(sock.get(), kAnswerTimeoutSeconds);
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&place->addr), place->len) != 0) {
    return false;
  }
  // Only a launcher of our own user hears our window's title.
  if (const auto uid = peerUid(sock.get()); !uid || *uid != ::geteuid()) return false;
  std::string request(kRequest);
  request.append(title);
  request.push_back('\n');
  sendAll(sock.get(), request);
  std::string reply;
  return readLine(sock.get(), reply) && reply == "1";
}

}  // namespace tl::platform

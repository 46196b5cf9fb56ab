// The single-instance name on POSIX belongs to the user: kept in the user's private runtime
// folder when there is one, and in no case taken or asked for a raise by another account.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>

#include "child.hpp"
#include "platform/instance.hpp"
#include "support/testsupport.hpp"

namespace tl::platform {
namespace {

namespace fs = std::filesystem;
using test::Child;
using test::TempDir;

constexpr uid_t kOtherUser = 65534;  // nobody

std::string freshName() {
  std::random_device rd;
  return fmt::format("Global\\Tamberlyn.Test.{:08x}", rd());
}

// XDG_RUNTIME_DIR for one test: a folder of the given mode, or unset.
class RuntimeDirEnv {
 public:
  explicit RuntimeDirEnv(std::optional<fs::perms> mode) {
    if (mode) {
      fs::permissions(dir_.path(), *mode);
      env_.Set("XDG_RUNTIME_DIR", dir_.path().string());
    } else {
      env_.Unset("XDG_RUNTIME_DIR");
    }
  }
  const fs::path& path() const { return dir_.path(); }
  fs::path file(const std::string& name, const char* ext) const {
    std::string leaf = name;
    std::replace(leaf.begin(), leaf.end(), '\\', '_');
    return dir_.path() / (leaf + ext);
  }

 private:
  TempDir dir_;
  test::ScopedEnv env_;
};

size_t entries(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

std::vector<std::string> holderAs(std::optional<uid_t> uid, const std::string& name) {
  std::vector<std::string> argv;
  if (uid) {
    for (const char* a : {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}) {
      argv.emplace_back(a);
    }
    argv.front() = "/usr/bin/setpriv";
  }
  for (const std::string& a : {std::string(TL_LOCKFILE_HOLDER), std::string("--name"), name}) {
    argv.push_back(a);
  }
  return argv;
}

TEST(InstanceNameTest, ThePrivateRuntimeFolderHoldsTheNameAndItsChannel) {
  RuntimeDirEnv env(fs::perms::owner_all);
  const std::string name = freshName();
  auto guard = InstanceGuard::Claim(name);
  ASSERT_TRUE(guard) << guard.error().message();
  const fs::path sock = env.file(name, ".sock"), lock = env.file(name, ".lock");
  EXPECT_TRUE(fs::is_socket(sock));
  ASSERT_TRUE(fs::is_regular_file(lock));
  EXPECT_EQ(fs::status(lock).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  auto second = InstanceGuard::Claim(name);
  ASSERT_FALSE(second);
  EXPECT_TRUE(Is(second.error(), ErrNameInUse));
  Child other(holderAs(std::nullopt, name));
  EXPECT_EQ(other.ReadLine(), "another");

  (*guard)->SetRaiseHandler([](std::string_view title) { return title == "Tamberlyn"; });
  EXPECT_TRUE(RequestRaise(name, "Tamberlyn"));
  EXPECT_FALSE(RequestRaise(name, "Other"));

  guard->reset();
  EXPECT_FALSE(fs::exists(sock));
  EXPECT_FALSE(RequestRaise(name, "Tamberlyn"));
  EXPECT_TRUE(InstanceGuard::Claim(name));
}

// A holder killed outright leaves its socket file; the flock went with it, so the next claim
// takes the name and the channel answers again.
TEST(InstanceNameTest, AKilledHolderLeavesNothingThatKeepsTheName) {
  RuntimeDirEnv env(fs::perms::owner_all);
  const std::string name = freshName();
  {
    Child holder(holderAs(std::nullopt, name));
    ASSERT_EQ(holder.ReadLine(), "acquired");
    holder.Kill();
    holder.Wait();
  }
  EXPECT_TRUE(fs::exists(env.file(name, ".sock")));
  auto guard = InstanceGuard::Claim(name);
  ASSERT_TRUE(guard) << guard.error().message();
  (*guard)->SetRaiseHandler([](std::string_view) { return true; });
  EXPECT_TRUE(RequestRaise(name, "Tamberlyn"));
}

// A runtime folder that others may enter, or none at all: the name falls back to one outside any
// folder, and nothing is written.
TEST(InstanceNameTest, WithoutAPrivateRuntimeFolderTheNameStillHolds) {
  for (const std::optional<fs::perms> mode :
       {std::optional<fs::perms>(fs::perms::owner_all | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec),
        std::optional<fs::perms>()}) {
    RuntimeDirEnv env(mode);
    const std::string name = freshName();
    auto guard = InstanceGuard::Claim(name);
    ASSERT_TRUE(guard) << guard.error().message();
    EXPECT_EQ(entries(env.path()), 0u);
    auto second = InstanceGuard::Claim(name);
    ASSERT_FALSE(second);
    EXPECT_TRUE(Is(second.error(), ErrNameInUse));
    (*guard)->SetRaiseHandler([](std::string_view) { return true; });
    EXPECT_TRUE(RequestRaise(name, "Tamberlyn"));
  }
}

// Runs fn in a child process that has become another user; its exit code is fn's answer. Only
// system calls run in the child: the parent may have threads.
int asOtherUser(int (*fn)(const void*), const void* arg) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) {
      ::_exit(100);
    }
    ::_exit(fn(arg));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Address {
  sockaddr_un addr{};
  socklen_t len = 0;
  char lockPath[256] = {};
};

Address pathAddress(const fs::path& sock, const fs::path& lock) {
  Address a;
  a.addr.sun_family = AF_UNIX;
  std::strncpy(a.addr.sun_path, sock.c_str(), sizeof a.addr.sun_path - 1);
  a.len = static_cast<socklen_t>(sizeof a.addr);
  std::strncpy(a.lockPath, lock.c_str(), sizeof a.lockPath - 1);
  return a;
}

// What an account would bind or reach where no private runtime folder exists: the name and the
// user id, in the abstract namespace.
Address abstractAddress(const std::string& name, uid_t uid) {
  Address a;
  a.addr.sun_family = AF_UNIX;
  const std::string text = name + ".uid" + std::to_string(uid);
  std::memcpy(a.addr.sun_path + 1, text.data(), text.size());
  a.len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
  return a;
}

// 0 when the other user could create neither the lock file nor the socket, nor connect.
int tryToTakeTheFiles(const void* arg) {
  const auto* a = static_cast<const Address*>(arg);
  if (::open(a->lockPath, O_RDWR | O_CREAT, 0666) >= 0) return 1;
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (s < 0) return 2;
  if (::connect(s, reinterpret_cast<const sockaddr*>(&a->addr), a->len) == 0) return 3;
  ::unlink(a->addr.sun_path);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&a->addr), a->len) == 0) return 4;
  return 0;
}

// 0 when the holder took the request without a word: the connection ends with no answer.
int askForARaise(const void* arg) {
  const auto* a = static_cast<const Address*>(arg);
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (s < 0) return 2;
  if (::connect(s, reinterpret_cast<const sockaddr*>(&a->addr), a->len) != 0) return 3;
  const char request[] = "raise Tamberlyn\n";
  if (::send(s, request, sizeof request - 1, MSG_NOSIGNAL) < 0) return 0;  // already closed
  char reply[8];
  return ::recv(s, reply, sizeof reply, 0) <= 0 ? 0 : 1;
}

TEST(InstanceNameTest, AnotherUserCanNeitherTakeTheNameNorAskForARaise) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  for (const bool privateDir : {true, false}) {
    SCOPED_TRACE(privateDir ? "runtime folder" : "abstract name");
    RuntimeDirEnv env(privateDir ? std::optional<fs::perms>(fs::perms::owner_all) : std::nullopt);
    const std::string name = freshName();

    // Another account's launcher, started first, holds a name of its own, not ours.
    Child other(holderAs(kOtherUser, name));
    ASSERT_EQ(other.ReadLine(), "acquired");
    auto guard = InstanceGuard::Claim(name);
    ASSERT_TRUE(guard) << guard.error().message();

    std::mutex mu;
    std::vector<std::string> notices;
    int raised = 0;
    (*guard)->SetNoticeHandler([&](std::string_view line) {
      std::lock_guard lock(mu);
      notices.emplace_back(line);
    });
    (*guard)->SetRaiseHandler([&](std::string_view) {
      std::lock_guard lock(mu);
      ++raised;
      return true;
    });
    // Our raise reaches our holder only.
    EXPECT_TRUE(RequestRaise(name, "Tamberlyn"));
    EXPECT_EQ(raised, 1);

    if (privateDir) {
      const Address a = pathAddress(env.file(name, ".sock"), env.file(name, ".lock"));
      EXPECT_EQ(asOtherUser(tryToTakeTheFiles, &a), 0);
      EXPECT_TRUE(fs::is_socket(env.file(name, ".sock")));
    } else {
      const Address a = abstractAddress(name, ::geteuid());
      EXPECT_EQ(asOtherUser(askForARaise, &a), 0);
      ASSERT_TRUE(test::WaitFor([&] {
        std::lock_guard lock(mu);
        return !notices.empty();
      }));
      std::lock_guard lock(mu);
      EXPECT_EQ(notices.front(), "ignored a raise request from user id 65534");
    }
    std::lock_guard lock(mu);
    EXPECT_EQ(raised, 1);
    other.CloseStdin();
    EXPECT_EQ(other.Wait(), 0);
  }
}

// Without a runtime folder another account can bind our abstract name first. It is not ours to
// step aside for: the guard holds nothing, says why, and our raise never reaches that account.
TEST(InstanceNameTest, AnAbstractNameAnotherUserTookFirstIsNotSteppedAsideFor) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  RuntimeDirEnv env(std::nullopt);
  const std::string name = freshName();
  const Address a = abstractAddress(name, ::geteuid());
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) {
      ::_exit(100);
    }
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (s < 0 || ::bind(s, reinterpret_cast<const sockaddr*>(&a.addr), a.len) != 0 ||
        ::listen(s, 4) != 0) {
      ::_exit(101);
    }
    (void)!::write(ready[1], "r", 1);
    char b;
    (void)!::read(release[0], &b, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char b = 0;
  ASSERT_EQ(::read(ready[0], &b, 1), 1);

  for (int attempt = 0; attempt < 2; ++attempt) {
    auto guard = InstanceGuard::Claim(name);
    ASSERT_TRUE(guard) << guard.error().message();
    std::vector<std::string> notices;
    (*guard)->SetNoticeHandler([&](std::string_view line) { notices.emplace_back(line); });
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "the name " + name +
                              " is held by user id 65534; the folder's lock file alone keeps a "
                              "second launcher out");
  }
  EXPECT_FALSE(RequestRaise(name, "Tamberlyn"));

  ::close(release[1]);
  ::close(ready[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Once that account lets go, the name is ours again.
  auto guard = InstanceGuard::Claim(name);
  ASSERT_TRUE(guard);
  EXPECT_TRUE(Is(InstanceGuard::Claim(name).error(), ErrNameInUse));
}

}  // namespace
}  // namespace tl::platform

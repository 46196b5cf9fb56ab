#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "base/quote.hpp"
#include "platform/detached.hpp"

extern char** environ;

namespace tl::platform {

Status StartDetached(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& workdir) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The exec status travels back through a close-on-exec pipe: EOF means the program runs.
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return Fail(Errorf("pipe: {}", std::strerror(errno)));
  const pid_t middle = ::fork();
  if (middle < 0) {
    const int err = errno;
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    return Fail(Errorf("fork: {}", std::strerror(err)));
  }
  if (middle == 0) {
    // The intermediate child exits at once so that the program is adopted by init and nobody
    // has to reap it; only async-signal-safe calls from here on.
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    // An ignored signal stays ignored across exec; the program gets the default handling of the
    // broken pipe that the launcher turned off for itself.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    const int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    if (!workdir.empty() && ::chdir(workdir.c_str()) != 0) {
      const int err = errno;
      (void)!::write(pipefd[1], &err, sizeof err);
      ::_exit(127);
    }
    ::execvp(program.c_str(), argv.data());
    const int err = errno;
    (void)!::write(pipefd[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(pipefd[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int childErr = 0;
  ssize_t n;
  while ((n = ::read(pipefd[0], &childErr, sizeof childErr)) < 0 && errno == EINTR) {
  }
  ::close(pipefd[0]);
  if (n == static_cast<ssize_t>(sizeof childErr)) {
    return Fail(Errorf("exec: {}: {}", QuotePath(program), std::strerror(childErr)));
  }
  return {};
}

Status OpenWithSystem(const std::string& target) {
  return StartDetached("xdg-open", {target});
}

}  // namespace tl::platform

/*
 * Runs a child process over two pipes, using posix_spawn and poll. The constructor leaves the test
 * holding the write end of the child's input and the read end of its output; ReadLine collects
 * output in a buffer and hands it out line by line. Kill and Wait share the reaped flag, so the
 * process is waited for once and its status remembered. If a pipe or the spawn fails, pid_ stays
 * -1 and Wait returns -1.
 */
#include "child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace tl::test {

struct Child::Pipes {
  int in = -1;
  int out = -1;
};

Child::Child(const std::vector<std::string>& argv) : pipes_(std::make_unique<Pipes>()) {
  int in[2], out[2];
  // Close-on-exec keeps the test's ends out of the child; a child holding the write end of its own
  // input would never see that input end. The dup2 copies made below do not carry the flag.
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  pipes_->in = in[1];
  pipes_->out = out[0];
}

Child::~Child() {
  // Killing comes before waiting, since a child still reading its input would otherwise block Wait
  // forever.
  if (pid_ > 0 && !reaped_) Kill();
  Wait();
  CloseStdin();
  if (pipes_->out >= 0) ::close(pipes_->out);
}

std::string Child::ReadLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (const auto nl = buffered_.find('\n'); nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (pipes_->out < 0 || left.count() <= 0) return {};
    pollfd p{pipes_->out, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the deadline decides.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(pipes_->out, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    buffered_.append(buf, static_cast<size_t>(n));
  }
}

void Child::CloseStdin() {
  if (pipes_->in >= 0) {
    ::close(pipes_->in);
    // Marks the end as closed, so a second call, such as the destructor's, cannot close a reused
    // descriptor number.
    pipes_->in = -1;
  }
}

void Child::Kill() {
  // Once reaped, the process id may belong to another process, so no signal is sent.
  if (pid_ > 0 && !reaped_) ::kill(static_cast<pid_t>(pid_), SIGKILL);
}

int Child::Wait() {
  if (pid_ <= 0) return -1;
  if (!reaped_) {
    while (::waitpid(static_cast<pid_t>(pid_), &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  return status_;
}

}  // namespace tl::test

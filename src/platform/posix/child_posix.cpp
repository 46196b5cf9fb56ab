#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>

#include "base/sys_error.hpp"
#include "platform/child.hpp"

extern char** environ;

namespace tl::platform {
namespace {

std::string_view envName(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

// posix_spawn's attribute and file-action objects, released on every way out.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  bool attrInit = false;
  bool actionsInit = false;
  ~SpawnSetup() {
    if (attrInit) posix_spawnattr_destroy(&attr);
    if (actionsInit) posix_spawn_file_actions_destroy(&actions);
  }
};

}  // namespace

Result<int64_t> SpawnChild(const ChildSpec& request) {
  std::error_code ec;
  // The child changes folder before exec, so a relative program path would resolve from there.
  const std::filesystem::path exe = std::filesystem::absolute(request.Exe, ec);
  if (ec) return Fail(SysError("fork/exec", request.Exe, ec));

  std::vector<char*> argv;
  const std::string exeText = exe.string();
  argv.push_back(const_cast<char*>(exeText.c_str()));
  for (const auto& a : request.Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The first entry of a name wins in getenv, so an inherited entry that an extra one replaces
  // is left out rather than shadowed.
  std::vector<char*> envp;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    bool replaced = false;
    for (const auto& extra : request.ExtraEnv) replaced = replaced || envName(*e) == envName(extra);
    if (!replaced) envp.push_back(*e);
  }
  for (const auto& extra : request.ExtraEnv) envp.push_back(const_cast<char*>(extra.c_str()));
  envp.push_back(nullptr);

  SpawnSetup s;
  int err = posix_spawnattr_init(&s.attr);
  s.attrInit = err == 0;
  if (err == 0) err = posix_spawn_file_actions_init(&s.actions);
  s.actionsInit = s.attrInit && err == 0;
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // The game starts with default signal handling whatever the launcher ignores or blocks.
  if (err == 0) err = posix_spawnattr_setsigmask(&s.attr, &none);
  if (err == 0) err = posix_spawnattr_setsigdefault(&s.attr, &all);
  if (err == 0) {
    err = posix_spawnattr_setflags(
        &s.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  }
  for (int fd = 0; fd <= 2 && err == 0; ++fd) {
    err = posix_spawn_file_actions_addopen(&s.actions, fd, "/dev/null",
                                           fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // The launcher's lock and log files must not stay open in a game that outlives it.
  if (err == 0) err = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
  if (err == 0 && !request.Dir.empty()) {
    err = posix_spawn_file_actions_addchdir_np(&s.actions, request.Dir.c_str());
  }
  if (err != 0) return Fail(SysErrorOf("posix_spawn setup", exe, err));

  pid_t pid = 0;
  err = posix_spawn(&pid, exe.c_str(), &s.actions, &s.attr, argv.data(), envp.data());
  if (err != 0) return Fail(SysErrorOf("fork/exec", exe, err));
  return static_cast<int64_t>(pid);
}

Result<ChildExit> WaitChild(int64_t pid) {
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(static_cast<pid_t>(pid), &status, 0)) < 0 && errno == EINTR) {
  }
  if (got < 0) return Fail(Errorf("wait: {}", std::strerror(errno)));
  ChildExit out;
  if (WIFEXITED(status)) {
    out.Status = static_cast<uint32_t>(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    out.Signal = WTERMSIG(status);
    if (const char* name = ::sigdescr_np(out.Signal)) out.SignalName = name;
  }
  return out;
}

void KillChild(int64_t pid) {
  // An unreaped child keeps its id, so the signal cannot reach another process.
  ::kill(static_cast<pid_t>(pid), SIGKILL);
}

}  // namespace tl::platform

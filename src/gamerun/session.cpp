#include "gamerun/session.hpp"

#include <thread>

#include "base/utf8.hpp"
#include "platform/child.hpp"
#include "platform/executable.hpp"

namespace tl::gamerun {

Session::Session(int64_t pid, std::chrono::steady_clock::time_point started)
    : pid_(pid), started_(started), done_(donePromise_.get_future().share()) {}

bool Session::Running() const {
  std::lock_guard lock(mu_);
  return !exited_;
}

ExitResult Session::ExitCode(std::stop_token stop) const {
  std::unique_lock lock(mu_);
  if (!cv_.wait(lock, stop, [this] { return exited_; })) return {0, ErrWaitCancelled};
  return {exitCode_, waitErr_};
}

std::chrono::steady_clock::duration Session::Uptime() const {
  return std::chrono::steady_clock::now() - started_;
}

void Session::wait() {
  auto exit = platform::WaitChild(pid_);
  {
    std::lock_guard lock(mu_);
    exited_ = true;
    if (!exit) {
      exitCode_ = -1;
      waitErr_ = exit.error();
    } else if (exit->Status) {
      // Widened without sign: Windows' 0xC0000005 stays 3221225477.
      exitCode_ = static_cast<int64_t>(*exit->Status);
      if (*exit->Status != 0) waitErr_ = Errorf("exit status {}", *exit->Status);
    } else {
      // Ended by a signal: there is no exit status to report.
      exitCode_ = -1;
      waitErr_ = exit->SignalName.empty() ? Errorf("signal: {}", exit->Signal)
                                          : Errorf("signal: {}", exit->SignalName);
    }
  }
  cv_.notify_all();
  donePromise_.set_value();
}

Result<std::shared_ptr<Session>> Start(Options opts) {
  const auto exe = opts.Dir / (opts.Exe.empty() ? std::string(kDefaultExe) : opts.Exe);
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::status(exe, ec)) || ec) {
    return Fail(Wrapf(ErrGameMissing, "{}: {}", ErrGameMissing, PathToUtf8(exe)));
  }
  // A release records no execute permission, so an installed game has none on this system until
  // it gets it here; should that fail, the start below reports why.
  (void)platform::MakeExecutable(exe);
  platform::ChildSpec request{.Exe = exe, .Dir = opts.Dir};
  if (!opts.LogFile.empty()) request.Args = {"--log-file", opts.LogFile};
  if (!opts.Server.empty()) request.ExtraEnv.push_back("TAMBERLYN_SERVER=" + opts.Server);
  if (opts.Ticket) {
    return Fail(Error("gamerun: ticket delivery is not implemented yet; see ticket"));
  }
  const auto started = std::chrono::steady_clock::now();
  auto pid = platform::SpawnChild(request);
  if (!pid) return Fail(Wrapf(pid.error(), "cannot start the game: {}", pid.error()));
  auto session = std::make_shared<Session>(*pid, started);
  // The waiter owns a reference, so the session outlives every holder until the game ends; it is
  // never joined: closing the launcher leaves the game and its waiter to the end of the process.
  std::thread([s = session] { s->wait(); }).detach();
  return session;
}

}  // namespace tl::gamerun

// A started game process: the launcher asks whether it still runs, waits for its exit code and,
// after it ended, reads the end of its log. The game is an ordinary child that outlives the
// launcher; nothing here ends it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tl::gamerun {

inline const Error ErrGameMissing = Error::Sentinel("Tamberlyn.exe is not in the install folder");

// What ExitCode answers when its token is cancelled before the game ended.
inline const Error ErrWaitCancelled = Error::Sentinel("waiting for the game was cancelled");

inline constexpr const char* kDefaultExe = "Tamberlyn.exe";

struct Options {
  std::filesystem::path Dir;  // game folder: holds the executable, the child's working folder
  std::string Exe;            // file name inside Dir; empty means Tamberlyn.exe
  std::string Server;         // host:port for TAMBERLYN_SERVER; empty passes none
  std::string LogFile;        // engine log path for "--log-file"; empty passes no option
  std::optional<std::string> Ticket;  // refused when present: no delivery exists yet
};

struct ExitResult {
  // The exit status, an unsigned 32-bit number widened without sign; -1 when the process left no
  // exit status (ended by a signal, or the wait failed).
  int64_t Code = 0;
  std::optional<Error> Err;  // also set for a non-zero exit status
};

// Any thread may call any member. mu_ guards exited_, exitCode_ and waitErr_; it is always the
// inner lock (callers may hold the controller's mutex) and nothing else is locked under it. pid_
// and started_ are fixed at the start and read without a lock.
class Session {
 public:
  Session(int64_t pid, std::chrono::steady_clock::time_point started);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool Running() const;
  int64_t PID() const { return pid_; }
  // Becomes ready once the process has ended and its exit state is recorded.
  std::shared_future<void> Done() const { return done_; }
  // Waits for the end of the process or the cancellation, whichever comes first; cancelled, it
  // answers 0 and ErrWaitCancelled, and the session keeps running.
  ExitResult ExitCode(std::stop_token stop) const;
  std::chrono::steady_clock::duration Uptime() const;

 private:
  friend Result<std::shared_ptr<Session>> Start(Options opts);
  // The waiter: reaps the process and records how it ended. Run once, by Start.
  void wait();

  const int64_t pid_;
  const std::chrono::steady_clock::time_point started_;
  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
  bool exited_ = false;
  int64_t exitCode_ = 0;
  std::optional<Error> waitErr_;
  std::promise<void> donePromise_;
  std::shared_future<void> done_;
};

// Starts the game and a background waiter for it; answers once the process exists.
[[nodiscard]] Result<std::shared_ptr<Session>> Start(Options opts);

// The last n non-blank lines among the last 64 KiB of a log file; empty when the file is missing
// or unreadable.
std::vector<std::string> TailLog(const std::filesystem::path& path, int n);

inline constexpr int64_t kTailBytes = 64 << 10;

}  // namespace tl::gamerun

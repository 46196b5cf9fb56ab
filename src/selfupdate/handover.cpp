// Starting the launcher just installed and waiting for its word that it runs.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/fsops.hpp"
#include "selfupdate/selfupdate.hpp"

namespace tl::selfupdate {

namespace {

constexpr std::chrono::milliseconds kPollPause{100};

// Shared with the thread that waits for the child: once the child has reported, that thread may
// outlive the call (it ends with the process).
struct Waiting {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Result<platform::ChildExit>> ended;  // guarded by mu
};

}  // namespace

Result<StartProof> StartAndAwait(const std::filesystem::path& exe,
                                 const std::vector<std::string>& args,
                                 const std::filesystem::path& installDir,
                                 std::chrono::milliseconds wait) {
  // A marker left by an earlier run must not pass for this one's; it carries another process id
  // all the same, but a stale file has no business staying.
  static_cast<void>(platform::RemoveFile(StartedMarkerPath(installDir)));
  auto pid = platform::SpawnChild(platform::ChildSpec{.Exe = exe, .Args = args, .Dir = installDir});
  if (!pid) return Fail(pid.error());

  auto waiting = std::make_shared<Waiting>();
  std::thread waiter([waiting, child = *pid] {
    auto exit = platform::WaitChild(child);
    std::lock_guard lock(waiting->mu);
    waiting->ended = std::move(exit);
    waiting->cv.notify_all();
  });

  StartProof proof;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::unique_lock lock(waiting->mu);
  for (;;) {
    // Looked at before the exit: a launcher may report and then end (the player closed it).
    if (reportedBy(installDir, *pid)) {
      proof.Started = true;
      break;
    }
    if (waiting->ended) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      proof.TimedOut = true;
      platform::KillChild(*pid);
      waiting->cv.wait(lock, [&] { return waiting->ended.has_value(); });
      break;
    }
    waiting->cv.wait_for(lock, kPollPause);
  }
  const bool ended = waiting->ended.has_value();
  if (ended && !proof.Started && *waiting->ended) proof.Exit = **waiting->ended;
  lock.unlock();
  if (ended) {
    waiter.join();
  } else {
    waiter.detach();
  }
  return proof;
}

}  // namespace tl::selfupdate

// Progress records sent to the page, the tracker that counts the bytes a run holds, and the feed
// that turns a run's events into records.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace tl::patch {

enum class Phase { Checking, Downloading, Installing, Cleaning, Done };

// "checking", "downloading", "installing", "cleaning", "done".
std::string_view PhaseText(Phase p);

// What is still to come over the network once some of a run's bytes are copied from local copies
// of older versions; the rest of what the run holds arrives without a transfer.
struct NetworkBytes {
  int64_t FetchBytes = 0;   // still to be fetched, at most TotalBytes - DoneBytes
  int64_t ReusedBytes = 0;  // copied from local copies so far, and planned to be

  bool operator==(const NetworkBytes&) const = default;
};

struct Progress {
  patch::Phase Phase = patch::Phase::Checking;
  std::string File;       // empty outside "downloading"
  int64_t FileIndex = 0;  // 1-based; 0 outside "downloading"
  int64_t FileCount = 0;  // 0 outside "downloading"
  int64_t DoneBytes = 0;
  int64_t TotalBytes = 0;
  double BytesPerS = 0;
  double ETASeconds = 0;
  int64_t Retry = 0;  // 0-based attempt number
  // Attempts a file has in all; attempts that brought new bytes are not counted against them.
  int64_t Attempts = 0;
  // Seconds until the file's next attempt while it waits for one (a server's Retry-After among
  // them); 0 otherwise.
  double WaitSeconds = 0;
  // Known once a file of the run is built from local copies; not part of the record's JSON, the
  // snapshot shows it beside the record.
  std::optional<NetworkBytes> Network;

  bool operator==(const Progress&) const = default;
};

// Every key is always present; Network is left out.
OrderedJson ToJson(const Progress& p);
OrderedJson ToJson(const NetworkBytes& n);

// Bytes held across the files of one run, with a smoothed speed. One per run; shared by every
// download worker, which may call add at any time; mu_ guards every field.
class progressTracker {
 public:
  using Clock = std::chrono::steady_clock;

  explicit progressTracker(int64_t total) : total_(total) {}

  struct Sample {
    int64_t Done = 0;
    double Speed = 0;       // bytes per second
    double Eta = 0;         // seconds; 0 while the speed is 1 B/s or less
    int64_t FetchLeft = 0;  // of total - done, what is not planned to be copied
    int64_t Reused = 0;     // copied, and planned to be
  };

  // Adds n bytes (negative when held bytes are discarded). The speed is resampled at most every
  // quarter second, a new sample weighing 30 %.
  Sample add(int64_t n) { return add(n, Clock::now()); }
  Sample add(int64_t n, Clock::time_point now);
  // The same for n bytes copied from a local copy, which were planned with planReuse.
  Sample addCopied(int64_t n, Clock::time_point now);
  // n more of the bytes still to come will be copied from local copies, not fetched; negative
  // when a plan is given up before its copies were made.
  void planReuse(int64_t n);

  int64_t total() const { return total_; }
  int64_t done() const;

 private:
  Sample add(int64_t n, int64_t copied, Clock::time_point now);

  mutable std::mutex mu_;
  int64_t done_ = 0;
  const int64_t total_;
  std::optional<Clock::time_point> started_;
  Clock::time_point lastEmit_{};
  int64_t lastBytes_ = 0;
  double speed_ = 0;
  int64_t reusePending_ = 0;  // planned copies not made yet
  int64_t reusedDone_ = 0;    // copies made
};

// Receives progress records on the download workers (several at once) and on the run's task.
using Reporter = std::function<void(Progress)>;

// What a download run tells its reporter: a record for every piece received, one when a file
// starts to wait for its next attempt, and while the run goes on, one whenever nothing was
// reported for a while, so that the speed and the time left fall while no byte arrives and a
// wait counts down. Any thread may call it; mu_ guards the latest record and the waits and is
// never held while the tracker's lock is taken or the reporter runs.
class progressFeed {
 public:
  using Clock = progressTracker::Clock;

  progressFeed(Reporter report, progressTracker& tracker, int64_t fileCount, int attempts)
      : report_(std::move(report)), tracker_(tracker), count_(fileCount), attempts_(attempts) {}

  // n more bytes of the file at plan position index (0-based) arrived on its attempt `attempt`.
  void received(const std::string& path, size_t index, int64_t n, int attempt,
                Clock::time_point now = Clock::now());
  // The file's attempt `attempt` (0-based) waits until `until`; reported at once.
  void waiting(const std::string& path, size_t index, int attempt, Clock::time_point until,
               Clock::time_point now = Clock::now());
  // n more bytes of the file, copied from a local copy rather than fetched.
  void copied(const std::string& path, size_t index, int64_t n, int attempt,
              Clock::time_point now = Clock::now());
  // The bytes still to come of a file of which n will be copied (see progressTracker).
  void planReuse(int64_t n) { tracker_.planReuse(n); }
  // The file's wait is over.
  void waited(size_t index);
  // Reports again when nothing was reported for `quiet`: a waiting file's countdown if one
  // waits (the soonest), else the latest record with the speed sampled anew.
  void tick(Clock::time_point now, Clock::duration quiet);

 private:
  struct wait {
    std::string path;
    int attempt = 0;
    Clock::time_point until;
  };
  void send(Progress p, Clock::time_point now);
  Progress record(const std::string& path, size_t index, int attempt,
                  const progressTracker::Sample& s) const;

  const Reporter report_;
  progressTracker& tracker_;
  const int64_t count_;
  const int attempts_;
  std::mutex mu_;
  std::optional<Progress> last_;  // guarded by mu_
  Clock::time_point lastAt_{};    // guarded by mu_
  std::map<size_t, wait> waits_;  // guarded by mu_; by plan position
};

}  // namespace tl::patch

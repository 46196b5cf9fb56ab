// Which file a download run transfers next: at most Concurrency transfers at once, smallest file
// first, and a free transfer takes the next file whatever its size, so that one slow file never
// holds up the others.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "patch/download.hpp"
#include "patch/progress.hpp"
#include "platform/flush_batch.hpp"

namespace tl::patch {

// One content to fetch: the first download item with that hash. Later items with the same hash
// (two paths, one content) are installed from the same part file; their bytes count as held
// once it is verified.
struct job {
  size_t index = 0;
  int64_t sharedBytes = 0;
  bool partAtStart = false;  // the download folder held something under its part file's name
  bool whole = false;        // small enough to be fetched whole in memory on its first attempt
};

// An attempt made elsewhere (a small file's transfer in memory) that failed.
struct failedAttempt {
  Error err;
  // What it received was kept in the part file: the attempt brought new bytes.
  int64_t kept = 0;
};

// A job waiting for a transfer: one not tried yet, or a small file whose first attempt failed.
struct pending {
  size_t job = 0;
  std::optional<failedAttempt> failedOnce;
};

// The jobs of a run not yet taken, smallest file first. Any thread; mu_ guards every field.
class jobQueue {
 public:
  // jobs lists every job of the run; the queue starts with all of them.
  jobQueue(const std::vector<job>& jobs, const Plan& plan);

  // The next job when it is to be fetched whole; none when the next one is not, or none is
  // left. A job taken here is handed back (or not) through wholeEnded.
  std::optional<size_t> takeWhole();
  // A job taken by takeWhole ended: it is done, or (retry set) waits for a transfer again.
  void wholeEnded(std::optional<pending> retry);
  // The next job of any kind. While none is left but a whole transfer may still hand one back,
  // calls idle once and waits; none once every job is taken for good, or when stop is requested.
  std::optional<pending> take(std::stop_token stop, const std::function<void()>& idle);
  // The next job is to be fetched whole.
  bool wholeNext() const;

 private:
  using key = std::pair<int64_t, size_t>;  // size, then plan position
  key keyOf(size_t job) const;

  const std::vector<job>& jobs_;
  const Plan& plan_;
  mutable std::mutex mu_;
  std::condition_variable_any changed_;
  std::map<key, pending> waiting_;  // guarded by mu_
  size_t wholeOut_ = 0;             // guarded by mu_: taken by takeWhole, not yet ended
};

// The pieces of a download run that its lanes share.
struct runShared {
  const downloadRun& run;
  const Plan& plan;
  const std::vector<job>& jobs;
  progressTracker& tracker;
  progressFeed& feed;
  jobQueue& queue;
  // The complete part files not yet made durable; flushed once a batch is worth it and at the
  // end of the run, before the swap renames any of them.
  platform::FlushBatch& durable;
  // Records a failure for good and stops the run.
  std::function<void(Error)> fail;
};

// Hands a complete part file to the run's batch of files to make durable, and flushes the batch
// on this thread once it is full; the flush's failure.
[[nodiscard]] Status keepDurable(const runShared& in, platform::File written, int64_t bytes);
[[nodiscard]] Status keepDurable(const runShared& in, const std::filesystem::path& part,
                                 int64_t bytes);

// Runs Concurrency lanes until every job is done, the run fails or stop is requested. Each lane
// is one transfer at a time: a small file fetched whole while the next job is one, else the next
// job fetched into its part file with all its attempts.
void runLanes(std::stop_token stop, const runShared& in);

}  // namespace tl::patch

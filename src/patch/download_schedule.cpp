#include "patch/download_schedule.hpp"

#include <algorithm>
#include <thread>

#include "patch/download_part.hpp"
#include "patch/download_whole.hpp"

namespace tl::patch {

namespace {

// A batch of complete part files is made durable at once when it holds this many files or bytes:
// enough that one flush serves thousands of small files, and often enough that the disk works
// while transfers go on rather than all at the end. On Windows the batch holds each file open
// until its flush.
constexpr size_t kFlushFiles = 1024;
constexpr int64_t kFlushBytes = 128 << 20;

Status flushIfFull(const runShared& in, platform::FlushBatch::Gathered g) {
  if (g.Files < kFlushFiles && g.Bytes < kFlushBytes) return {};
  return in.durable.Flush();
}

}  // namespace

Status keepDurable(const runShared& in, platform::File written, int64_t bytes) {
  return flushIfFull(in, in.durable.Add(std::move(written), bytes));
}

Status keepDurable(const runShared& in, const std::filesystem::path& part, int64_t bytes) {
  return flushIfFull(in, in.durable.Add(part, bytes));
}

jobQueue::jobQueue(const std::vector<job>& jobs, const Plan& plan) : jobs_(jobs), plan_(plan) {
  for (size_t k = 0; k < jobs.size(); ++k) waiting_.emplace(keyOf(k), pending{k, std::nullopt});
}

jobQueue::key jobQueue::keyOf(size_t job) const {
  const size_t index = jobs_[job].index;
  return {plan_.Download[index].File.Size, index};
}

bool jobQueue::wholeNext() const {
  std::lock_guard lock(mu_);
  return !waiting_.empty() && jobs_[waiting_.begin()->second.job].whole &&
         !waiting_.begin()->second.failedOnce;
}

std::optional<size_t> jobQueue::takeWhole() {
  std::lock_guard lock(mu_);
  if (waiting_.empty()) return std::nullopt;
  const auto it = waiting_.begin();
  if (!jobs_[it->second.job].whole || it->second.failedOnce) return std::nullopt;
  const size_t k = it->second.job;
  waiting_.erase(it);
  ++wholeOut_;
  return k;
}

void jobQueue::wholeEnded(std::optional<pending> retry) {
  {
    std::lock_guard lock(mu_);
    --wholeOut_;
    if (retry) {
      const key at = keyOf(retry->job);
      waiting_.emplace(at, std::move(*retry));
    }
  }
  changed_.notify_all();
}

std::optional<pending> jobQueue::take(std::stop_token stop, const std::function<void()>& idle) {
  std::unique_lock lock(mu_);
  if (waiting_.empty() && wholeOut_ > 0) {
    lock.unlock();
    idle();
    lock.lock();
  }
  changed_.wait(lock, stop, [&] { return !waiting_.empty() || wholeOut_ == 0; });
  if (stop.stop_requested() || waiting_.empty()) return std::nullopt;
  // Extracted rather than moved out of the map: GCC's optimiser then sees the moved-from entry
  // as possibly uninitialised (-Wmaybe-uninitialized) and fails the optimised builds.
  auto node = waiting_.extract(waiting_.begin());
  return std::move(node.mapped());
}

void runLanes(std::stop_token stop, const runShared& in) {
  wholeWriter writer(in);
  const size_t lanes =
      std::min<size_t>(in.jobs.size(), static_cast<size_t>(std::max(1, in.run.Concurrency)));
  std::vector<std::thread> pool;
  pool.reserve(lanes);
  for (size_t l = 0; l < lanes; ++l) {
    pool.emplace_back([&] {
      // A client of the lane's own with the run's settings: its connection serves this lane's
      // transfers alone, so no transfer waits for a lock on a connection cache shared with the
      // other lanes, a wait that at thousands of small files cost several sleeps and wake-ups
      // per file. Over https the lanes' siblings share the connections instead.
      HttpClient http = in.run.HTTP->Sibling();
      fetcher one(in, &http);
      while (!stop.stop_requested()) {
        if (in.queue.wholeNext()) {
          fetchWholeWhileNext(stop, in, http, writer);
          continue;
        }
        auto next = in.queue.take(stop, [&] { writer.hurry(); });
        if (!next) break;
        const job& j = in.jobs[next->job];
        if (auto st = one.fetch(stop, in.plan.Download[j.index], j.index, j.partAtStart,
                                next->failedOnce);
            !st) {
          return in.fail(st.error());
        }
        if (j.sharedBytes > 0) in.tracker.add(j.sharedBytes);
      }
    });
  }
  for (auto& t : pool) t.join();
  writer.finish();
}

}  // namespace tl::patch

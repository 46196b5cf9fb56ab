/*
 * Counts the bytes a run holds and turns each event of the run into a record for its reporter. An
 * event first goes to the tracker, whose add updates the counters under the tracker's own lock and
 * returns them as one consistent sample; record joins that sample with the file's details, and
 * send stores the result as the latest before reporting it. A tick goes the same way with zero
 * bytes, starting from the soonest wait or the latest record.
 */
#include "patch/progress.hpp"

#include <algorithm>

namespace tl::patch {

std::string_view PhaseText(Phase p) {
  switch (p) {
    case Phase::Checking:
      return "checking";
    case Phase::Downloading:
      return "downloading";
    case Phase::Installing:
      return "installing";
    case Phase::Cleaning:
      return "cleaning";
    case Phase::Done:
      return "done";
  }
  return "";
}

OrderedJson ToJson(const Progress& p) {
  OrderedJson j;
  j["phase"] = PhaseText(p.Phase);
  j["file"] = p.File;
  j["file_index"] = p.FileIndex;
  j["file_count"] = p.FileCount;
  j["done_bytes"] = p.DoneBytes;
  j["total_bytes"] = p.TotalBytes;
  j["bytes_per_s"] = p.BytesPerS;
  j["eta_seconds"] = p.ETASeconds;
  j["retry"] = p.Retry;
  j["attempts"] = p.Attempts;
  j["wait_seconds"] = p.WaitSeconds;
  return j;
}

OrderedJson ToJson(const NetworkBytes& n) {
  OrderedJson j;
  j["fetch_bytes"] = n.FetchBytes;
  j["reused_bytes"] = n.ReusedBytes;
  return j;
}

progressTracker::Sample progressTracker::add(int64_t n, Clock::time_point now) {
  return add(n, 0, now);
}

progressTracker::Sample progressTracker::addCopied(int64_t n, Clock::time_point now) {
  return add(n, n, now);
}

progressTracker::Sample progressTracker::add(int64_t n, int64_t copied, Clock::time_point now) {
  std::lock_guard lock(mu_);
  done_ += n;
  // Only planned bytes count as reused: with 100 pending, a copy of 150 adds 150 to done_ but
  // moves just 100 from reusePending_ to reusedDone_. For fetched bytes copied is 0 and nothing
  // moves.
  const int64_t planned = std::min(copied, reusePending_);
  reusePending_ -= planned;
  reusedDone_ += planned;
  if (!started_) {
    // The baseline includes what the first update brought: bytes already held when a run starts
    // (resumed part files) were not transferred, and counting them would inflate the speed.
    started_ = now;
    lastEmit_ = now;
    lastBytes_ = done_;
  }
  const double elapsed = std::chrono::duration<double>(now - lastEmit_).count();
  // While the speed is 0 a rate is taken as it is, later ones are blended: at 1000 B/s, 1000 bytes
  // in half a second are a rate of 2000 and give 0.7 * 1000 + 0.3 * 2000 = 1300. Bytes of shorter
  // gaps wait in done_ for the next sample.
  if (elapsed >= 0.25) {
    const double rate = static_cast<double>(done_ - lastBytes_) / elapsed;
    speed_ = speed_ == 0 ? rate : 0.7 * speed_ + 0.3 * rate;
    lastEmit_ = now;
    lastBytes_ = done_;
  }
  const double eta = speed_ > 1 ? static_cast<double>(total_ - done_) / speed_ : 0;
  // With 1000 in total, 300 done and 200 pending, 500 are left to fetch. Making a planned copy
  // leaves Reused unchanged, as its bytes only move from one term to the other.
  return {.Done = done_,
          .Speed = speed_,
          .Eta = eta,
          .FetchLeft = std::max<int64_t>(0, total_ - done_ - reusePending_),
          .Reused = reusedDone_ + reusePending_};
}

void progressTracker::planReuse(int64_t n) {
  std::lock_guard lock(mu_);
  reusePending_ = std::max<int64_t>(0, reusePending_ + n);
}

int64_t progressTracker::done() const {
  std::lock_guard lock(mu_);
  return done_;
}

namespace {

std::optional<NetworkBytes> networkOf(const progressTracker::Sample& s) {
  if (s.Reused == 0) return std::nullopt;
  return NetworkBytes{.FetchBytes = s.FetchLeft, .ReusedBytes = s.Reused};
}

}  // namespace

Progress progressFeed::record(const std::string& path, size_t index, int attempt,
                              const progressTracker::Sample& s) const {
  return {.Phase = Phase::Downloading,
          .File = path,
          .FileIndex = static_cast<int64_t>(index) + 1,
          .FileCount = count_,
          .DoneBytes = s.Done,
          .TotalBytes = tracker_.total(),
          .BytesPerS = s.Speed,
          .ETASeconds = s.Eta,
          .Retry = attempt,
          .Attempts = attempts_,
          .Network = networkOf(s)};
}

void progressFeed::send(Progress p, Clock::time_point now) {
  {
    std::lock_guard lock(mu_);
    last_ = p;
    lastAt_ = now;
  }
  // Outside the lock, so that a slow reporter does not hold up the other workers.
  if (report_) report_(std::move(p));
}

void progressFeed::received(const std::string& path, size_t index, int64_t n, int attempt,
                            Clock::time_point now) {
  send(record(path, index, attempt, tracker_.add(n, now)), now);
}

void progressFeed::copied(const std::string& path, size_t index, int64_t n, int attempt,
                          Clock::time_point now) {
  send(record(path, index, attempt, tracker_.addCopied(n, now)), now);
}

void progressFeed::waiting(const std::string& path, size_t index, int attempt,
                           Clock::time_point until, Clock::time_point now) {
  {
    std::lock_guard lock(mu_);
    waits_[index] = {path, attempt, until};
  }
  Progress p = record(path, index, attempt, tracker_.add(0, now));
  p.WaitSeconds = std::max(0.0, std::chrono::duration<double>(until - now).count());
  send(std::move(p), now);
}

void progressFeed::waited(size_t index) {
  std::lock_guard lock(mu_);
  waits_.erase(index);
}

void progressFeed::tick(Clock::time_point now, Clock::duration quiet) {
  std::optional<Progress> p;
  std::optional<std::pair<size_t, wait>> soonest;
  {
    std::lock_guard lock(mu_);
    if (now - lastAt_ < quiet) return;
    for (const auto& [index, w] : waits_) {
      // Copied, because the entry may be erased once the lock is released. On equal times the
      // lower plan position wins, as the map is walked in ascending order.
      if (!soonest || w.until < soonest->second.until) soonest.emplace(index, w);
    }
    p = last_;
  }
  // Nothing to show before the first byte or wait: the page says it is checking meanwhile.
  if (!p && !soonest) return;
  // Zero bytes still take a speed sample: after a quiet quarter second 1000 B/s falls to 700.
  const auto s = tracker_.add(0, now);
  if (soonest) {
    p = record(soonest->second.path, soonest->first, soonest->second.attempt, s);
    p->WaitSeconds =
        std::max(0.0, std::chrono::duration<double>(soonest->second.until - now).count());
  } else {
    p->DoneBytes = s.Done;
    p->BytesPerS = s.Speed;
    p->ETASeconds = s.Eta;
    // The latest record may come from a wait that has ended since; its old countdown must not be
    // shown again.
    p->WaitSeconds = 0;
    p->Network = networkOf(s);
  }
  send(std::move(*p), now);
}

}  // namespace tl::patch

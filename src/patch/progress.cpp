#include "patch/progress.hpp"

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
  return j;
}

progressTracker::Sample progressTracker::add(int64_t n, Clock::time_point now) {
  std::lock_guard lock(mu_);
  done_ += n;
  if (!started_) {
    // The baseline includes what the first update brought: bytes already held when a run starts
    // (resumed part files) were not transferred, and counting them would inflate the speed.
    started_ = now;
    lastEmit_ = now;
    lastBytes_ = done_;
  }
  const double elapsed = std::chrono::duration<double>(now - lastEmit_).count();
  if (elapsed >= 0.25) {
    const double rate = static_cast<double>(done_ - lastBytes_) / elapsed;
    speed_ = speed_ == 0 ? rate : 0.7 * speed_ + 0.3 * rate;
    lastEmit_ = now;
    lastBytes_ = done_;
  }
  const double eta = speed_ > 1 ? static_cast<double>(total_ - done_) / speed_ : 0;
  return {done_, speed_, eta};
}

int64_t progressTracker::done() const {
  std::lock_guard lock(mu_);
  return done_;
}

}  // namespace tl::patch

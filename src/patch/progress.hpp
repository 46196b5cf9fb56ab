// Progress records sent to the page, and the tracker that counts the bytes a run holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace tl::patch {

enum class Phase { Checking, Downloading, Installing, Cleaning, Done };

// "checking", "downloading", "installing", "cleaning", "done".
std::string_view PhaseText(Phase p);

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

  bool operator==(const Progress&) const = default;
};

// Every key is always present.
OrderedJson ToJson(const Progress& p);

// Bytes held across the files of one run, with a smoothed speed. One per run; shared by every
// download worker, which may call add at any time; mu_ guards every field.
class progressTracker {
 public:
  using Clock = std::chrono::steady_clock;

  explicit progressTracker(int64_t total) : total_(total) {}

  struct Sample {
    int64_t Done = 0;
    double Speed = 0;  // bytes per second
    double Eta = 0;    // seconds; 0 while the speed is 1 B/s or less
  };

  // Adds n bytes (negative when held bytes are discarded). The speed is resampled at most every
  // quarter second, a new sample weighing 30 %.
  Sample add(int64_t n) { return add(n, Clock::now()); }
  Sample add(int64_t n, Clock::time_point now);

  int64_t total() const { return total_; }
  int64_t done() const;

 private:
  mutable std::mutex mu_;
  int64_t done_ = 0;
  const int64_t total_;
  std::optional<Clock::time_point> started_;
  Clock::time_point lastEmit_{};
  int64_t lastBytes_ = 0;
  double speed_ = 0;
};

}  // namespace tl::patch

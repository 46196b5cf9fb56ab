// The download speed limit: one token bucket that every transfer holding it draws from, so that
// three lanes, the streams of one HTTP/2 connection and the range requests of a delta together
// stay at the limit, and whatever one of them leaves unused goes to the others at once.
//
// A transfer asks before it hands a piece of body on (Take). The bucket admits a piece whenever
// it is not in debt, even one larger than what it holds, and charges all of it: the long-run rate
// is then exact whatever the size of the pieces, and an error over a window is at most one piece
// plus the burst. The transfer that is refused is paused until Wait says the debt is paid off.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace tl {

// Any thread may call any method at any time; mu_ guards the bucket.
class RateLimit {
 public:
  using Clock = std::chrono::steady_clock;

  // What an idle bucket gathers: a tenth of a second at the limit's rate. Enough to ride over a
  // late wake-up of the thread that waits for it; small enough that the burst after a pause
  // between two files stays a few per cent of any five seconds.
  static constexpr std::chrono::milliseconds kBurst{100};

  // bytesPerSecond 0 or below: no limit.
  explicit RateLimit(int64_t bytesPerSecond = 0, Clock::time_point now = Clock::now());

  // The limit from now on: transfers under way follow it at their next piece, none restarts. A
  // lower limit drops what the bucket gathered beyond its new burst.
  void Set(int64_t bytesPerSecond, Clock::time_point now = Clock::now());
  // 0 when there is no limit.
  int64_t BytesPerSecond() const { return rate_.load(std::memory_order_relaxed); }

  // Admits n bytes received at now and charges them (zero), or leaves the bucket as it is and
  // answers how long until it admits again. Without a limit it admits at once, without a lock.
  std::chrono::nanoseconds Take(int64_t n, Clock::time_point now = Clock::now());
  // How long from now until Take admits; zero when it would now.
  std::chrono::nanoseconds Wait(Clock::time_point now = Clock::now());

 private:
  // With mu_ held: tokens_ brought up to now at the current rate, at most the burst.
  void refillLocked(Clock::time_point now);
  std::chrono::nanoseconds waitLocked() const;

  std::atomic<int64_t> rate_{0};
  std::mutex mu_;
  double tokens_ = 0;       // guarded by mu_; below zero: the debt of a piece admitted on credit
  Clock::time_point at_{};  // guarded by mu_: when tokens_ was last brought up to date
};

}  // namespace tl

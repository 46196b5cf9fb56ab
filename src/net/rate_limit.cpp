#include "net/rate_limit.hpp"

#include <algorithm>
#include <cmath>

namespace tl {

namespace {

using Seconds = std::chrono::duration<double>;

// A wait this long is as good as for ever, and keeps the nanoseconds from overflowing when a huge
// debt meets a limit of one byte a second.
constexpr std::chrono::hours kLongestWait{24 * 365};

double burstOf(int64_t rate) {
  return static_cast<double>(rate) * Seconds(RateLimit::kBurst).count();
}

}  // namespace

RateLimit::RateLimit(int64_t bytesPerSecond, Clock::time_point now) {
  Set(bytesPerSecond, now);
}

void RateLimit::Set(int64_t bytesPerSecond, Clock::time_point now) {
  const int64_t rate = std::max<int64_t>(0, bytesPerSecond);
  std::lock_guard lock(mu_);
  if (rate_.load(std::memory_order_relaxed) > 0) {
    // What the old limit allowed until now still counts; from now on the new one.
    refillLocked(now);
  } else {
    // Turned on: it starts empty, so that switching it on is never followed by a burst.
    tokens_ = 0;
    at_ = now;
  }
  rate_.store(rate, std::memory_order_relaxed);
  if (rate > 0) tokens_ = std::min(tokens_, burstOf(rate));
}

void RateLimit::refillLocked(Clock::time_point now) {
  if (now <= at_) return;
  const int64_t rate = rate_.load(std::memory_order_relaxed);
  const double gained = static_cast<double>(rate) * Seconds(now - at_).count();
  tokens_ = std::min(tokens_ + gained, burstOf(rate));
  at_ = now;
}

std::chrono::nanoseconds RateLimit::waitLocked() const {
  if (tokens_ >= 0) return std::chrono::nanoseconds(0);
  const double rate = static_cast<double>(rate_.load(std::memory_order_relaxed));
  const double ns = std::ceil(-tokens_ / rate * 1e9);
  const auto longest = std::chrono::duration_cast<std::chrono::nanoseconds>(kLongestWait);
  if (!(ns < static_cast<double>(longest.count()))) return longest;
  return std::chrono::nanoseconds(std::max<int64_t>(1, static_cast<int64_t>(ns)));
}

std::chrono::nanoseconds RateLimit::Take(int64_t n, Clock::time_point now) {
  if (BytesPerSecond() == 0) return std::chrono::nanoseconds(0);
  std::lock_guard lock(mu_);
  if (rate_.load(std::memory_order_relaxed) == 0) return std::chrono::nanoseconds(0);
  refillLocked(now);
  if (tokens_ < 0) return waitLocked();
  tokens_ -= static_cast<double>(std::max<int64_t>(0, n));
  return std::chrono::nanoseconds(0);
}

std::chrono::nanoseconds RateLimit::Wait(Clock::time_point now) {
  if (BytesPerSecond() == 0) return std::chrono::nanoseconds(0);
  std::lock_guard lock(mu_);
  if (rate_.load(std::memory_order_relaxed) == 0) return std::chrono::nanoseconds(0);
  refillLocked(now);
  return waitLocked();
}

}  // namespace tl

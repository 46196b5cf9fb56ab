/*
 * Decides whether a failed download gets another attempt and how long to pause first.
 * DownloadAttempts::Failed updates its counts, then passes the failure count and the error's
 * Retry-After to RetryPolicy::PauseAfter. It does not consult Transient, so the kind of error does
 * not end the attempts here.
 */
#include "net/retry.hpp"

#include <algorithm>

#include "net/http_failure.hpp"

namespace tl {

std::optional<std::chrono::milliseconds> RetryAfterOf(const HttpResponseHead& head) {
  if (head.Status != 503 && head.Status != 429) return std::nullopt;
  const auto value = head.Header("Retry-After");
  if (!value) return std::nullopt;
  const auto wait = ParseRetryAfter(*value, std::chrono::system_clock::now());
  if (!wait) return std::nullopt;
  return std::chrono::milliseconds(std::min(*wait, kMaxRetryAfter));
}

std::chrono::milliseconds RetryPolicy::PauseAfter(
    int failures, std::optional<std::chrono::milliseconds> retryAfter) const {
  // A third failure with a Step of 1000 ms gives 3000; a Retry-After of 10 s raises that to 10000,
  // before the spread.
  auto pause = Step * std::max(1, failures);
  if (retryAfter)
    pause = std::max(pause, std::min(*retryAfter, std::chrono::milliseconds(kMaxRetryAfter)));
  if (!Random) return Spread(pause);
  const double r = std::clamp(Random(), 0.0, 1.0);
  return pause + std::chrono::milliseconds(
                     static_cast<int64_t>(static_cast<double>(pause.count()) * r / 2));
}

DownloadAttempts::DownloadAttempts(int attempts) : attempts_(std::max(1, attempts)) {}

DownloadAttempts::Next DownloadAttempts::Failed(const Error& err, int64_t before, int64_t after,
                                                bool kept, const RetryPolicy& policy) {
  Next next;
  // Compared before most_ is raised below; afterwards no attempt could count as a new high.
  next.Further = kept && after > std::max(most_, before);
  if (kept) most_ = std::max({most_, before, after});
  if (!next.Further) ++failures_;
  if (failures_ >= attempts_) {
    next.GiveUp = true;
    return next;
  }
  if (const auto* failure = As<HttpFailure>(err); failure && failure->RetryAfter) {
    next.RetryAfter = *failure->RetryAfter;
  }
  // After progress the pause starts again from one Step, though failures counted earlier still
  // stand.
  next.Pause = policy.PauseAfter(next.Further ? 1 : failures_, next.RetryAfter);
  return next;
}

}  // namespace tl

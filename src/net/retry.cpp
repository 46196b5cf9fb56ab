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
  auto pause = Step * std::max(1, failures);
  if (retryAfter)
    pause = std::max(pause, std::min(*retryAfter, std::chrono::milliseconds(kMaxRetryAfter)));
  if (!Random) return Spread(pause);
  const double r = std::clamp(Random(), 0.0, 1.0);
  return pause + std::chrono::milliseconds(
                     static_cast<int64_t>(static_cast<double>(pause.count()) * r / 2));
}

}  // namespace tl

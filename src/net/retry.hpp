// How long to wait before trying a failed download again: pauses that grow with each failure, a
// busy server's Retry-After honoured up to a bound, and the random spread of every pause (Spread)
// so that many launchers failing together do not come back together.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "net/http.hpp"

namespace tl {

// A Retry-After longer than this counts as this long: a misconfigured server must not park a
// download for hours.
inline constexpr std::chrono::seconds kMaxRetryAfter{300};

// The wait a 503 or 429 answer asks for, bounded by kMaxRetryAfter; none for other statuses or
// without a readable Retry-After.
std::optional<std::chrono::milliseconds> RetryAfterOf(const HttpResponseHead& head);

// Immutable once built; PauseAfter may be called from any thread when Random may.
struct RetryPolicy {
  // The pause after the first failure; each further failure adds as much again (1 s, 2 s, ...).
  std::chrono::milliseconds Step{1000};
  // For tests: a number in [0, 1) that takes the place of Spread's randomness.
  std::function<double()> Random;

  // The pause before trying again after `failures` counted failures (1 for the first): at least
  // as long as the server asked for (up to kMaxRetryAfter), then spread by up to half of itself.
  std::chrono::milliseconds PauseAfter(int failures,
                                       std::optional<std::chrono::milliseconds> retryAfter) const;
};

}  // namespace tl

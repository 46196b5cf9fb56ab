// How long to wait before trying a failed download again: pauses that grow with each failure, a
// busy server's Retry-After honoured up to a bound, and the random spread of every pause (Spread)
// so that many launchers failing together do not come back together.
#pragma once

#include <chrono>
#include <cstdint>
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

// Attempts at one file download, the game's files and the launcher's own alike.
inline constexpr int kDownloadAttempts = 3;

// The attempts at one download and the pause before each next one. An attempt that took the file
// further than any before does not use one up: a connection cut every few megabytes still brings
// the file in, one resume after another. Only a new high counts, so that a server that starts the
// file over each time cannot keep the attempts going for ever.
class DownloadAttempts {
 public:
  explicit DownloadAttempts(int attempts);

  struct Next {
    bool GiveUp = false;
    // The attempt brought bytes never held before; it was not counted.
    bool Further = false;
    // What a busy server asked for (Retry-After), when it did.
    std::optional<std::chrono::milliseconds> RetryAfter;
    // Before the next attempt, by the policy.
    std::chrono::milliseconds Pause{0};
  };
  // After an attempt that failed with err, having begun with `before` bytes held and ended with
  // `after`. kept is false when what it held was given up (bytes that proved wrong): no progress
  // then, whatever the counts say.
  Next Failed(const Error& err, int64_t before, int64_t after, bool kept,
              const RetryPolicy& policy);

  // Failed attempts counted so far, and the most there may be.
  int Failures() const { return failures_; }
  int Attempts() const { return attempts_; }

 private:
  int attempts_;
  int failures_ = 0;
  int64_t most_ = 0;  // the most held before or after any attempt whose bytes were kept
};

}  // namespace tl

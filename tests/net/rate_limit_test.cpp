#include "net/rate_limit.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

namespace tl {
namespace {

using namespace std::chrono_literals;
using Clock = RateLimit::Clock;
using std::chrono::nanoseconds;

constexpr int64_t kPiece = 16 << 10;  // what libcurl hands over at most at once

// Feeds the bucket pieces from whoever is let through, on a clock of its own, for a stretch of
// time, and answers the bytes admitted. Each refused piece is asked again when Wait says.
int64_t Drain(RateLimit& limit, Clock::time_point& now, nanoseconds stretch,
              int64_t piece = kPiece) {
  const auto end = now + stretch;
  int64_t admitted = 0;
  while (now < end) {
    if (const auto wait = limit.Take(piece, now); wait.count() > 0) {
      now += wait;
    } else {
      admitted += piece;
    }
  }
  return admitted;
}

TEST(RateLimitTest, HoldsTheRateWhateverTheLimit) {
  struct Case {
    std::string_view name;
    int64_t rate;
    int64_t piece;
  };
  static constexpr auto kCases = std::array{
      Case{"a modem's", 4 << 10, 1000},
      Case{"half a megabyte", 512 << 10, kPiece},
      Case{"ten megabytes", 10 << 20, kPiece},
      Case{"pieces larger than a second's worth", 8 << 10, kPiece},
      Case{"a gigabyte", int64_t{1} << 30, kPiece},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto now = Clock::now();
    RateLimit limit(c.rate, now);
    constexpr auto kWindow = 20s;
    const int64_t got = Drain(limit, now, kWindow, c.piece);
    const double want = static_cast<double>(c.rate) * 20;
    // At most one piece and the burst off, over twenty seconds.
    EXPECT_NEAR(static_cast<double>(got), want, static_cast<double>(c.piece) + want / 200);
  }
}

TEST(RateLimitTest, ChangesTakeEffectAtOnce) {
  struct Case {
    std::string_view name;
    int64_t before, after;
  };
  static constexpr auto kCases = std::array{
      Case{"lowered", 8 << 20, 1 << 20},
      Case{"raised", 256 << 10, 4 << 20},
      Case{"turned off", 64 << 10, 0},
      Case{"turned on", 0, 2 << 20},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto now = Clock::now();
    RateLimit limit(c.before, now);
    if (c.before > 0) Drain(limit, now, 3s);
    limit.Set(c.after, now);
    EXPECT_EQ(limit.BytesPerSecond(), c.after);
    if (c.after == 0) {
      // Nothing is held back, not even the debt of the last piece.
      EXPECT_EQ(limit.Wait(now), nanoseconds(0));
      for (int i = 0; i < 100; ++i) EXPECT_EQ(limit.Take(int64_t{1} << 40, now), nanoseconds(0));
      continue;
    }
    // From the change on, the new rate alone: the old one's debt is at most one piece.
    const int64_t got = Drain(limit, now, 5s);
    EXPECT_NEAR(static_cast<double>(got), static_cast<double>(c.after) * 5,
                2.0 * kPiece + static_cast<double>(c.after) / 10);
  }
}

TEST(RateLimitTest, AnIdleBucketBurstsAtMostATenthOfASecond) {
  struct Case {
    std::string_view name;
    int64_t rate;
    nanoseconds idle;
  };
  static constexpr auto kCases = std::array{
      Case{"a minute idle", 1 << 20, 60s},
      Case{"a moment idle", 1 << 20, 20ms},
      Case{"just turned on", 8 << 20, 0s},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto now = Clock::now();
    RateLimit limit(c.rate, now);
    now += c.idle;
    // Everything admitted without the clock moving on.
    int64_t burst = 0;
    while (limit.Take(kPiece, now).count() == 0) burst += kPiece;
    const double gathered =
        std::min(std::chrono::duration<double>(c.idle).count(), 0.1) * static_cast<double>(c.rate);
    EXPECT_LE(static_cast<double>(burst), gathered + kPiece);
    EXPECT_GE(static_cast<double>(burst), gathered);
  }
}

TEST(RateLimitTest, EdgesOfTheRangeNeitherStallNorOverflow) {
  auto now = Clock::now();
  {
    SCOPED_TRACE("zero and below mean no limit");
    for (const int64_t off : {int64_t{0}, int64_t{-5}, std::numeric_limits<int64_t>::min()}) {
      RateLimit limit(off, now);
      EXPECT_EQ(limit.BytesPerSecond(), 0);
      for (int i = 0; i < 1000; ++i) EXPECT_EQ(limit.Take(int64_t{1} << 30, now), nanoseconds(0));
    }
  }
  {
    SCOPED_TRACE("one byte a second");
    RateLimit limit(1, now);
    EXPECT_EQ(limit.Take(kPiece, now), nanoseconds(0));
    const auto wait = limit.Take(kPiece, now);
    // The debt of one piece, paid a byte a second; then the next piece goes.
    EXPECT_NEAR(std::chrono::duration<double>(wait).count(), static_cast<double>(kPiece), 1.0);
    EXPECT_EQ(limit.Take(kPiece, now + wait), nanoseconds(0));
    // A debt that would take years is bounded, and the limit can still be raised out of it.
    limit.Take(std::numeric_limits<int64_t>::max(), now + 2 * wait);
    EXPECT_GT(limit.Wait(now + 2 * wait), nanoseconds(0));
    EXPECT_LE(limit.Wait(now + 2 * wait), nanoseconds(std::chrono::hours(24 * 366)));
    limit.Set(std::numeric_limits<int64_t>::max(), now + 2 * wait);
    EXPECT_EQ(limit.Wait(now + 2 * wait + 2s), nanoseconds(0));
  }
  {
    SCOPED_TRACE("the largest limit");
    RateLimit limit(std::numeric_limits<int64_t>::max(), now);
    constexpr int64_t kHuge = int64_t{1} << 40;
    const double want = static_cast<double>(std::numeric_limits<int64_t>::max()) / 1000;
    EXPECT_NEAR(static_cast<double>(Drain(limit, now, 1ms, kHuge)), want, want / 100 + kHuge);
  }
  {
    SCOPED_TRACE("a clock that another thread read later");
    RateLimit limit(1 << 20, now);
    Drain(limit, now, 1s);
    // An earlier time than the last seen neither refills nor fails.
    EXPECT_GE(limit.Wait(now - 1s).count(), 0);
  }
}

}  // namespace
}  // namespace tl

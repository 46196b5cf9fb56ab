// Download retry pauses: growth, a busy server's Retry-After and its bound, and the random spread
// that keeps launchers failing together from coming back together.
#include "net/retry.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tl {
namespace {

using namespace std::chrono_literals;

TEST(RetryAfterTest, OnlyABusyOrThrottledAnswerAsksForAWaitAndItIsBounded) {
  struct Case {
    int status;
    const char* value;  // nullptr: no header
    std::optional<std::chrono::milliseconds> want;
  };
  const Case cases[] = {
      {503, "9", 9s},
      {429, "9", 9s},
      {503, "301", 300s},
      {503, "soon", std::nullopt},
      {503, nullptr, std::nullopt},
      {500, "9", std::nullopt},
      {200, "9", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    HttpResponseHead head;
    head.Status = c.status;
    if (c.value) head.Headers = {{"retry-after", c.value}};
    EXPECT_EQ(RetryAfterOf(head), c.want);
  }
}

TEST(RetryPolicyTest, PausesGrowAndAreSpreadAtRandom) {
  double r = 0;
  RetryPolicy p{.Step = 1000ms, .Random = [&] { return r; }};
  EXPECT_EQ(p.PauseAfter(1, std::nullopt), 1000ms);
  EXPECT_EQ(p.PauseAfter(2, std::nullopt), 2000ms);
  EXPECT_EQ(p.PauseAfter(2, 30s), 30s);       // the server's wait when it is longer
  EXPECT_EQ(p.PauseAfter(2, 500ms), 2000ms);  // never shorter than our own
  EXPECT_EQ(p.PauseAfter(1, 1h), 300s);       // bounded
  r = 0.5;
  EXPECT_EQ(p.PauseAfter(1, std::nullopt), 1250ms);
  EXPECT_EQ(p.PauseAfter(1, 20s), 25s);

  // The system's randomness: ten launchers failing together pause for different times.
  RetryPolicy real;
  std::set<std::chrono::milliseconds> pauses;
  for (int i = 0; i < 10; ++i) {
    const auto d = real.PauseAfter(1, std::nullopt);
    EXPECT_GE(d, 1000ms);
    EXPECT_LE(d, 1500ms);
    pauses.insert(d);
  }
  EXPECT_GE(pauses.size(), 5u);
}

}  // namespace
}  // namespace tl

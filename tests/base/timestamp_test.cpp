/*
 * Checks ParseRFC3339 by comparing its results with fixed instants of seconds and nanoseconds
 * since 1970, by ordering them, and by expecting nullopt for malformed text.
 */
#include "base/timestamp.hpp"

#include <gtest/gtest.h>

namespace tl {
namespace {

TEST(ParseRFC3339Test, OneInstantWhateverTheSpelling) {
  // 2024-05-01 06:07:09 UTC
  const Instant base{1714543629, 0};
  // An offset is subtracted to reach UTC: 13:07:09+07:00 and 02:37:09-03:30 both give 06:07:09.
  for (const char* text :
       {"2024-05-01T06:07:09Z", "2024-05-01t06:07:09z", "2024-05-01 06:07:09Z",
        "2024-05-01T13:07:09+07:00", "2024-05-01T02:37:09-03:30", "2024-05-01T06:07:09.000Z"}) {
    EXPECT_EQ(ParseRFC3339(text), base) << text;
  }
  EXPECT_EQ(ParseRFC3339("2024-05-01T06:07:09.5Z"), (Instant{1714543629, 500'000'000}));
  // Digits past the ninth are cut off, so the final 1 vanishes.
  EXPECT_EQ(ParseRFC3339("2024-05-01T06:07:09.1234567891Z"), (Instant{1714543629, 123'456'789}));
  EXPECT_EQ(ParseRFC3339("1970-01-01T00:00:00Z"), (Instant{0, 0}));
  EXPECT_EQ(ParseRFC3339("1969-12-31T23:59:59Z"), (Instant{-1, 0}));
  EXPECT_EQ(ParseRFC3339("2024-02-29T00:00:00Z"), (Instant{1709164800, 0}));
  // Second 60 is accepted and lands on the next midnight, 2017-01-01T00:00:00Z.
  EXPECT_EQ(ParseRFC3339("2016-12-31T23:59:60Z"), (Instant{1483228800, 0}));
}

TEST(ParseRFC3339Test, OrdersByInstantNotByText) {
  // Earlier as text, later as a time.
  EXPECT_LT(*ParseRFC3339("2024-05-01T13:00:00+07:00"), *ParseRFC3339("2024-05-01T07:00:00Z"));
  // Text order would reverse this pair, since '.' sorts before 'Z'.
  EXPECT_LT(*ParseRFC3339("2024-05-01T06:07:09Z"), *ParseRFC3339("2024-05-01T06:07:09.001Z"));
}

TEST(ParseRFC3339Test, RefusesWhatIsNotADateTime) {
  // Near misses of the accepted forms: 2023 has no 29 February, second 61 fails where 60 passes,
  // and the last entry ends in a full-width Z.
  for (const char* text : {
           "",
           "2024-05-01",
           "2024-05-01T06:07Z",
           "2024-05-01T06:07:09",
           "2024-05-01T06:07:09+0700",
           "2024-5-01T06:07:09Z",
           "2024-05-01X06:07:09Z",
           "2024-13-01T00:00:00Z",
           "2023-02-29T00:00:00Z",
           "2024-04-31T00:00:00Z",
           "2024-00-10T00:00:00Z",
           "2024-05-00T00:00:00Z",
           "2024-05-01T24:00:00Z",
           "2024-05-01T00:60:00Z",
           "2024-05-01T00:00:61Z",
           "2024-05-01T00:00:00.Z",
           "2024-05-01T00:00:00+24:00",
           "2024-05-01T00:00:00Z ",
           " 2024-05-01T00:00:00Z",
           "2024-05-01T00:00:00ZZ",
           "yesterday",
           "+024-05-01T00:00:00Z",
           "2024-05-01T00:00:00\xef\xbc\xba",
       }) {
    EXPECT_EQ(ParseRFC3339(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace tl

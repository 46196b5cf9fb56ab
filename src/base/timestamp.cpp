/*
 * Turns a date-time text into whole seconds and nanoseconds by one left-to-right scan. Small
 * helpers share a cursor and move it only on a match, so the first mismatch ends the parse with no
 * result. Field ranges are checked along the way, the calendar date last, just before the
 * arithmetic.
 */
#include "base/timestamp.hpp"

#include <chrono>

namespace tl {
namespace {

// Reads exactly n decimal digits at pos and moves past them.
bool digits(std::string_view s, size_t& pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  // The cursor and the result change only once all n digits have matched.
  pos += n;
  out = v;
  return true;
}

bool literal(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::optional<Instant> ParseRFC3339(std::string_view s) {
  size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(s, pos, 4, year) || !literal(s, pos, '-') || !digits(s, pos, 2, month) ||
      !literal(s, pos, '-') || !digits(s, pos, 2, day)) {
    return std::nullopt;
  }
  if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ')) return std::nullopt;
  ++pos;
  if (!digits(s, pos, 2, hour) || !literal(s, pos, ':') || !digits(s, pos, 2, minute) ||
      !literal(s, pos, ':') || !digits(s, pos, 2, second)) {
    return std::nullopt;
  }
  // 60 is a leap second; it counts as the first second of the next minute.
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;

  int32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const size_t start = pos;
    int32_t scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // The first digit weighs 100,000,000, so ".5" gives 500,000,000. After nine digits the scale
      // has reached 0, and further digits are consumed but add nothing.
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    // A point needs at least one digit after it.
    if (pos == start) return std::nullopt;
  }

  int offset = 0;  // seconds east of UTC
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int oh = 0, om = 0;
    if (!digits(s, pos, 2, oh) || !literal(s, pos, ':') || !digits(s, pos, 2, om) || oh > 23 ||
        om > 59) {
      return std::nullopt;
    }
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;

  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // Must precede the conversion to days, which is meaningful only for a date that exists.
  if (!date.ok()) return std::nullopt;
  const int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  // Local time is ahead of UTC by the offset, so it is subtracted: 20:07:09+07:00 loses 25,200
  // seconds and becomes 13:07:09Z.
  return Instant{days * 86400 + hour * 3600 + minute * 60 + second - offset, nanos};
}

}  // namespace tl

// Points in time written as RFC 3339 text ("2024-05-01T13:07:09Z", "2024-05-01T20:07:09.5+07:00"),
// the form release times travel in. Texts are compared as the instants they name, never as text:
// one instant has many spellings.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tl {

// An instant in UTC: whole seconds since 1970-01-01 and the nanoseconds past them.
struct Instant {
  int64_t Seconds = 0;
  int32_t Nanos = 0;  // 0 to 999,999,999

  auto operator<=>(const Instant&) const = default;
};

// The instant of an RFC 3339 date-time: date, "T" (or "t" or a space), time with an optional
// fraction (digits past the ninth are dropped), then "Z" or a numeric offset. None for anything
// else, including a date that does not exist (February 30th) or a field out of range.
std::optional<Instant> ParseRFC3339(std::string_view text);

}  // namespace tl

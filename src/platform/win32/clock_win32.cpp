#include <time.h>

#include "platform/clock.hpp"

namespace tl::platform {

LocalTime ToLocalTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  // Floor division keeps instants before 1970 on the right second.
  auto secs = ms / 1000;
  auto frac = ms % 1000;
  if (frac < 0) {
    frac += 1000;
    secs -= 1;
  }
  const __time64_t tt = static_cast<__time64_t>(secs);
  LocalTime out;
  out.Milliseconds = static_cast<int>(frac);
  if (::_localtime64_s(&out.Fields, &tt) != 0) return out;
  // The broken-down local time read as if it were UTC, less the instant, is the offset in force
  // then (daylight saving included), which std::tm has no field for here.
  std::tm copy = out.Fields;
  const __time64_t asUtc = ::_mkgmtime64(&copy);
  if (asUtc != -1) out.UtcOffsetSeconds = static_cast<int>(asUtc - tt);
  return out;
}

}  // namespace tl::platform

/*
 * Splits an instant into local calendar fields, the zone's offset from UTC and milliseconds from 0
 * to 999.
 */
#include <time.h>

#include "platform/clock.hpp"

namespace tl::platform {

LocalTime ToLocalTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  // Floor division keeps instants before 1970 on the right second.
  auto secs = ms / 1000;
  auto frac = ms % 1000;
  // One millisecond before 1970 divides into 0 and -1, which becomes second -1 with 999 ms.
  if (frac < 0) {
    frac += 1000;
    secs -= 1;
  }
  const time_t tt = static_cast<time_t>(secs);
  LocalTime out;
  ::localtime_r(&tt, &out.Fields);
  out.UtcOffsetSeconds = static_cast<int>(out.Fields.tm_gmtoff);
  out.Milliseconds = static_cast<int>(frac);
  return out;
}

}  // namespace tl::platform

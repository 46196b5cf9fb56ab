// Wall-clock time broken down in the system's local time zone.
#pragma once

#include <chrono>
#include <ctime>

namespace tl::platform {

struct LocalTime {
  std::tm Fields{};          // year since 1900, month 0-11, ... as std::tm has them
  int UtcOffsetSeconds = 0;  // local time minus UTC at that instant
  int Milliseconds = 0;      // 0-999
};

LocalTime ToLocalTime(std::chrono::system_clock::time_point t);

}  // namespace tl::platform

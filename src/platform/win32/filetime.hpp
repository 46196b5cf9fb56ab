// Windows file times in the launcher's terms.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>

namespace tl::platform::win32 {

// Whole seconds since 1970-01-01 UTC, the fraction dropped: what the state records of a file.
inline int64_t UnixSeconds(FILETIME t) {
  // 100-nanosecond ticks between 1601-01-01 and 1970-01-01.
  constexpr int64_t kUnixEpochTicks = 116444736000000000LL;
  constexpr int64_t kTicksPerSecond = 10000000LL;
  const int64_t ticks =
      static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) -
      kUnixEpochTicks;
  // Floor division keeps instants before 1970 on the right second.
  int64_t secs = ticks / kTicksPerSecond;
  if (ticks % kTicksPerSecond < 0) --secs;
  return secs;
}

}  // namespace tl::platform::win32

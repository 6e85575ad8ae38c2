/*
 * Reads the wall clock in file-time units, using the coarse realtime clock where the platform has
 * one.
 */
#include "config/file_clock.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <ctime>
#endif

std::int64_t FileClockNow() {
#if defined(_WIN32)
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // FILETIME holds the 64-bit count in two 32-bit halves, so the high half is shifted up by 32 to
  // join them.
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
#else
  timespec now{};
#if defined(CLOCK_REALTIME_COARSE)
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
#else
  clock_gettime(CLOCK_REALTIME, &now);
#endif
  // Whole seconds become nanoseconds and the nanosecond part is added: 2 s and 5 ns give
  // 2000000005.
  return static_cast<std::int64_t>(now.tv_sec) * kFileTimeSecond + now.tv_nsec;
#endif
}

// Files' time stamps and the clock that makes them, in the units of the
// platform's file times: nanoseconds on POSIX, 100 ns steps on Windows. Both
// the script reader and the reload's file watch tell a file written after a
// moment from one written before it.
#ifndef QORV_CONFIG_FILE_CLOCK_H
#define QORV_CONFIG_FILE_CLOCK_H

#include <cstdint>

#if defined(_WIN32)
constexpr std::int64_t kFileTimeSecond = 10000000;
#else
constexpr std::int64_t kFileTimeSecond = 1000000000;
#endif

// The clock that stamps files: a write after this moment is stamped no
// earlier than it (Linux stamps files with the coarse clock, which a finer
// one may run ahead of).
std::int64_t FileClockNow();

// How long after the stamp `modified` another write may carry the same
// stamp: a time in whole seconds comes from a file system that keeps no finer
// times (FAT keeps two seconds).
inline std::int64_t FileStampGranularity(std::int64_t modified) {
  return modified % kFileTimeSecond == 0 ? 2 * kFileTimeSecond : 0;
}

#endif  // QORV_CONFIG_FILE_CLOCK_H

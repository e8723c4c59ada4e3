// The one wall clock of the project: milliseconds since the epoch.
#pragma once

#include <cstdint>

namespace util {

// 0 when the clock cannot be read.
int64_t systemTimeMillis();
// Milliseconds on a clock that never jumps (unlike the wall clock, which the
// user or NTP may set): for measuring durations and rates. 0 when unreadable.
int64_t monotonicMillis();
// A whole number of seconds from the environment variable name, for tests and
// slow machines; fallback when it is unset or not a positive number.
long secondsFromEnv(const char* name, long fallback);
// One sleep of the given length; an interrupted sleep is not resumed.
void millisleep(long milliseconds);

}  // namespace util

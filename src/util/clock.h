// The one wall clock of the project: milliseconds since the epoch.
#pragma once

#include <cstdint>

namespace util {

// 0 when the clock cannot be read.
int64_t systemTimeMillis();
// One sleep of the given length; an interrupted sleep is not resumed.
void millisleep(long milliseconds);

}  // namespace util

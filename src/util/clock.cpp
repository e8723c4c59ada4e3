/*
 * Thin wrappers over clock_gettime, strtol and nanosleep for wall-clock and monotonic
 * milliseconds, numeric environment settings and short sleeps.
 */
#include "util/clock.h"

#include <cstdlib>
#include <ctime>

namespace util {

int64_t systemTimeMillis() {
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
  // tv_sec is widened before the multiplication, and the nanoseconds are truncated: 1.9999 s gives
  // 1999.
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int64_t monotonicMillis() {
  struct timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

long secondsFromEnv(const char* name, long fallback) {
  const char* text = getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  long value = strtol(text, &end, 10);
  // "45" gives 45. "30s", "0" and "-5" all give the fallback.
  return (*end == '\0' && value > 0) ? value : fallback;
}

void millisleep(long milliseconds) {
  if (milliseconds <= 0) return;
  struct timespec duration;
  duration.tv_sec = milliseconds / 1000;
  // 1500 ms becomes 1 s plus 500000000 ns.
  duration.tv_nsec = (milliseconds % 1000) * 1000000L;
  nanosleep(&duration, nullptr);
}

}  // namespace util

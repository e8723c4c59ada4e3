#include <gtest/gtest.h>

#include <string>

#include "runtime/download_progress.h"

using runtime::RateWindow;
using runtime::formatDownloadFigures;

namespace {

constexpr int64_t KB = 1024;
constexpr int64_t MB = 1024 * KB;
constexpr int64_t GB = 1024 * MB;

std::string figures(int64_t done, int64_t total, double rate) {
  char out[128];
  formatDownloadFigures(out, sizeof out, done, total, rate);
  return out;
}

TEST(DownloadFigures, Text) {
  struct Case {
    int64_t done;
    int64_t total;
    double rate;
    const char* text;
  };
  const Case cases[] = {
      {12 * MB + 300 * KB, 45 * MB, 1.2 * MB, "12.3 MB of 45.0 MB, 1.2 MB/s, 28 s left"},
      // Unknown size: no total and no time left.
      {12 * MB + 300 * KB, -1, 1.2 * MB, "12.3 MB, 1.2 MB/s"},
      {0, -1, 0, "0 B, 0 B/s"},
      {0, 0, 0, "0 B of 0 B, 0 B/s"},
      // Rate 0 (nothing yet, or a stall): no time left rather than an endless one.
      {0, 45 * MB, 0, "0 B of 45.0 MB, 0 B/s"},
      // Unit boundaries: the number never reads 1024 of a unit.
      {1023, 1024, 1023.4, "1023 B of 1.0 KB, 1023 B/s, 1 s left"},
      {1023, 2048, 1023.6, "1023 B of 2.0 KB, 1.0 KB/s, 2 s left"},
      {1048524, 1048525, 1048575, "1023.9 KB of 1.0 MB, 1.0 MB/s, 1 s left"},
      {GB - 1, GB, 1, "1.0 GB of 1.0 GB, 1 B/s, 1 s left"},
      {1024 * GB, 2048 * GB, 0, "1024.0 GB of 2048.0 GB, 0 B/s"},
      // Time left, rounded up: seconds, minutes, hours, then a bound.
      {0, 100, 10, "0 B of 100 B, 10 B/s, 10 s left"},
      {0, 592, 10, "0 B of 592 B, 10 B/s, 1 min 0 s left"},
      {0, 3599 * KB, KB, "0 B of 3.5 MB, 1.0 KB/s, 59 min 59 s left"},
      {0, 3600 * KB + 1, KB, "0 B of 3.5 MB, 1.0 KB/s, 1 h 0 min left"},
      {0, 4 * GB, KB, "0 B of 4.0 GB, 1.0 KB/s, over 99 h left"},
      // More than announced: nothing is left.
      {2 * MB, MB, MB, "2.0 MB of 1.0 MB, 1.0 MB/s, 0 s left"},
  };
  for (const Case& c : cases) EXPECT_EQ(figures(c.done, c.total, c.rate), c.text) << c.done << " " << c.total;
}

// Bytes arriving, bytesPerStep every stepMillis, from fromMillis for count steps.
int64_t feed(RateWindow* window, int64_t fromMillis, int64_t startBytes, int64_t stepMillis, int64_t bytesPerStep,
             int count) {
  int64_t bytes = startBytes;
  for (int i = 0; i <= count; ++i) {
    window->add(fromMillis + i * stepMillis, bytes);
    if (i < count) bytes += bytesPerStep;
  }
  return bytes;
}

TEST(RateWindow, FollowsTheLastSecondsNotTheAverage) {
  RateWindow steady;
  EXPECT_EQ(steady.bytesPerSecond(), 0);
  feed(&steady, 1000, 0, 20, 20 * KB, 2);  // 40 ms: too short to tell
  EXPECT_EQ(steady.bytesPerSecond(), 0);
  int64_t bytes = feed(&steady, 1000, 0, 20, 20 * KB, 250);  // 5 s at 1000 KB/s
  EXPECT_DOUBLE_EQ(steady.bytesPerSecond(), 1000 * KB);

  // Twice as fast for 4 s: the first speed has left the window.
  bytes = feed(&steady, 6000, bytes, 50, 100 * KB, 80);
  EXPECT_DOUBLE_EQ(steady.bytesPerSecond(), 2000 * KB);

  // A stall, the library still reporting every second, reads 0 once the span has passed.
  feed(&steady, 10000, bytes, 1000, 0, 2);
  EXPECT_GT(steady.bytesPerSecond(), 0);
  feed(&steady, 12000, bytes, 1000, 0, 2);
  EXPECT_EQ(steady.bytesPerSecond(), 0);

  // Fewer bytes than before: a new transfer (the retry), measured afresh.
  steady.add(14100, 0);
  EXPECT_EQ(steady.bytesPerSecond(), 0);
  feed(&steady, 14100, 0, 100, 50 * KB, 10);
  EXPECT_DOUBLE_EQ(steady.bytesPerSecond(), 500 * KB);

  // Reports a second apart, as a slow transfer gets them.
  RateWindow sparse;
  feed(&sparse, 0, 0, 1000, 3 * KB, 6);
  EXPECT_DOUBLE_EQ(sparse.bytesPerSecond(), 3 * KB);
}

}  // namespace

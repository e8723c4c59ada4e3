// What a user waiting for the runtime's download sees: the bytes received,
// the rate and the time left, in the splash's strip with its Cancel button,
// or once a second on standard error when no window is shown.
#pragma once

#include <cstddef>
#include <cstdint>

namespace runtime {

// The rate over the last few seconds rather than since the start, so that it
// follows a connection that speeds up or stalls (a stall reads 0 once the
// window has passed).
class RateWindow {
 public:
  static constexpr int64_t kSpanMillis = 3000;

  // Bytes received in all by nowMillis (a monotonic clock, calls in time
  // order). Fewer bytes than before mean a new transfer: the window restarts.
  void add(int64_t nowMillis, int64_t bytes);
  // Bytes a second over the window; 0 until its samples span 250 ms.
  double bytesPerSecond() const;

 private:
  struct Sample {
    int64_t millis;
    int64_t bytes;
  };
  static constexpr int kSlots = 32;  // one sample per 100 ms covers the span

  Sample samples_[kSlots] = {};
  int count_ = 0;
  int next_ = 0;  // the slot the next sample goes to
  Sample latest_ = {};
};

// The figures as one line into out (size bytes, always terminated):
// "12.3 MB of 45.0 MB, 1.2 MB/s, 15 s left". Sizes below 1 KB in whole bytes
// ("512 B"), then KB, MB and GB of 1024 with one decimal, a unit chosen so
// the number never reads 1024.0. total < 0 (unknown): "12.3 MB, 1.2 MB/s".
// The time left is left out when the total is unknown or the rate is 0; it
// reads "N s", "M min N s" or "H h M min", and "over 99 h" beyond that.
void formatDownloadFigures(char* out, size_t size, int64_t done, int64_t total, double bytesPerSecond);

// While one lives, the download under way is watched: after its first half
// second its figures show in the splash's strip (when the window is shown)
// or, after each second, as a line "[JREDownload] FIGURES" on standard
// error; a click on Cancel stops the transfer (net::downloadCancelled). Its
// end removes the strip. One at a time, on the thread that downloads.
class WatchedDownload {
 public:
  WatchedDownload();
  ~WatchedDownload();
  WatchedDownload(const WatchedDownload&) = delete;
  WatchedDownload& operator=(const WatchedDownload&) = delete;
};

}  // namespace runtime

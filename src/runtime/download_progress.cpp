/*
 * Turns progress reports from the network layer into readable figures. A WatchedDownload installs
 * watchDownload as the watcher for its lifetime, and each report feeds a RateWindow of timed byte
 * counts. At throttled intervals the bytes, total, rate and time left go to the splash window when
 * it is shown, and otherwise to standard error. A cancel request from the splash stops the
 * transfer.
 */
#include "runtime/download_progress.h"

#include <cmath>
#include <cstdio>

#include "net/download.h"
#include "splash/splash.h"
#include "util/clock.h"

namespace runtime {

namespace {

// A report closer than this to the last kept sample only updates latest_.
constexpr int64_t kSampleEveryMillis = 100;
constexpr int64_t kShortestSpanMillis = 250;
// A download done sooner (a version file) shows nothing at all.
constexpr int64_t kQuietMillis = 500;
constexpr int64_t kTextEveryMillis = 250;
constexpr int64_t kLineEveryMillis = 1000;
constexpr int64_t kMostSecondsShown = 99 * 3600 + 59 * 60 + 59;

// "512 B", "1.0 KB", "45.0 MB": the next unit as soon as one decimal would
// round up to 1024.
void formatBytes(char* out, size_t size, double bytes) {
  static const char* const units[] = {"B", "KB", "MB", "GB"};
  // Negative and NaN counts print as 0 B.
  if (!(bytes > 0)) bytes = 0;
  int unit = 0;
  // Plain bytes move to KB once they round to 1024. Larger units switch at 1023.95, where "%.1f"
  // would print 1024.0. For example, 1048576 bytes is 1024.0 KB, so it prints "1.0 MB". GB is the
  // largest unit.
  while (unit < 3 && (unit == 0 ? std::llround(bytes) >= 1024 : bytes >= 1023.95)) {
    bytes /= 1024;
    ++unit;
  }
  if (unit == 0)
    snprintf(out, size, "%lld B", static_cast<long long>(std::llround(bytes)));
  else
    snprintf(out, size, "%.1f %s", bytes, units[unit]);
}

void formatTimeLeft(char* out, size_t size, double seconds) {
  // Rounding up makes a last fraction of a second show as 1 s. For example, 3725.2 s becomes 3726,
  // which prints "1 h 2 min".
  const double whole = std::ceil(seconds > 0 ? seconds : 0);
  if (whole > kMostSecondsShown) {
    snprintf(out, size, "over 99 h");
    return;
  }
  const long long s = static_cast<long long>(whole);
  if (s < 60)
    snprintf(out, size, "%lld s", s);
  else if (s < 3600)
    snprintf(out, size, "%lld min %lld s", s / 60, s % 60);
  else
    snprintf(out, size, "%lld h %lld min", s / 3600, s % 3600 / 60);
}

}  // namespace

void RateWindow::add(int64_t nowMillis, int64_t bytes) {
  // A byte count below the previous one means the transfer started over, so the kept samples are
  // forgotten.
  if (bytes < latest_.bytes) count_ = 0;
  latest_ = Sample{nowMillis, bytes};
  // This is the newest kept sample. With count_ at zero, the first report is always kept.
  const Sample& last = samples_[(next_ + kSlots - 1) % kSlots];
  if (count_ > 0 && nowMillis - last.millis < kSampleEveryMillis) return;
  samples_[next_] = latest_;
  next_ = (next_ + 1) % kSlots;
  if (count_ < kSlots) ++count_;
}

double RateWindow::bytesPerSecond() const {
  // The oldest sample still inside the span: the samples run from the oldest
  // kept to the newest.
  for (int i = count_; i > 0; --i) {
    // Walks from the oldest kept sample toward the newest and uses the first one within
    // kSpanMillis of latest_.
    const Sample& s = samples_[(next_ + kSlots - i) % kSlots];
    if (latest_.millis - s.millis > kSpanMillis) continue;
    const int64_t span = latest_.millis - s.millis;
    // Less than 250 ms of history gives 0, which is then shown without a time left. For example, 0
    // bytes at 0 ms and 1000000 bytes at 2000 ms give 500000 bytes per second.
    if (span < kShortestSpanMillis) return 0;
    return static_cast<double>(latest_.bytes - s.bytes) * 1000.0 / static_cast<double>(span);
  }
  return 0;
}

void formatDownloadFigures(char* out, size_t size, int64_t done, int64_t total, double bytesPerSecond) {
  char got[32];
  char rate[32];
  formatBytes(got, sizeof got, static_cast<double>(done));
  formatBytes(rate, sizeof rate, bytesPerSecond);
  // A negative total means none was announced.
  if (total < 0) {
    snprintf(out, size, "%s, %s/s", got, rate);
    return;
  }
  char all[32];
  formatBytes(all, sizeof all, static_cast<double>(total));
  if (!(bytesPerSecond > 0)) {
    snprintf(out, size, "%s of %s, %s/s", got, all, rate);
    return;
  }
  char left[32];
  formatTimeLeft(left, sizeof left, static_cast<double>(total - done) / bytesPerSecond);
  snprintf(out, size, "%s of %s, %s/s, %s left", got, all, rate, left);
}

namespace {

// The download being watched; written on the thread that downloads, and set
// up before its worker starts.
struct Watch {
  int64_t started = 0;
  int64_t lastText = 0;
  int64_t lastLine = 0;
  RateWindow rate;
};
// One global watch, so only one download is watched at a time.
Watch watch;

bool watchDownload(int64_t done, int64_t total) {
  const int64_t now = util::monotonicMillis();
  watch.rate.add(now, done);
  // Cancel is checked on every report, even during the quiet period.
  if (splash::cancelRequested()) return false;
  if (now - watch.started < kQuietMillis) return true;
  const bool window = splash::isShown();
  // Splash text refreshes every 250 ms, and console lines every 1000 ms. lastText starts at 0, so
  // the first text appears at 500 ms. lastLine starts at started, so the first console line
  // appears after one second.
  if (window ? now - watch.lastText < kTextEveryMillis : now - watch.lastLine < kLineEveryMillis) return true;
  char text[128];
  formatDownloadFigures(text, sizeof text, done, total, watch.rate.bytesPerSecond());
  if (window) {
    splash::setDownloadStatus(text);
    watch.lastText = now;
  } else {
    fprintf(stderr, "[JREDownload] %s\n", text);
    watch.lastLine = now;
  }
  return true;
}

}  // namespace

WatchedDownload::WatchedDownload() {
  // Drops the previous download's samples and times.
  watch = Watch{};
  watch.started = util::monotonicMillis();
  watch.lastLine = watch.started;
  net::setDownloadWatcher(watchDownload);
}

WatchedDownload::~WatchedDownload() {
  net::setDownloadWatcher(nullptr);
  // Clears the status so the splash does not keep the last figures.
  splash::setDownloadStatus(nullptr);
}

}  // namespace runtime

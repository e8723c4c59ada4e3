/*
 * Draws a text progress bar from a background thread, and only when out is a terminal. The
 * constructor starts the thread, run redraws every 200 ms from the two shared atomic counters, and
 * the destructor sets stopping_ under the lock, wakes the thread and joins it. One last draw and a
 * newline follow the stop.
 */
#include "progress.h"

#include <unistd.h>

#include <chrono>
#include <string>

namespace pack {

namespace {

constexpr int kBarWidth = 30;
constexpr auto kRedrawEvery = std::chrono::milliseconds(200);

double megabytes(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

}  // namespace

ProgressBar::ProgressBar(FILE* out, const std::atomic<uint64_t>* done, const std::atomic<uint64_t>* total)
    : out_(out && isatty(fileno(out)) ? out : nullptr), done_(done), total_(total) {
  if (out_) thread_ = std::thread([this] { run(); });
}

ProgressBar::~ProgressBar() {
  if (!out_) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void ProgressBar::run() {
  auto start = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    // Returns true as soon as stopping_ is set; the bar is still drawn once more before leaving,
    // so the final counts show.
    bool stop = wake_.wait_for(hold, kRedrawEvery, [this] { return stopping_; });
    draw(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (stop) break;
  }
  fputc('\n', out_);
  fflush(out_);
}

void ProgressBar::draw(double seconds) {
  uint64_t done = done_->load();
  uint64_t total = total_->load();
  // Keeps the bar from overflowing if done outpaces a total that is still being counted.
  if (total < done) total = done;
  // With done 15 and total 60, 30 × 0.25 gives 7 '#' characters; a zero total draws an empty bar.
  int filled = total ? static_cast<int>(kBarWidth * static_cast<double>(done) / static_cast<double>(total)) : 0;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.resize(kBarWidth, ' ');
  double rate = seconds > 0 ? megabytes(done) / seconds : 0;
  fprintf(out_, "\r[%s] %7.1f / %.1f MB  %6.1f MB/s", bar.c_str(), megabytes(done), megabytes(total), rate);
  fflush(out_);
}

}  // namespace pack

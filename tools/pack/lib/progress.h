// A progress bar for long compressions: bytes done of the bytes known so far
// and the rate, redrawn on one line of a terminal. Nothing at all when the
// stream is not a terminal, so logs and pipes stay clean.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

namespace pack {

class ProgressBar {
 public:
  // Draws on out only when it is a terminal; the counters must outlive the bar.
  ProgressBar(FILE* out, const std::atomic<uint64_t>* done, const std::atomic<uint64_t>* total);
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  // Draws the last state and ends the line.
  ~ProgressBar();

 private:
  void run();
  void draw(double seconds);

  FILE* out_;
  const std::atomic<uint64_t>* done_;
  const std::atomic<uint64_t>* total_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace pack

// Runs the splash through the calls the driver makes, for the no-display
// tests and for timing: splash_demo <png> [margin] [millis shown with the
// indefinite bar]. splash_demo --cancel <png> shows the splash as an online
// install does (three times) with a download strip, and waits for a click on
// Cancel: status 3 once one came, 1 if none came within ten seconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "splash/splash.h"

using splash::cancelRequested;
using splash::cleanup;
using splash::configureSplash;
using splash::hideSplash;
using splash::init;
using splash::setDownloadStatus;
using splash::setProgress;
using splash::setSplashBuffer;
using splash::showSplash;

static double millisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

static int waitForCancel(const char* png) {
  init();
  setSplashBuffer(10);
  configureSplash(png);
  for (int shown = 0; shown < 3; shown++) {
    showSplash();
    setProgress(-1);
  }
  setDownloadStatus("1.0 MB of 2.0 MB, 1.0 MB/s, 1 s left");
  for (int waited = 0; waited < 1000 && !cancelRequested(); waited++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  printf("[Demo] %s\n", cancelRequested() ? "cancelled" : "no click");
  return cancelRequested() ? 3 : 1;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--cancel") return waitForCancel(argv[2]);
  if (argc < 2) {
    fprintf(stderr, "usage: splash_demo <png> [margin] [millis]\n");
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  init();
  double initMs = millisSince(start);
  setSplashBuffer(argc > 2 ? atoi(argv[2]) : 10);
  start = std::chrono::steady_clock::now();
  configureSplash(argv[1]);
  double configureMs = millisSince(start);
  showSplash();
  setProgress(-1);
  std::this_thread::sleep_for(std::chrono::milliseconds(argc > 3 ? atoi(argv[3]) : 150));
  for (int p = 0; p <= 100; p += 10) {
    setProgress(p);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  hideSplash();
  cleanup();
  printf("[Demo] init %.2f ms, configure %.2f ms\n", initMs, configureMs);
  printf("[Demo] done\n");
  return 0;
}

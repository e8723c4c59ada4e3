// Runs the splash through the calls the driver makes, for the no-display
// tests and for timing: splash_demo <png> [margin] [millis shown with the
// indefinite bar].
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "splash/splash.h"

using splash::cleanup;
using splash::configureSplash;
using splash::hideSplash;
using splash::init;
using splash::setProgress;
using splash::setSplashBuffer;
using splash::showSplash;

static double millisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

int main(int argc, char** argv) {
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

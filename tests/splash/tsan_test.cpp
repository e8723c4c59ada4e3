// Built with ThreadSanitizer: the splash driven from a download-like worker
// thread and the main thread at once while its refresh and event threads
// draw. Any report ends the program with status 66 (TSAN_OPTIONS from CTest).
// With --lose-server the X server is ended halfway through, as a desktop
// session that goes away would: every thread must carry on without a crash,
// a hang or a report.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "splash/splash.h"
#include "xvfb.h"

using splash::cleanup;
using splash::configureSplash;
using splash::getDisplay;
using splash::hideSplash;
using splash::init;
using splash::redraw;
using splash::cancelRequested;
using splash::isShown;
using splash::setDownloadStatus;
using splash::setProgress;
using splash::setSplashBuffer;
using splash::showSplash;

int main(int argc, char** argv) {
  const bool loseServer = argc > 1 && strcmp(argv[1], "--lose-server") == 0;
  splashtest::XvfbServer server(24);
  if (!server.running()) {
    fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  setenv("DISPLAY", server.display().c_str(), 1);

  char dir[] = "/tmp/splash-tsan-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string png = std::string(dir) + "/splash.png";
  std::vector<unsigned char> rgba(120 * 80 * 4);
  for (size_t i = 0; i < rgba.size(); i++) rgba[i] = (unsigned char)(i * 13);
  if (!splashtest::writePng(png, 120, 80, rgba.data())) return 1;

  init();
  if (!getDisplay()) {
    fprintf(stderr, "no splash display\n");
    return 1;
  }
  setSplashBuffer(5);
  configureSplash(png.c_str());
  showSplash();

  // A call that waits for the lost connection would never return.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    fprintf(stderr, "a splash call hangs\n");
    _exit(3);
  }).detach();

  std::atomic<bool> stop{false};
  std::thread worker([&] {
    const int values[] = {-1, 0, 10, 50, 99, 100, 150, -150, -100, -1, 37};
    for (unsigned i = 0; !stop.load(); i++) {
      setProgress(values[i % (sizeof values / sizeof values[0])]);
      // The download strip comes and goes and its figures change, as a watched download's do.
      if (i % 40 == 39)
        setDownloadStatus(nullptr);
      else if (i % 4 == 0 && isShown() && !cancelRequested())
        setDownloadStatus(i % 8 ? "1.0 MB of 2.0 MB, 512.0 KB/s, 2 s left" : "12 B, 0 B/s");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::thread killer([&] {
    if (!loseServer) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    server.stop();
  });

  // Meanwhile the main thread does what the driver may do while a download
  // runs: show again, change the margin, reload.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  for (int round = 0; std::chrono::steady_clock::now() < end; round++) {
    setProgress(round % 2 ? 25 : -1);
    if (round == 3) showSplash();
    if (round % 5 == 0) {
      setSplashBuffer(round % 10);
      configureSplash(png.c_str());
    }
    if (round % 7 == 0) hideSplash();
    if (round % 7 == 1) showSplash();
    redraw();
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  stop.store(true);
  worker.join();
  killer.join();

  cleanup();
  setProgress(80);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  hideSplash();
  unlink(png.c_str());
  rmdir(dir);
  printf("splash tsan run finished\n");
  return 0;
}

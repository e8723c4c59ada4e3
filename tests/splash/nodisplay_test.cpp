// The splash in the situations where it must stay off without disturbing the
// run: no DISPLAY, a display nobody serves, a machine whose libX11 is unusable,
// and a screen the bar images cannot be built for. Each case runs the driver's
// sequence of calls in a program of its own (splash_demo).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testsupport.h"
#include "xvfb.h"

namespace {

const std::string kDemo = SPLASH_DEMO;

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

void expectQuietRun(const ts::RunResult& r) {
  EXPECT_EQ(r.status, 0) << r.out;
  for (const char* line : {"[Splash] init()\n", "[Splash] configureSplash with URL /nonexistent/splash.png\n",
                           "[Splash] showSplash()\n", "[Splash] hideSplash()\n", "[Demo] done\n"})
    EXPECT_TRUE(contains(r.out, line)) << "missing " << line << " in:\n" << r.out;
  EXPECT_FALSE(contains(r.out, "Creating splash thread")) << r.out;
  EXPECT_FALSE(contains(r.out, "Got image of size")) << r.out;
}

TEST(SplashWithoutDisplay, EveryCallIsHarmless) {
  splashtest::ClosedDisplay held;
  ASSERT_FALSE(held.name().empty());
  const std::string closed = held.name();
  struct {
    const char* what;
    std::vector<std::string> argv;
    std::string message;
  } cases[] = {
      {"DISPLAY unset", {"env", "-u", "DISPLAY", kDemo, "/nonexistent/splash.png"},
       "[Splash] Can't open display (null)\n"},
      {"closed display", {"env", "DISPLAY=" + closed, kDemo, "/nonexistent/splash.png"},
       "[Splash] Can't open display " + closed + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ts::RunResult r = ts::run(c.argv);
    expectQuietRun(r);
    EXPECT_TRUE(contains(r.out, c.message)) << r.out;
  }
}

TEST(SplashWithoutDisplay, UnusableXlibLeavesTheSplashOff) {
  splashtest::XvfbServer server(24);
  ASSERT_TRUE(server.running());
  ts::RunResult r = ts::run({"env", "DISPLAY=" + server.display(), std::string("LD_LIBRARY_PATH=") + FAKE_X11_DIR,
                             kDemo, "/nonexistent/splash.png"});
  expectQuietRun(r);
  EXPECT_TRUE(contains(r.out, "[Splash] libX11.so.6 lacks ")) << r.out;
  EXPECT_TRUE(contains(r.out, "[Splash] Can't open display " + server.display() + "\n")) << r.out;
}

// A 16-bit screen cannot take the bar's 32-bit pixels: no bar, no splash.
TEST(SplashWithoutDisplay, MissingBarImagesDisableTheSplash) {
  splashtest::XvfbServer server(16);
  ASSERT_TRUE(server.running());
  ts::RunResult r = ts::run({"env", "DISPLAY=" + server.display(), kDemo, "/nonexistent/splash.png"});
  expectQuietRun(r);
  for (const char* line : {"[Splash] Failed to create XImage for progressImage\n",
                           "[Splash] Failed to create XImage for progressIndefiniteImage\n",
                           "[Splash] Failed to create XImage for trackImage\n"})
    EXPECT_TRUE(contains(r.out, line)) << r.out;
}

// The X server going away while the splash animates ends the splash, not the run.
TEST(SplashWithDisplay, LosingTheServerMidRunLeavesTheRunGoing) {
  splashtest::XvfbServer server(24);
  ASSERT_TRUE(server.running());
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    server.stop();
  });
  ts::RunResult r = ts::run({"env", "DISPLAY=" + server.display(), kDemo, "/nonexistent/splash.png", "10", "1500"});
  killer.join();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "[Splash] Creating splash thread\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "[Splash] Display connection lost, splash off\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "[Splash] hideSplash()\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "[Demo] done\n")) << r.out;
}

// The server going away while every kind of splash thread is busy: each
// thread stops making X calls, none crashes or waits for ever, and
// ThreadSanitizer sees no race on the way.
TEST(SplashWithDisplay, LosingTheServerUnderLoadStopsEveryThreadCleanly) {
#ifndef SPLASH_TSAN_TEST
  GTEST_SKIP() << "the ThreadSanitizer program is not built alongside AddressSanitizer";
#else
  ts::RunResult r = ts::run({"env", std::string("TSAN_OPTIONS=") + SPLASH_TSAN_OPTIONS, SPLASH_TSAN_TEST,
                             "--lose-server"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ts::countOccurrences(r.out, "[Splash] Display connection lost, splash off\n"), 1u) << r.out;
  EXPECT_TRUE(contains(r.out, "splash tsan run finished\n")) << r.out;
  EXPECT_FALSE(contains(r.out, "ThreadSanitizer")) << r.out;
#endif
}

// The same program on a working display goes through every step, and needs
// neither libX11 nor libpng from the system to start.
TEST(SplashWithDisplay, RunsTheDriverSequenceWithoutLinkingXlib) {
  splashtest::XvfbServer server(24);
  ASSERT_TRUE(server.running());
  ts::RunResult r = ts::run({"env", "DISPLAY=" + server.display(), kDemo, "/nonexistent/splash.png"});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string expected[] = {
      "[Splash] init()\n",
      "[Splash] Connecting to display " + server.display() + "\n",
      "[Splash] Initialising X connection...\n",
      "[Splash] configureSplash with URL /nonexistent/splash.png\n",
      "[HttpDownloader] Unable to open file for reading: /nonexistent/splash.png\n",
      "[Splash] Got image of size: 100 x 100\n",
      "[Splash] showSplash()\n",
      "[Splash] Creating splash thread\n",
      "[Splash] hideSplash()\n",
      "[Demo] done\n",
  };
  size_t at = 0;
  for (const std::string& line : expected) {
    size_t found = r.out.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << line << "in:\n" << r.out;
    at = found + line.size();
  }
  ts::RunResult ldd = ts::run({"ldd", kDemo});
  ASSERT_EQ(ldd.status, 0) << ldd.out;
  for (const char* library : {"libX11", "libpng", "libz.so", "libxcb"})
    EXPECT_FALSE(contains(ldd.out, library)) << ldd.out;
}

}  // namespace

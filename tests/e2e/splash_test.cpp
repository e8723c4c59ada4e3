#include <gtest/gtest.h>

// Before Xlib, whose Status macro would otherwise rename util::Status.
#include "e2e_support.h"
#include "results.h"

#include "window_shot.h"

#include <chrono>
#include <sys/stat.h>
#include <thread>

#include "xvfb.h"

namespace {

using e2e::Shot;
using e2e::grabViewableWindow;

// An installer whose runtime takes a few seconds over "-Xshare:dump", so the
// splash can be looked at while the installer works.
class SplashRun : public testing::Test {
 protected:
  void SetUp() override {
    if (!ts::sandboxAvailable()) GTEST_SKIP() << "no private mount namespace here";
    std::string fakeJava = e2e::javaOut("fake-runtime/bin/java");
    if (!e2e::sampleComponentsBuilt())
      GTEST_SKIP() << "sample Java components were not built";
    for (const char* d : {"home", "opt", "cwd", "runtime/bin"}) ts::makeDirs(dir / d);
    ts::writeFile(dir / "runtime/bin/java",
                  "#!/bin/sh\n[ \"$1\" = -Xshare:dump ] && sleep 4\nexec " + fakeJava + " \"$@\"\n");
    chmod((dir / "runtime/bin/java").c_str(), 0755);

    // A 300 x 200 image of one colour, so it is easy to recognise on screen.
    std::vector<unsigned char> rgba(300 * 200 * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
      rgba[i] = 200;
      rgba[i + 1] = 40;
      rgba[i + 2] = 160;
      rgba[i + 3] = 255;
    }
    ASSERT_TRUE(splashtest::writePng(dir / "splash.png", 300, 200, rgba.data()));

    std::string keyHex;
    pack::WrapperSettings s;
    s.stub = ts::binPath("tessaron");
    s.lzma64 = ts::binPath("lzma64");
    s.output = dir / "installer";
    s.appName = "SplashApp";
    s.appVersion = "1";
    s.guVersion = "1";
    s.jreName = "SlowJRE";
    s.jreVersion = "1";
    s.silentParameter = "/S";
    s.updateUrl = "http://0.0.254.254/";
    s.guFolder = e2e::javaOut("gu");
    s.appFolder = e2e::javaOut("app");
    s.jreFolder = dir / "runtime";
    s.splashPng = dir / "splash.png";
    s.params = {{"splash_buffer", "10"}};
    ASSERT_TRUE(ts::succeeded(pack::buildWrapper(s)));
  }

  // Runs the installer on a fresh home and takes the first view of a window
  // it shows, if any, while it runs.
  bool runAndWatch(const std::vector<std::string>& args, Shot* shot, ts::RunResult* result) {
    splashtest::XvfbServer server;
    if (!server.running()) return false;
    Display* display = XOpenDisplay(server.display().c_str());
    if (!display) return false;
    ts::removeTree(dir / "home");
    ts::makeDirs(dir / "home");
    std::thread installer([&] {
      std::vector<std::string> argv = {dir / "installer"};
      argv.insert(argv.end(), args.begin(), args.end());
      ts::RunOptions options;
      options.sandboxHome = dir / "home";
      options.sandboxOpt = dir / "opt";
      options.cwd = dir / "cwd";
      options.env = {"DISPLAY=" + server.display(), "TESSARON_FAKE_JAVA_LOG=" + (dir / "java.log")};
      *result = ts::run(argv, options);
    });
    bool seen = false;
    // Watch for a few seconds; the slow "-Xshare:dump" keeps the splash up for four.
    for (int i = 0; i < 60 && !seen; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      seen = grabViewableWindow(display, shot) && shot->height > 220;
    }
    installer.join();
    XCloseDisplay(display);
    return seen;
  }

  ts::TempDir dir;
};

TEST_F(SplashRun, ShowsTheInstallersImageWhileItWorksAndNothingWhenSilent) {
  Shot shot;
  ts::RunResult result;
  ASSERT_TRUE(runAndWatch({}, &shot, &result)) << result.out;
  EXPECT_EQ(result.status, 0) << result.out;
  // The image inside its 10-pixel margin, then the animated bar below it.
  EXPECT_EQ(shot.width, 320);
  EXPECT_EQ(shot.height, 238);
  EXPECT_EQ(shot.pixel(10 + 150, 10 + 100), 0xC828A0u);
  EXPECT_EQ(shot.pixel(12, 12), 0xC828A0u);
  ts::makeDirs(TESSARON_ARTIFACTS);
  EXPECT_TRUE(splashtest::writePng(std::string(TESSARON_ARTIFACTS) + "/installer-splash.png", shot.width,
                                   shot.height, shot.rgba.data()));
  EXPECT_NE(result.out.find("[Extractor] Showing splash\n"), std::string::npos);

  Shot silentShot;
  ts::RunResult silent;
  EXPECT_FALSE(runAndWatch({"/S"}, &silentShot, &silent)) << "a silent run showed a window";
  EXPECT_EQ(silent.status, 0) << silent.out;
  EXPECT_NE(silent.out.find("[Extractor] Is silent install is 1\n"), std::string::npos);
}

}  // namespace

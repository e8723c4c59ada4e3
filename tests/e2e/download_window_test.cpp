#include <gtest/gtest.h>

// Before Xlib, whose Status macro would otherwise rename util::Status.
#include "../net/local_server.h"
#include "e2e_support.h"
#include "results.h"

#include "window_shot.h"

#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

#include "xvfb.h"

namespace {

using e2e::Shot;
using e2e::grabViewableWindow;
using e2e::javaOut;

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

constexpr int kImageWidth = 400;
constexpr int kImageHeight = 200;
constexpr int kBarHeight = 18;
constexpr int kStripHeight = 24;
constexpr unsigned long kInk = 0x303030;
constexpr unsigned long kButtonEdge = 0x8C8C8C;
// 1 MiB served at 128 KiB a second: an eight-second download.
constexpr int kPaddingBytes = 1 << 20;
constexpr int kBytesPerSecond = 128 * 1024;

// An online installer whose runtime (the fake one and 1 MiB that does not
// compress) comes from a local server that sends it slowly; each run on its
// own home and /opt.
class DownloadWindow : public testing::Test {
 protected:
  void SetUp() override {
    if (!ts::sandboxAvailable()) GTEST_SKIP() << "no private mount namespace here";
    if (!e2e::sampleComponentsBuilt()) GTEST_SKIP() << "sample Java components were not built";
    std::vector<unsigned char> rgba(kImageWidth * kImageHeight * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
      rgba[i] = 40;
      rgba[i + 1] = 120;
      rgba[i + 2] = 200;
      rgba[i + 3] = 255;
    }
    ASSERT_TRUE(splashtest::writePng(dir / "splash.png", kImageWidth, kImageHeight, rgba.data()));

    const std::string runtime = dir / "runtime";
    ts::makeDirs(runtime + "/bin");
    ts::makeDirs(runtime + "/lib");
    for (const char* tool : {"java", "unpack200"}) {
      ts::writeFile(runtime + "/bin/" + tool, ts::readFile(javaOut(std::string("fake-runtime/bin/") + tool)));
      chmod((runtime + "/bin/" + tool).c_str(), 0755);
    }
    std::string padding(kPaddingBytes, '\0');
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (char& c : padding) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      c = static_cast<char>(state);
    }
    ts::writeFile(runtime + "/lib/padding.bin", padding);
    ts::makeDirs(dir / "www");
    ts::writeFile(dir / "www/Tessaron-TestJRE-version.txt", "6\n");
    ASSERT_TRUE(ts::succeeded(
        pack::buildComponentArchive(runtime, e2e::signingKey(), dir / "www/Tessaron-TestJRE-6-archive.p2.l2")));
    server = std::make_unique<ts::LocalServer>(dir / "www");
    ASSERT_TRUE(server->running());

    pack::WrapperSettings s = e2e::sampleSettings(dir / "splash.png");
    s.appVersion = "7";
    s.guVersion = "3";
    s.updateUrl = server->url("throttle/" + std::to_string(kBytesPerSecond) + "/");
    installer = e2e::buildInstaller(s, dir / "installer");
    // A java on the PATH that is no runtime: every run downloads.
    ts::makeDirs(dir / "path");
    ts::writeFile(dir / "path/java", "#!/bin/sh\nexit 0\n");
    chmod((dir / "path/java").c_str(), 0755);
    for (const char* d : {"home", "opt", "cwd"}) ts::makeDirs(dir / d);
  }

  // Runs the installer with display (empty: none), its standard error also
  // kept apart in the file stderr.
  ts::RunResult run(const std::string& display, const std::string& stderrFile) {
    ts::RunOptions options;
    options.sandboxHome = dir / "home";
    options.sandboxOpt = dir / "opt";
    options.cwd = dir / "cwd";
    options.env = {"DISPLAY=" + display, "PATH=" + (dir / "path") + ":/usr/sbin:/usr/bin:/sbin:/bin",
                   "TESSARON_FAKE_JAVA_LOG=" + (dir / "java.log"), "http_proxy=", "HTTP_PROXY=", "all_proxy="};
    return ts::run({"/bin/sh", "-c", "exec \"$0\" 2> \"$1\"", installer, stderrFile}, options);
  }

  std::string master() const { return dir / "home/.Tessaron/Tessaron-App"; }

  // No runtime, no staging folder and no partial download anywhere in the master folder.
  void expectNoRuntimeLeft() {
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(master(), error)) {
      const std::string name = entry.path().filename();
      EXPECT_FALSE(has(name, "Tessaron-TestJRE-6")) << entry.path();
      EXPECT_FALSE(has(name, "TessaronTemp-")) << entry.path();
      EXPECT_FALSE(has(name, ".part-")) << entry.path();
      EXPECT_NE(name, "JREArchive.p2.l2") << entry.path();
    }
  }

  ts::TempDir dir;
  std::unique_ptr<ts::LocalServer> server;
  std::string installer;
};

// The strip under the bar is there and its figures are drawn.
bool showsStripWithFigures(const Shot& shot) {
  if (shot.height != kImageHeight + kBarHeight + kStripHeight) return false;
  int ink = 0;
  for (int y = kImageHeight + kBarHeight; y < shot.height; ++y)
    for (int x = 1; x < shot.width / 2; ++x) ink += shot.pixel(x, y) == kInk;
  return ink > 50;
}

TEST_F(DownloadWindow, CancelInTheWindowLeavesNothingAndTheNextRunInstallsWithLinesOnStandardError) {
  if (!ts::exists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool is not installed (scripts/install-deps)";
  splashtest::XvfbServer xserver;
  ASSERT_TRUE(xserver.running());
  Display* display = XOpenDisplay(xserver.display().c_str());
  ASSERT_NE(display, nullptr);
  ts::RunResult cancelled;
  std::thread first([&] { cancelled = run(xserver.display(), dir / "first.err"); });

  Shot shot;
  bool seen = false;
  for (int i = 0; i < 200 && !seen; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    seen = grabViewableWindow(display, &shot) && showsStripWithFigures(shot);
  }
  if (seen) {
    ts::makeDirs(TESSARON_ARTIFACTS);
    EXPECT_TRUE(splashtest::writePng(std::string(TESSARON_ARTIFACTS) + "/download-progress.png", shot.width,
                                     shot.height, shot.rgba.data()));
    // The button's edge at its corners: 64 x 18, 4 from the right, 3 below the bar.
    const int left = shot.width - 4 - 64;
    const int top = kImageHeight + kBarHeight + 3;
    EXPECT_EQ(shot.pixel(left, top), kButtonEdge);
    EXPECT_EQ(shot.pixel(left + 63, top + 17), kButtonEdge);
    ts::RunOptions pointer;
    pointer.env = {"DISPLAY=" + xserver.display()};
    ts::RunResult click = ts::run({"xdotool", "mousemove", "--window", std::to_string(shot.window),
                                   std::to_string(left + 32), std::to_string(top + 9), "click", "1"},
                                  pointer);
    EXPECT_EQ(click.status, 0) << click.out;
  }
  first.join();
  XCloseDisplay(display);
  ASSERT_TRUE(seen) << "no window with the download's figures\n" << cancelled.out;

  EXPECT_EQ(cancelled.status, 3) << cancelled.out;
  EXPECT_EQ(ts::countOccurrences(cancelled.out, "cancelled by the user"), 1u) << cancelled.out;
  EXPECT_TRUE(has(cancelled.out, "[JREDownload] Download of the JRE archive cancelled by the user\n"))
      << cancelled.out;
  EXPECT_FALSE(has(cancelled.out, "Retrying")) << cancelled.out;
  // The window showed the figures: standard error did not repeat them.
  EXPECT_FALSE(has(ts::readFile(dir / "first.err"), " MB, ")) << ts::readFile(dir / "first.err");
  expectNoRuntimeLeft();

  // The next run, without a display, installs; its standard error carries the
  // figures once a second.
  ts::RunResult next = run("", dir / "next.err");
  ASSERT_EQ(next.status, 0) << next.out;
  EXPECT_TRUE(ts::exists(master() + "/Tessaron-TestJRE-6-complete/lib/padding.bin")) << next.out;
  const std::vector<std::string> lines = e2e::downloadFigureLines(ts::readFile(dir / "next.err"));
  EXPECT_GE(lines.size(), 2u) << ts::readFile(dir / "next.err");
  for (const std::string& line : lines) EXPECT_TRUE(has(line, " of 1.0 MB, ") && has(line, "/s")) << line;
  // They are for the user who waits, not for the log.
  int logs = 0;
  for (const std::string& name : ts::listDir(master() + "/logs")) {
    if (name.rfind("Wrapper-", 0) != 0) continue;
    ++logs;
    const std::string log = ts::readFile(master() + "/logs/" + name);
    EXPECT_FALSE(has(log, " of 1.0 MB, ")) << name << "\n" << log;
  }
  EXPECT_GE(logs, 1);
}

}  // namespace

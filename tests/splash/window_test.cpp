// The splash window as another X client sees it: size, image, outline and
// progress bar, read back pixel by pixel from a private Xvfb.
// gtest first: Xlib's None and Bool macros would break its templates.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "splash/bars.h"
#include "splash/splash.h"
#include "testsupport.h"
#include "xvfb.h"

using splash::Bitmap;
using splash::cancelRequested;
using splash::cleanup;
using splash::configureSplash;
using splash::getDisplay;
using splash::hideSplash;
using splash::init;
using splash::progress_lighblue_indefinite;
using splash::progress_lightblue;
using splash::setDownloadStatus;
using splash::setProgress;
using splash::setSplashBuffer;
using splash::showSplash;
using splash::track;

namespace {

const uint32_t kWhite = 0xFFFFFF;
const uint32_t kGrey = 0xD2D2D2;
const int kBarHeight = 18;

struct Shot {
  int width = 0;
  int height = 0;
  bool viewable = false;
  std::vector<uint32_t> pixels;
  uint32_t at(int x, int y) const { return pixels[y * width + x]; }
};

// A connection of its own, so the window is read the way any other client sees it.
class WindowReader {
 public:
  explicit WindowReader(const std::string& name) : dpy_(XOpenDisplay(name.c_str())) {}
  ~WindowReader() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  Display* display() const { return dpy_; }

  // The splash is the only top-level window on the private server.
  Window splashWindow() {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &children, &count);
    Window found = count == 1 ? children[0] : 0;
    if (children) XFree(children);
    return found;
  }

  Shot capture(Window window) {
    Shot shot;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(dpy_, window, &attributes)) return shot;
    shot.width = attributes.width;
    shot.height = attributes.height;
    shot.viewable = attributes.map_state == IsViewable;
    if (!shot.viewable) return shot;
    XImage* image = XGetImage(dpy_, window, 0, 0, shot.width, shot.height, AllPlanes, ZPixmap);
    if (!image) return shot;  // resized meanwhile: the caller tries again
    if (image->width != shot.width || image->height != shot.height) {
      XDestroyImage(image);
      return shot;
    }
    shot.pixels.resize((size_t)shot.width * shot.height);
    for (int y = 0; y < shot.height; y++)
      for (int x = 0; x < shot.width; x++) shot.pixels[y * shot.width + x] = XGetPixel(image, x, y) & 0xFFFFFF;
    XDestroyImage(image);
    return shot;
  }

 private:
  Display* dpy_;
};

// The test image: a colour pattern with a half-transparent black corner,
// which a 24-bit screen shows blended against white (alpha 128 over 0 is 126).
const int kImageWidth = 300, kImageHeight = 200;
uint32_t imagePixel(int x, int y) {
  if (x < 20 && y < 20) return 0x7E7E7E;
  return (uint32_t)(x % 256) << 16 | (uint32_t)y << 8 | (uint32_t)((x * 7 + y * 3) % 256);
}
std::string writeTestImage(const ts::TempDir& dir) {
  std::vector<unsigned char> rgba((size_t)kImageWidth * kImageHeight * 4);
  for (int y = 0; y < kImageHeight; y++)
    for (int x = 0; x < kImageWidth; x++) {
      unsigned char* p = &rgba[(y * kImageWidth + x) * 4];
      if (x < 20 && y < 20) {
        p[0] = p[1] = p[2] = 0;
        p[3] = 128;
        continue;
      }
      uint32_t c = imagePixel(x, y);
      p[0] = c >> 16, p[1] = (c >> 8) & 0xFF, p[2] = c & 0xFF, p[3] = 255;
    }
  std::string path = dir / "splash.png";
  EXPECT_TRUE(splashtest::writePng(path, kImageWidth, kImageHeight, rgba.data()));
  return path;
}

uint32_t bitmapPixel(const Bitmap& b, int x, int y) {
  const unsigned char* p = b.data + y * ((b.width * 3 + 3) / 4 * 4) + x * 3;
  return (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

// The bar strip (18 rows of width W) as tiles put left to right, each later
// tile over the earlier ones, cut at the window's edges.
using Strip = std::vector<uint32_t>;
void paint(Strip& strip, int width, const Bitmap& tile, int x0) {
  for (int y = 0; y < tile.height; y++)
    for (int tx = 0; tx < tile.width; tx++)
      if (x0 + tx >= 0 && x0 + tx < width) strip[y * width + x0 + tx] = bitmapPixel(tile, tx, y);
}
Strip determinateStrip(int width, int percent) {
  Strip strip((size_t)width * kBarHeight, kWhite);
  int end = percent == 100 ? width : width * percent / 100;
  for (int x = 0; x < end; x += 3) paint(strip, width, progress_lightblue, x);
  for (int x = end; x < width; x += 3) paint(strip, width, track, x);
  return strip;
}
Strip indefiniteStrip(int width, int phase) {
  Strip strip((size_t)width * kBarHeight, kWhite);
  for (int x = phase - 10; x < width; x += 10) paint(strip, width, progress_lighblue_indefinite, x);
  return strip;
}
Strip whiteStrip(int width) { return Strip((size_t)width * kBarHeight, kWhite); }

// What the whole window must show. outlineBottom is the outline's last row;
// strip is empty while the window has no bar rows.
struct Canvas {
  int margin;
  bool image;
  int imageWidth, imageHeight;
  int outlineBottom;
  Strip strip;
};

std::string mismatch(const Shot& shot, const Canvas& c) {
  const int w = c.imageWidth + 2 * c.margin, hi = c.imageHeight + 2 * c.margin;
  const int h = c.strip.empty() ? hi : hi + kBarHeight;
  if (!shot.viewable || shot.pixels.empty()) return "window not viewable";
  if (shot.width != w || shot.height != h)
    return "size " + std::to_string(shot.width) + "x" + std::to_string(shot.height) + ", want " +
           std::to_string(w) + "x" + std::to_string(h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint32_t want = kWhite;
      if (c.image && x >= c.margin && x < c.margin + c.imageWidth && y >= c.margin && y < c.margin + c.imageHeight)
        want = imagePixel(x - c.margin, y - c.margin);
      if (((y == 0 || y == c.outlineBottom) && x < w) || ((x == 0 || x == w - 1) && y <= c.outlineBottom))
        want = kGrey;
      if (y >= hi) want = c.strip[(y - hi) * w + x];
      if (shot.at(x, y) != want) {
        char text[120];
        snprintf(text, sizeof text, "pixel (%d, %d) is %06X, want %06X", x, y, shot.at(x, y), want);
        return text;
      }
    }
  return "";
}

// The refresh thread redraws every 30 ms: wait for the window to agree.
bool eventually(const std::function<bool()>& condition, int millis = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

class SplashWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new splashtest::XvfbServer(24);
    if (server->running()) setenv("DISPLAY", server->display().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  // Waits until the window shows the canvas; on timeout reports the last difference.
  void expectCanvas(WindowReader& reader, Window window, const Canvas& canvas, const char* step) {
    std::string last;
    bool ok = eventually([&] {
      last = mismatch(reader.capture(window), canvas);
      return last.empty();
    });
    EXPECT_TRUE(ok) << step << ": " << last;
  }

  // Waits for an indefinite band of the given width and returns its phase (0-9).
  int bandPhase(WindowReader& reader, Window window, Canvas canvas, int notPhase) {
    int found = -1;
    eventually([&] {
      Shot shot = reader.capture(window);
      for (int phase = 0; phase < 10; phase++) {
        if (phase == notPhase) continue;
        canvas.strip = indefiniteStrip(canvas.imageWidth + 2 * canvas.margin, phase);
        if (mismatch(shot, canvas).empty()) {
          found = phase;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  static splashtest::XvfbServer* server;
};
splashtest::XvfbServer* SplashWindow::server = nullptr;

TEST_F(SplashWindow, ShowsImageOutlineAndEveryKindOfBar) {
  ASSERT_TRUE(server->running()) << "Xvfb did not start";
  ts::TempDir dir;
  const std::string png = writeTestImage(dir);

  init();
  ASSERT_NE(getDisplay(), nullptr);
  WindowReader reader(server->display());
  ASSERT_NE(reader.display(), nullptr);
  Window window = reader.splashWindow();
  ASSERT_NE(window, 0u);

  // Created: unmapped, 100 x 100, typed as a splash for the window manager.
  Shot created = reader.capture(window);
  EXPECT_FALSE(created.viewable);
  EXPECT_EQ(created.width, 100);
  EXPECT_EQ(created.height, 100);
  Atom type = XInternAtom(reader.display(), "_NET_WM_WINDOW_TYPE", False);
  Atom actualType = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(reader.display(), window, type, 0, 1, False, XA_ATOM, &actualType, &format, &count,
                               &after, &data),
            Success);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(*reinterpret_cast<Atom*>(data), XInternAtom(reader.display(), "_NET_WM_WINDOW_TYPE_SPLASH", False));
  XFree(data);

  // No image: the area keeps the last known size (100 x 100) and stays white.
  setSplashBuffer(10);
  configureSplash((dir / "missing.png").c_str());
  showSplash();
  expectCanvas(reader, window, {10, false, 100, 100, 119, {}}, "missing image");

  // 300 x 200 with margin 10: a 320 x 220 window, the image at (10, 10).
  configureSplash(png.c_str());
  expectCanvas(reader, window, {10, true, kImageWidth, kImageHeight, 219, {}}, "configured");

  // Indefinite: the window grows by the strip, the outline now encloses it,
  // and the stripes move from one frame to the next.
  const Canvas bar = {10, true, kImageWidth, kImageHeight, 237, {}};
  setProgress(-1);
  int phase = bandPhase(reader, window, bar, -1);
  EXPECT_GE(phase, 0) << "no indefinite band on rows 220-237: " << mismatch(reader.capture(window), bar);
  EXPECT_GE(bandPhase(reader, window, bar, phase), 0) << "the band does not move";

  struct Case {
    int value;
    int shownAs;
  } cases[] = {{50, 50}, {100, 100}, {0, 0}, {150, 100}, {37, 37}, {-150, 0}};
  for (const Case& c : cases) {
    setProgress(c.value);
    Canvas canvas = bar;
    canvas.strip = determinateStrip(320, c.shownAs);
    expectCanvas(reader, window, canvas, ("progress " + std::to_string(c.value)).c_str());
  }

  // A few pixels straight from the bitmaps' colour tables at 50 %: fill up to
  // column 159, track from 160.
  setProgress(50);
  ASSERT_TRUE(eventually([&] {
    Shot s = reader.capture(window);
    return s.height == 238 && !s.pixels.empty() && s.at(160, 220) == 0xDADADA;
  }));
  Shot half = reader.capture(window);
  EXPECT_EQ(half.at(159, 220), 0xBECDF5u);
  EXPECT_EQ(half.at(159, 237), 0x0C3BB4u);
  EXPECT_EQ(half.at(160, 237), 0x737373u);
  EXPECT_EQ(half.at(0, 230), 0x557CE5u);

  // Back to hidden: the window keeps its height, the strip turns white and
  // the outline closes above it.
  setProgress(-1);
  setProgress(-100);
  expectCanvas(reader, window, {10, true, kImageWidth, kImageHeight, 219, whiteStrip(320)}, "bar hidden again");

  // Without a margin the outline lies on the image's outermost pixels, and
  // the bar covers the outline within the strip.
  setSplashBuffer(0);
  configureSplash(png.c_str());
  expectCanvas(reader, window, {0, true, kImageWidth, kImageHeight, 199, {}}, "no margin");
  setProgress(-1);
  EXPECT_GE(bandPhase(reader, window, {0, true, kImageWidth, kImageHeight, 217, {}}, -1), 0) << "no margin, band";

  // After cleanup the stripes stand still, and the splash still draws what it is told.
  cleanup();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Shot still = reader.capture(window);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(reader.capture(window).pixels, still.pixels);
  setProgress(30);
  Canvas afterCleanup = {0, true, kImageWidth, kImageHeight, 217, determinateStrip(300, 30)};
  expectCanvas(reader, window, afterCleanup, "after cleanup");

  hideSplash();
  EXPECT_TRUE(eventually([&] { return !reader.capture(window).viewable; }));
}

// A real pointer on the private server (xdotool, through XTEST).
bool pointer(const std::string& display, std::vector<std::string> actions) {
  actions.insert(actions.begin(), "xdotool");
  ts::RunOptions options;
  options.env = {"DISPLAY=" + display};
  return ts::run(actions, options).status == 0;
}

int countPixels(const Shot& shot, int left, int top, int right, int bottom, uint32_t colour) {
  int n = 0;
  for (int y = top; y < bottom; y++)
    for (int x = left; x < right; x++) n += shot.at(x, y) == colour;
  return n;
}

TEST_F(SplashWindow, DownloadStripShowsItsTextAndTakesOnlyARealClickOnCancel) {
  ASSERT_TRUE(server->running()) << "Xvfb did not start";
  if (!ts::exists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool is not installed (scripts/install-deps)";
  ts::TempDir dir;
  init();
  WindowReader reader(server->display());
  Window window = reader.splashWindow();
  ASSERT_NE(window, 0u);
  setSplashBuffer(10);
  configureSplash(writeTestImage(dir).c_str());
  showSplash();

  // Shown before any bar: the bar's rows come with it, then the strip's 24.
  setDownloadStatus("12.3 MB of 45.0 MB, 1.2 MB/s, 15 s left");
  const int top = 238;
  const uint32_t ink = 0x303030, face = 0xE8E8E8, sunk = 0xC0C0C0, edge = 0x8C8C8C;
  Shot shot;
  ASSERT_TRUE(eventually([&] {
    shot = reader.capture(window);
    return shot.height == top + 24 && !shot.pixels.empty() && shot.at(252, top + 3) == edge;
  })) << shot.width << "x" << shot.height;
  // The button: 64 x 18 at the right, its label inside; the text at the left;
  // the outline around the whole window.
  EXPECT_EQ(shot.at(315, top + 20), edge);
  EXPECT_EQ(shot.at(254, top + 5), face);
  EXPECT_GT(countPixels(shot, 253, top + 4, 315, top + 20, ink), 20);
  EXPECT_GT(countPixels(shot, 1, top, 240, top + 24, ink), 100);
  EXPECT_EQ(shot.at(0, top + 23), kGrey);
  EXPECT_EQ(shot.at(319, top + 12), kGrey);
  EXPECT_EQ(shot.at(100, top - 1), kWhite);  // the hidden bar's strip

  // Text that would run under the button is cut before it.
  // Text too wide for the room left of the button: whole figures are left
  // out from the right first, else it is cut; nothing is drawn under the button.
  // New figures reach the window with the next frame (redrawn here, so the
  // test does not lean on the refresh thread).
  struct Fit {
    std::string text;
    int inkFrom, blankFrom;  // columns: ink somewhere in [inkFrom, blankFrom), none from blankFrom to the button
  };
  const Fit fits[] = {
      {"12.3 MB of 45.0 MB, 1.2 MB/s, " + std::string(30, 'W') + " left", 150, 180},
      {std::string(200, 'W'), 200, 246},
  };
  for (const Fit& fit : fits) {
    setDownloadStatus(fit.text.c_str());
    EXPECT_TRUE(eventually([&] {
      splash::redraw();
      shot = reader.capture(window);
      return !shot.pixels.empty() && countPixels(shot, fit.inkFrom, top, fit.blankFrom, top + 24, ink) > 0 &&
             countPixels(shot, fit.blankFrom, top, 252, top + 24, ink) == 0;
    })) << fit.text;
  }

  // A press on Cancel that slides off before its release cancels nothing; a
  // press elsewhere released on it neither.
  const std::string id = std::to_string(window);
  ASSERT_TRUE(pointer(server->display(), {"mousemove", "--window", id, "284", "250", "mousedown", "1", "mousemove",
                                          "--window", id, "100", "100", "mouseup", "1"}));
  ASSERT_TRUE(pointer(server->display(), {"mousemove", "--window", id, "100", "250", "mousedown", "1", "mousemove",
                                          "--window", id, "284", "250", "mouseup", "1"}));
  // Events are handled in order: once a later press shows, the slides above
  // have been handled.
  ASSERT_TRUE(pointer(server->display(), {"mousemove", "--window", id, "284", "250", "mousedown", "1"}));
  EXPECT_TRUE(eventually([&] {
    splash::redraw();
    Shot s = reader.capture(window);
    return !s.pixels.empty() && s.at(254, top + 5) == sunk;
  })) << "the button does not show the press";
  EXPECT_FALSE(cancelRequested());
  ASSERT_TRUE(pointer(server->display(), {"mousemove", "--window", id, "100", "100", "mouseup", "1"}));
  ASSERT_TRUE(pointer(server->display(), {"mousemove", "--window", id, "284", "250", "click", "1"}));
  EXPECT_TRUE(eventually([] { return cancelRequested(); }));
  EXPECT_TRUE(eventually([&] {
    splash::redraw();
    Shot s = reader.capture(window);
    return !s.pixels.empty() && s.at(254, top + 5) == sunk;
  })) << "the button does not show that it was pressed";

  // Gone: the window is as high as the bar leaves it, and the click stays told.
  setDownloadStatus(nullptr);
  EXPECT_TRUE(eventually([&] { return reader.capture(window).height == top; }));
  EXPECT_TRUE(cancelRequested());
}

// An online install shows the splash three times; a press and its release
// sent together must still make a click, every time. Each round is a run of
// its own, since a click is kept for the rest of a run.
TEST(SplashCancel, EveryClickCountsAfterTheSplashWasShownThreeTimes) {
  if (!ts::exists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool is not installed (scripts/install-deps)";
  splashtest::XvfbServer server(24);
  ASSERT_TRUE(server.running()) << "Xvfb did not start";
  ts::TempDir dir;
  const std::string png = writeTestImage(dir);
  WindowReader reader(server.display());
  ASSERT_NE(reader.display(), nullptr);
  // A window that goes away while it is read is read again, not a reason to exit.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const int top = 238;
  for (int round = 0; round < 100; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    ts::RunResult demo;
    std::thread run([&] { demo = ts::run({"env", "DISPLAY=" + server.display(), SPLASH_DEMO, "--cancel", png}); });
    Window window = 0;
    const bool ready = eventually([&] {
      window = reader.splashWindow();
      Shot s = window ? reader.capture(window) : Shot{};
      return s.height == top + 24 && !s.pixels.empty() && s.at(252, top + 3) == 0x8C8C8C;
    }, 10000);
    if (ready) {
      EXPECT_TRUE(pointer(server.display(), {"mousemove", "--window", std::to_string(window), "284", "250",
                                             "mousedown", "1", "mouseup", "1"}));
    }
    run.join();
    ASSERT_TRUE(ready) << "no download strip\n" << demo.out;
    ASSERT_EQ(demo.status, 3) << demo.out;
    // The next round's window must be the only one.
    ASSERT_TRUE(eventually([&] { return reader.splashWindow() == 0; }));
  }
}

}  // namespace

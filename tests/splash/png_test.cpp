// PNG decoding for the splash, compared pixel by pixel with an independent
// decoder (Python's PIL) on the PngSuite images, plus the blend against white
// and broken files.
// gtest first: Xlib's None and Bool macros would break its templates.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "splash/splash.h"
#include "splash/xorg_image.h"
#include "testsupport.h"
#include "xvfb.h"

using splash::xorg_destroy_image;
using splash::xorg_initialize;
using splash::xorg_load_image_from_png;

namespace {

struct Rgba {
  int width = 0, height = 0;
  std::vector<unsigned char> bytes;  // red, green, blue, alpha per pixel
};

// Two PIL quirks are worked around by hand: it has no 16-bit grey-to-RGBA
// conversion that keeps the high byte (what an 8-bit decode of a 16-bit file
// must give), and it compares the transparent grey of a 1-, 2- or 4-bit image
// unscaled against the pixels it has already scaled to 8 bits.
const char* kReferenceScript = R"(
import os, sys
from PIL import Image
out = sys.argv[1]
for path in sys.argv[2:]:
    with open(path, 'rb') as f:
        bit_depth, colour_type = f.read(26)[24:26]
    im = Image.open(path)
    t = im.info.get('transparency')
    if im.mode in ('I', 'I;16', 'I;16B'):
        px = bytearray()
        for v in im.getdata():
            g = v >> 8
            px += bytes((g, g, g, 0 if v == t else 255))
    elif colour_type == 0 and bit_depth < 8 and t is not None:
        t8 = t * 255 // ((1 << bit_depth) - 1)
        px = bytearray()
        for g in im.convert('L').getdata():
            px += bytes((g, g, g, 0 if g == t8 else 255))
    else:
        px = im.convert('RGBA').tobytes()
    with open(os.path.join(out, os.path.basename(path) + '.rgba'), 'wb') as f:
        f.write(b'%d %d\n' % im.size + bytes(px))
)";

std::string pythonWithPil() {
  for (const char* python : {"/usr/bin/python3", "python3"})
    if (ts::run({python, "-c", "import PIL"}).status == 0) return python;
  return "";
}

Rgba readReference(const std::string& path) {
  Rgba r;
  std::string data = ts::readFile(path);
  size_t eol = data.find('\n');
  if (eol == std::string::npos || sscanf(data.c_str(), "%d %d", &r.width, &r.height) != 2) return r;
  r.bytes.assign(data.begin() + eol + 1, data.end());
  return r;
}

struct Pixel {
  unsigned a, r, g, b;
};
// XGetPixel keeps only the image's depth: below 32 there is no alpha to read,
// and the server would ignore it anyway. Alpha then reads as 255.
Pixel pixelOf(XImage* image, int x, int y) {
  unsigned long v = XGetPixel(image, x, y);
  unsigned a = image->depth >= 32 ? (unsigned)(v >> 24) & 0xFF : 255;
  return {a, (unsigned)(v >> 16) & 0xFF, (unsigned)(v >> 8) & 0xFF, (unsigned)v & 0xFF};
}

// Independent of the code under test: alpha as a float, the white share in double.
unsigned blendOverWhite(unsigned c, unsigned alpha) {
  float a = alpha / 255.0f;
  return (unsigned)(double(float(c * a)) + (1.0 - double(a)) * 255.0);
}

class SplashPng : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new splashtest::XvfbServer(24);
    if (!server->running()) return;
    setenv("DISPLAY", server->display().c_str(), 1);
    display = XOpenDisplay(server->display().c_str());
  }
  static void TearDownTestSuite() {
    if (display) XCloseDisplay(display);
    display = nullptr;
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server->running()) << "Xvfb did not start";
    ASSERT_NE(display, nullptr);
  }

  // Points the decoder at the screen's own visual (24 bits here) or at the
  // server's 32-bit TrueColor visual. False when the server has none.
  static bool useDepth(int depth) {
    XVisualInfo info;
    int screen = DefaultScreen(display);
    if (!XMatchVisualInfo(display, screen, depth, TrueColor, &info)) return false;
    return xorg_initialize(display, RootWindow(display, screen), depth, info.visual);
  }

  static splashtest::XvfbServer* server;
  static Display* display;
};
splashtest::XvfbServer* SplashPng::server = nullptr;
Display* SplashPng::display = nullptr;

// Every colour type and bit depth of the suite, plain and interlaced, on a
// 24-bit visual (blended against white) and a 32-bit one (alpha kept).
TEST_F(SplashPng, DecodesEveryPngSuiteImageLikeAnIndependentDecoder) {
  const std::string python = pythonWithPil();
  if (python.empty()) GTEST_SKIP() << "python3 with PIL not available";
  std::vector<std::string> files;
  for (const std::string& folder : {std::string(PNGSUITE_DIR), std::string(PNGSUITE_DIR) + "/interlaced"})
    for (const std::string& name : ts::listDir(folder))
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) files.push_back(folder + "/" + name);
  ASSERT_GE(files.size(), 60u) << "PngSuite images missing under " << PNGSUITE_DIR;

  ts::TempDir dir;
  std::vector<std::string> argv = {python, "-c", kReferenceScript, dir.path()};
  argv.insert(argv.end(), files.begin(), files.end());
  ts::RunResult ref = ts::run(argv);
  ASSERT_EQ(ref.status, 0) << ref.out;

  for (int depth : {24, 32}) {
    ASSERT_TRUE(useDepth(depth)) << "no TrueColor visual of depth " << depth;
    for (const std::string& file : files) {
      SCOPED_TRACE(file + " at depth " + std::to_string(depth));
      std::string base = file.substr(file.rfind('/') + 1);
      Rgba want = readReference(dir / (base + ".rgba"));
      ASSERT_GT(want.width, 0);
      unsigned width = 0, height = 0;
      XImage* image = xorg_load_image_from_png(file.c_str(), &width, &height);
      ASSERT_NE(image, nullptr);
      ASSERT_EQ((int)width, want.width);
      ASSERT_EQ((int)height, want.height);
      int wrong = 0;
      std::string first;
      for (int y = 0; y < want.height; y++)
        for (int x = 0; x < want.width; x++) {
          const unsigned char* w = &want.bytes[(y * want.width + x) * 4];
          Pixel expected = {w[3], w[0], w[1], w[2]};
          if (depth < 32)
            expected = {255, blendOverWhite(w[0], w[3]), blendOverWhite(w[1], w[3]), blendOverWhite(w[2], w[3])};
          Pixel got = pixelOf(image, x, y);
          if (got.a != expected.a || got.r != expected.r || got.g != expected.g || got.b != expected.b) {
            if (wrong++ == 0) {
              char text[160];
              snprintf(text, sizeof text, "(%d,%d) got %02X%02X%02X%02X want %02X%02X%02X%02X", x, y, got.a, got.r,
                       got.g, got.b, expected.a, expected.r, expected.g, expected.b);
              first = text;
            }
          }
        }
      EXPECT_EQ(wrong, 0) << "first: " << first;
      xorg_destroy_image(image);
    }
  }
}

// The blend figures: alpha 128 over 0 gives 126, 254 over 255 gives 254,
// 1 over 0 gives 253, 255 keeps the colour, 0 gives white; a 32-bit visual
// keeps every pixel as it is.
TEST_F(SplashPng, BlendsAgainstWhiteOnlyWithoutAlphaChannel) {
  const unsigned char pixels[] = {0, 0, 0, 128, 255, 255, 255, 254, 0, 0, 0, 1, 10, 20, 30, 255, 10, 20, 30, 0};
  ts::TempDir dir;
  const std::string path = dir / "edges.png";
  ASSERT_TRUE(splashtest::writePng(path, 5, 1, pixels));
  struct {
    int depth;
    unsigned expected[5][4];  // alpha, red, green, blue
  } cases[] = {
      {24, {{255, 126, 126, 126}, {255, 254, 254, 254}, {255, 253, 253, 253}, {255, 10, 20, 30}, {255, 255, 255, 255}}},
      {32, {{128, 0, 0, 0}, {254, 255, 255, 255}, {1, 0, 0, 0}, {255, 10, 20, 30}, {0, 10, 20, 30}}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(useDepth(c.depth));
    unsigned width = 0, height = 0;
    XImage* image = xorg_load_image_from_png(path.c_str(), &width, &height);
    ASSERT_NE(image, nullptr);
    for (int x = 0; x < 5; x++) {
      Pixel got = pixelOf(image, x, 0);
      EXPECT_EQ(got.a, c.expected[x][0]) << "depth " << c.depth << " pixel " << x;
      EXPECT_EQ(got.r, c.expected[x][1]) << "depth " << c.depth << " pixel " << x;
      EXPECT_EQ(got.g, c.expected[x][2]) << "depth " << c.depth << " pixel " << x;
      EXPECT_EQ(got.b, c.expected[x][3]) << "depth " << c.depth << " pixel " << x;
    }
    xorg_destroy_image(image);
  }
}

TEST_F(SplashPng, ReportsTheColourTypeItFound) {
  ASSERT_TRUE(useDepth(24));
  for (auto [file, line] : {std::pair<const char*, const char*>{"basn2c08.png", "[HttpDownloader] RGB Image found\n"},
                            {"basn6a08.png", "[HttpDownloader] RGB - ALPHA Image found\n"}}) {
    unsigned width = 0, height = 0;
    testing::internal::CaptureStdout();
    XImage* image = xorg_load_image_from_png((std::string(PNGSUITE_DIR) + "/" + file).c_str(), &width, &height);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(line), std::string::npos) << out;
    ASSERT_NE(image, nullptr);
    xorg_destroy_image(image);
  }
}

// Missing, truncated, bit-flipped, foreign and oversized files: no image, one
// message, and the size is only taken from a header that was read.
TEST_F(SplashPng, RefusesBrokenFiles) {
  ASSERT_TRUE(useDepth(24));
  ts::TempDir dir;
  const std::string good = ts::readFile(std::string(PNGSUITE_DIR) + "/basn6a08.png");
  ASSERT_GT(good.size(), 100u);
  std::string flipped = good;
  size_t idat = flipped.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  flipped[idat + 20] ^= 0x5A;
  std::vector<unsigned char> wide(8193 * 4, 255);
  ASSERT_TRUE(splashtest::writePng(dir / "wide.png", 8193, 1, wide.data()));
  ts::writeFile(dir / "truncated.png", good.substr(0, 60));
  ts::writeFile(dir / "flipped.png", flipped);
  ts::writeFile(dir / "foreign.png", "GIF89a not a png at all, just some bytes to read");

  struct {
    const char* name;
    const char* message;
    unsigned width, height;  // what the size variables hold afterwards
  } cases[] = {
      {"missing.png", "[HttpDownloader] Unable to open file for reading: ", 100, 100},
      {"truncated.png", "[HttpDownloader] Failed to load PNG: ", 32, 32},
      {"flipped.png", "[HttpDownloader] Failed to load PNG: ", 32, 32},
      {"foreign.png", "[HttpDownloader] Failed to load PNG: ", 100, 100},
      {"wide.png", "[HttpDownloader] Failed to load PNG: ", 100, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    unsigned width = 100, height = 100;
    testing::internal::CaptureStdout();
    XImage* image = xorg_load_image_from_png(path.c_str(), &width, &height);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(image, nullptr);
    xorg_destroy_image(image);
    EXPECT_NE(out.find(std::string(c.message) + path + "\n"), std::string::npos) << out;
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }
}

}  // namespace

/*
 * Builds client-side images in the display's visual and decodes the splash PNG into one.
 * xorg_initialize records the display, visual and depth in the shared xorg record, which image
 * creation and decoding then read. Decoding runs in three steps: libpng is asked for 8-bit RGBA
 * rows, each row is stored as 0xAARRGGBB pixels, and the colour is blended against white when the
 * depth is below 32. A libpng error longjmps back to decodePng's setjmp, and
 * xorg_load_image_from_png releases whatever the decode had acquired.
 */
#include "splash/xorg_image.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <png.h>

#include "format/splash.h"
#include "splash/xlib_loader.h"
#include "util/holders.h"

using util::UniqueFile;

namespace splash {

// A namespace-scope object, zero-initialised, so display stays nullptr until xorg_initialize;
// xorg_create_image refuses images until then.
XorgContext xorg;

static const png_uint_32 kMaxPngSide = format::kLargestSplashSide;

bool xorg_initialize(Display* display, Window window, int depth, Visual* visual) {
  const XlibApi* x = loadXlib();
  if (!x) return false;
  xorg.display = display;
  xorg.window = window;
  xorg.visual = visual;
  xorg.depth = depth;
  return true;
}

static bool visualTakesArgbPixels(const Visual* visual) {
  return visual && visual->c_class == TrueColor && visual->red_mask == 0xFF0000 &&
         visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF;
}

XImage* xorg_create_image(unsigned width, unsigned height) {
  const XlibApi* x = loadXlib();
  if (!x || !xorg.display || !visualTakesArgbPixels(xorg.visual)) return nullptr;
  // Passing nullptr data makes Xlib compute bytes_per_line only; the pixel block is allocated
  // below. XDestroyImage and XPutPixel are Xlib macros that call through the image's own function
  // pointers, so they need no entry in the loaded table.
  XImage* image = x->XCreateImage(xorg.display, xorg.visual, xorg.depth, ZPixmap, 0, nullptr,
                                  width, height, 32, 0);
  if (!image) return nullptr;
  if (image->bits_per_pixel != 32) {
    XDestroyImage(image);
    return nullptr;
  }
  // The size is computed in size_t, so height times bytes_per_line is not limited to int.
  image->data = static_cast<char*>(malloc((size_t)image->height * image->bytes_per_line));
  if (!image->data) {
    XDestroyImage(image);
    return nullptr;
  }
  return image;
}

void xorg_destroy_image(XImage* image) {
  if (image) XDestroyImage(image);  // frees the pixel block as well
}

// Computes colour * a + (1 - a) * 255, and the cast truncates. Alpha 255 keeps the colour, and
// alpha 0 gives 255. A sum that lands just under a whole number drops by one.
unsigned char xorg_blend_with_white(unsigned char colour, unsigned char alpha) {
  float a = alpha / 255.0f;
  float own = colour * a;
  double sum = (double)own + (1.0 - (double)a) * 255.0;
  return (unsigned char)(int)sum;
}

// Everything a decode owns lives here, outside the frame that calls setjmp,
// so a libpng error (a longjmp) never leaves a value indeterminate and no
// C++ destructor is skipped.
struct PngDecode {
  FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_bytep pixels = nullptr;  // one row, or the whole image when interlaced
  XImage* image = nullptr;
};

static void storeRow(XImage* image, int y, const png_byte* row, png_uint_32 width, bool keepAlpha) {
  for (png_uint_32 x = 0; x < width; x++) {
    const png_byte* p = row + x * 4;
    unsigned char r = p[0], g = p[1], b = p[2], a = p[3];
    if (!keepAlpha) {
      r = xorg_blend_with_white(r, a);
      g = xorg_blend_with_white(g, a);
      b = xorg_blend_with_white(b, a);
    }
    // Alpha always goes into bits 24-31, including when the colours have been blended.
    unsigned long pixel = (unsigned long)a << 24 | (unsigned long)r << 16 | (unsigned long)g << 8 | b;
    XPutPixel(image, (int)x, y, pixel);
  }
}

enum class DecodeResult { Ok, BadPng, NoImage };

// Asks libpng for 8-bit RGBA rows whatever the file holds; returns the number
// of interlace passes. Errors longjmp to the caller's setjmp.
static int requestRgba(PngDecode* d, int bitDepth, int colourType) {
  const bool hasTrns = png_get_valid(d->png, d->info, PNG_INFO_tRNS) != 0;
  switch (colourType) {
    case PNG_COLOR_TYPE_PALETTE:
      png_set_palette_to_rgb(d->png);
      if (bitDepth < 8) png_set_packing(d->png);
      break;
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      if (bitDepth < 8) png_set_expand_gray_1_2_4_to_8(d->png);
      png_set_gray_to_rgb(d->png);
      break;
    case PNG_COLOR_TYPE_RGB:
      printf("[HttpDownloader] RGB Image found\n");
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      printf("[HttpDownloader] RGB - ALPHA Image found\n");
      break;
  }
  // Types without an alpha channel and without tRNS get an opaque 0xFF filler after blue. With
  // tRNS, tRNS_to_alpha supplies the alpha instead.
  if (!(colourType & PNG_COLOR_MASK_ALPHA) && !hasTrns) png_set_filler(d->png, 0xFF, PNG_FILLER_AFTER);
  if (bitDepth == 16) png_set_strip_16(d->png);
  if (hasTrns) png_set_tRNS_to_alpha(d->png);
  // Interlaced files arrive in several passes over the whole image; libpng
  // merges them when every row of every pass lands in the same full image.
  const int passes = png_set_interlace_handling(d->png);
  png_read_update_info(d->png, d->info);
  return passes;
}

// Reads every row into d->image. Errors longjmp to the caller's setjmp.
static void readRows(PngDecode* d, png_uint_32 w, png_uint_32 h, size_t rowBytes, int passes) {
  // An interlaced file revisits rows on each pass, so it needs the whole image: a 100 x 50 image
  // with 7 passes takes 20000 bytes, against 400 for one row.
  const size_t bufferRows = passes > 1 ? h : 1;
  d->pixels = static_cast<png_bytep>(malloc(rowBytes * bufferRows));
  if (!d->pixels) png_error(d->png, "out of memory");

  // Depth 32 or more keeps the alpha; lower depths blend with white in storeRow.
  const bool keepAlpha = xorg.depth >= 32;
  if (passes > 1) {
    for (int pass = 0; pass < passes; pass++)
      for (png_uint_32 y = 0; y < h; y++) png_read_row(d->png, d->pixels + y * rowBytes, nullptr);
    for (png_uint_32 y = 0; y < h; y++) storeRow(d->image, (int)y, d->pixels + y * rowBytes, w, keepAlpha);
  } else {
    for (png_uint_32 y = 0; y < h; y++) {
      png_read_row(d->png, d->pixels, nullptr);
      storeRow(d->image, (int)y, d->pixels, w, keepAlpha);
    }
  }
}

// The caller releases what d holds, whatever the result.
static DecodeResult decodePng(PngDecode* d, const char* path, unsigned* width, unsigned* height) {
  // Any libpng error below, including those inside requestRgba and readRows, lands here as BadPng.
  // d's members live outside this frame, so the caller can still release them.
  if (setjmp(png_jmpbuf(d->png))) return DecodeResult::BadPng;

  png_set_user_limits(d->png, kMaxPngSide, kMaxPngSide);
  png_init_io(d->png, d->file);
  png_read_info(d->png, d->info);
  png_uint_32 w = 0, h = 0;
  int bitDepth = 0, colourType = 0;
  png_get_IHDR(d->png, d->info, &w, &h, &bitDepth, &colourType, nullptr, nullptr, nullptr);
  *width = w;
  *height = h;

  const int passes = requestRgba(d, bitDepth, colourType);
  const size_t rowBytes = png_get_rowbytes(d->png, d->info);
  // storeRow reads 4 bytes per pixel; any other decoded row size is turned into a libpng error
  // instead.
  if (rowBytes != (size_t)w * 4) png_error(d->png, "unexpected decoded row size");

  d->image = xorg_create_image(w, h);
  if (!d->image) {
    printf("[HttpDownloader] Failed to create XImage for PNG: %s\n", path);
    // This case prints its own message; the caller prints only for BadPng.
    return DecodeResult::NoImage;
  }
  readRows(d, w, h, rowBytes, passes);
  return DecodeResult::Ok;
}

XImage* xorg_load_image_from_png(const char* path, unsigned* width, unsigned* height) {
  UniqueFile file(fopen(path, "rb"));
  if (!file) {
    printf("[HttpDownloader] Unable to open file for reading: %s\n", path);
    return nullptr;
  }
  PngDecode d;
  d.file = file.get();
  d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!d.png) {
    printf("[HttpDownloader] Failed to create PNG read struct: %s\n", path);
    return nullptr;
  }
  d.info = png_create_info_struct(d.png);
  if (!d.info) {
    printf("[HttpDownloader] Failed to create PNG info struct: %s\n", path);
    png_destroy_read_struct(&d.png, nullptr, nullptr);
    return nullptr;
  }
  const DecodeResult result = decodePng(&d, path, width, height);
  // Runs for every result. The image is freed below only when the result is not Ok, and the file
  // closes when the UniqueFile leaves scope, after libpng is destroyed.
  png_destroy_read_struct(&d.png, &d.info, nullptr);
  free(d.pixels);
  if (result == DecodeResult::BadPng) printf("[HttpDownloader] Failed to load PNG: %s\n", path);
  fflush(stdout);
  if (result != DecodeResult::Ok) {
    xorg_destroy_image(d.image);
    return nullptr;
  }
  return d.image;
}

}  // namespace splash

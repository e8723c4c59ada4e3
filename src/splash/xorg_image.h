// Drawable images for the splash: creation in the display's visual and
// decoding of the splash PNG into one.
#pragma once

#include <X11/Xlib.h>

namespace splash {

// What image creation needs to know about the display; filled once by
// xorg_initialize and read by every function below.
struct XorgContext {
  Display* display;
  Window window;
  Visual* visual;
  int depth;
};
extern XorgContext xorg;

// Fills the xorg record. False when Xlib is not available.
bool xorg_initialize(Display* display, Window window, int depth, Visual* visual);

// A Z-pixmap image of width x height in the xorg visual and depth, scanline pad
// 32, with a heap block of height x bytes-per-line. Pixels are written as
// 0xAARRGGBB, so only TrueColor visuals with red, green and blue in bits
// 16-23, 8-15 and 0-7 and 32 bits per pixel are accepted; nullptr otherwise
// or when memory runs out.
XImage* xorg_create_image(unsigned width, unsigned height);
// Releases the image and its pixel block; nullptr is ignored.
void xorg_destroy_image(XImage* image);

// Decodes any PNG colour type to 8-bit red, green, blue and alpha. On a depth
// of 32 or more the pixels keep their alpha; below that each colour is blended
// against white. Width and height are stored as soon as the header is read
// (so a later decoding error leaves them set) and not touched when the file
// cannot be opened. Images wider or taller than 8192 pixels are refused.
// Returns nullptr, after printing why, on any failure.
XImage* xorg_load_image_from_png(const char* path, unsigned* width, unsigned* height);

// The blend against white used on displays without alpha: alpha 255 keeps the
// colour, alpha 0 gives 255, alpha 128 over 0 gives 126.
unsigned char xorg_blend_with_white(unsigned char colour, unsigned char alpha);

}  // namespace splash

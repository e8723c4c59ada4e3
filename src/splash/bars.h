// The three progress-bar bitmaps compiled into the program, and their
// conversion into drawable images.
#pragma once

#include <X11/Xlib.h>

namespace splash {

// Rows from the top; each row holds width pixels of blue, green, red bytes and
// is padded with zero bytes to a multiple of 4.
struct Bitmap {
  int width;
  int height;
  const unsigned char* data;
};

extern const Bitmap track;                         // 4 x 18, unfilled part of the bar
extern const Bitmap progress_lightblue;            // 4 x 18, filled part
extern const Bitmap progress_lighblue_indefinite;  // 10 x 18, indefinite tile

// Writes pixel (x, y) of the bitmap into the image as 0xFF000000 | red << 16 |
// green << 8 | blue. The image must be at least as large as the bitmap.
void copyImageData(XImage* image, const Bitmap& bitmap);

}  // namespace splash

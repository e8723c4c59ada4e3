// The strip under the bar while a download runs: a line of figures at the
// left and a Cancel button at the right. Its layout is plain arithmetic;
// drawing happens inside the splash's frame, under its drawing lock.
#pragma once

#include <X11/Xlib.h>

#include "splash/xlib_loader.h"

namespace splash {

constexpr int kStripHeight = 24;
constexpr int kStripTextBytes = 128;  // the text kept, its terminator included

struct Rect {
  int x;
  int y;
  int width;
  int height;
};

// The Cancel button of a strip whose top row is top, in a canvas width pixels
// wide: 64 x 18 pixels, 4 from the right edge and 3 below the strip's top;
// on a canvas too narrow for that it starts at column 0 and is cut by the edge.
Rect cancelButtonOf(int width, int top);
// Whether the pixel (x, y) is one of the rectangle's.
bool contains(const Rect& rect, int x, int y);

// What the strip shows and what it draws with; one per process, read and
// written under the drawing lock.
struct StatusStrip {
  bool shown = false;
  char text[kStripTextBytes] = "";
  bool armed = false;     // button 1 went down on Cancel and is still down
  bool prepared = false;  // font and colours looked up (once per run)
  XFontStruct* font = nullptr;  // nullptr: the strip shows the button alone
  unsigned long ink = 0;
  unsigned long face = 0;
  unsigned long pressedFace = 0;
  unsigned long edge = 0;
};

// Loads the core font "fixed" and allocates the strip's colours, the first
// time only. Without the text functions, or without the font, the strip has
// no text. Under the drawing lock.
void prepareStrip(const XlibApi* x, Display* display, Colormap colormap, GC gc, StatusStrip* strip);

// Draws the strip's text (in the room left of the button: trailing figures
// after ", " are left out first, then characters) and its button,
// sunk while pressed, into target from row top. Under the drawing lock.
void drawStrip(const XlibApi* x, Display* display, Drawable target, GC gc, int width, int top,
               const StatusStrip& strip, bool pressed);

}  // namespace splash

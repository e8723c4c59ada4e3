/*
 * Lays out and draws the download strip: figures at the left and a Cancel button at the right.
 * prepareStrip runs once per run and stores the colours and font in the StatusStrip. drawStrip
 * reads them on every frame. cancelButtonOf gives the button's rectangle both to drawing and,
 * through contains, to hit testing, so a click is judged against exactly the pixels drawn.
 */
#include "splash/status_strip.h"

#include <cstring>

#include "splash/xcall.h"

namespace splash {

namespace {

constexpr int kButtonWidth = 64;
constexpr int kButtonHeight = 18;
constexpr int kEdgeGap = 4;
constexpr int kTextLeft = 6;
constexpr char kCancelLabel[] = "Cancel";

// Both a colour name that fails to parse and a colour that fails to allocate give pixel 0. After
// the connection is lost, xcall returns {} and so also yields 0.
unsigned long allocatedPixel(const XlibApi* x, Display* display, Colormap colormap, const char* colourName) {
  XColor colour{};
  if (!xcall(x->XParseColor, display, colormap, colourName, &colour) ||
      !xcall(x->XAllocColor, display, colormap, &colour))
    return 0;
  return colour.pixel;
}

// How much of text fits in room pixels: whole figures are left out from the
// right ("..., 15 s left") before one is cut, and nothing is drawn under the
// button.
int fittingLength(const XlibApi* x, XFontStruct* font, const char* text, int room) {
  // For "a, b, c" where only "a, b" fits, the scan from the right returns 4. If no ", " prefix
  // fits, characters are dropped one by one, and the result may be 0.
  int length = static_cast<int>(strlen(text));
  if (x->XTextWidth(font, text, length) <= room) return length;
  for (int cut = length - 1; cut > 0; --cut)
    if (text[cut] == ',' && text[cut + 1] == ' ' && x->XTextWidth(font, text, cut) <= room) return cut;
  while (length > 0 && x->XTextWidth(font, text, length) > room) --length;
  return length;
}

// The baseline that centres a line of the font in a band of height rows from top.
int baselineIn(XFontStruct* font, int top, int height) {
  // With ascent 11 and descent 2, a 24-row band starting at row 0 gets baseline 0 + (24 + 9) / 2 =
  // 16.
  return top + (height + font->ascent - font->descent) / 2;
}

}  // namespace

Rect cancelButtonOf(int width, int top) {
  // A canvas 300 wide puts the button at column 232, 3 rows below top. A canvas 50 wide gives -18,
  // which is clamped to 0.
  int left = width - kEdgeGap - kButtonWidth;
  return Rect{left < 0 ? 0 : left, top + (kStripHeight - kButtonHeight) / 2, kButtonWidth, kButtonHeight};
}

bool contains(const Rect& rect, int x, int y) {
  // Half-open on both axes: x == rect.x + width is outside the rectangle.
  return x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
}

void prepareStrip(const XlibApi* x, Display* display, Colormap colormap, GC gc, StatusStrip* strip) {
  // The flag is set before the lookups, so a failed font or colour is never retried; those values
  // stay 0 or nullptr.
  if (strip->prepared) return;
  strip->prepared = true;
  strip->ink = allocatedPixel(x, display, colormap, "#303030");
  strip->face = allocatedPixel(x, display, colormap, "#E8E8E8");
  strip->pressedFace = allocatedPixel(x, display, colormap, "#C0C0C0");
  strip->edge = allocatedPixel(x, display, colormap, "#8C8C8C");
  // The loader nulls all four text functions together, so testing this one suffices; the font then
  // stays nullptr and only the button is drawn.
  if (!x->XLoadQueryFont) return;
  // A core font every X server has built in: no font files are needed.
  strip->font = xcall(x->XLoadQueryFont, display, "fixed");
  // The font is set on the shared GC, which keeps it for every later string.
  if (strip->font) xcall(x->XSetFont, display, gc, strip->font->fid);
}

void drawStrip(const XlibApi* x, Display* display, Drawable target, GC gc, int width, int top,
               const StatusStrip& strip, bool pressed) {
  const Rect button = cancelButtonOf(width, top);
  xcall(x->XSetForeground, display, gc, pressed ? strip.pressedFace : strip.face);
  xcall(x->XFillRectangle, display, target, gc, button.x, button.y, button.width, button.height);
  xcall(x->XSetForeground, display, gc, strip.edge);
  // XDrawRectangle covers width + 1 by height + 1 pixels, so subtracting 1 keeps the outline on
  // the 64 x 18 filled area.
  xcall(x->XDrawRectangle, display, target, gc, button.x, button.y, button.width - 1, button.height - 1);
  if (!strip.font) return;

  xcall(x->XSetForeground, display, gc, strip.ink);
  const int labelLength = static_cast<int>(sizeof kCancelLabel - 1);
  const int labelWidth = x->XTextWidth(strip.font, kCancelLabel, labelLength);
  // While pressed, both the label and its baseline move one pixel right and down, which draws the
  // button sunk.
  const int shift = pressed ? 1 : 0;
  xcall(x->XDrawString, display, target, gc, button.x + (button.width - labelWidth) / 2 + shift,
        baselineIn(strip.font, button.y, button.height) + shift, kCancelLabel, labelLength);
  // kTextLeft is left both before the text and before the button: at width 300 the text gets 232 -
  // 12 = 220 pixels.
  const int length = fittingLength(x, strip.font, strip.text, button.x - 2 * kTextLeft);
  if (length > 0)
    xcall(x->XDrawString, display, target, gc, kTextLeft, baselineIn(strip.font, top, kStripHeight), strip.text,
          length);
}

}  // namespace splash

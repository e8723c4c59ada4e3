// What an installer shows on a private Xvfb, read back as another X client
// would see it. Include after e2e_support.h: Xlib's Status macro would
// otherwise rename util::Status.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

namespace e2e {

struct Shot {
  Window window = 0;
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;
  unsigned long pixel(int x, int y) const {
    const unsigned char* p = &rgba[4 * (static_cast<size_t>(y) * width + x)];
    return (static_cast<unsigned long>(p[0]) << 16) | (p[1] << 8) | p[2];
  }
};

// Xlib's default handler exits the process on any error, such as a window
// that goes away between the listing and the reading; this one lets the call
// fail instead, so the test reports it.
inline int ignoreXError(Display*, XErrorEvent*) { return 0; }

// The first viewable top-level window on the display, read back whole.
inline bool grabViewableWindow(Display* display, Shot* shot) {
  XSetErrorHandler(ignoreXError);
  Window root = DefaultRootWindow(display), parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return false;
  bool found = false;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(display, children[i], &attrs) || attrs.map_state != IsViewable) continue;
    XImage* image = XGetImage(display, children[i], 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
    if (!image) continue;
    shot->window = children[i];
    shot->width = attrs.width;
    shot->height = attrs.height;
    shot->rgba.resize(static_cast<size_t>(attrs.width) * attrs.height * 4);
    for (int y = 0; y < attrs.height; ++y)
      for (int x = 0; x < attrs.width; ++x) {
        unsigned long p = XGetPixel(image, x, y);
        unsigned char* out = &shot->rgba[4 * (static_cast<size_t>(y) * attrs.width + x)];
        out[0] = (p >> 16) & 0xFF;
        out[1] = (p >> 8) & 0xFF;
        out[2] = p & 0xFF;
        out[3] = 0xFF;
      }
    XDestroyImage(image);
    found = true;
  }
  if (children) XFree(children);
  return found;
}

}  // namespace e2e

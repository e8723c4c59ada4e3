// The whole screen of a private X server saved as a PNG, for the tests that keep what a
// user saw (dialogs, the progress window) under the build folder.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>
#include <vector>

#include "xvfb.h"

namespace javatest {

// The screen of display as RGBA, written as a PNG at path.
inline bool saveScreen(const std::string& display, const std::string& path) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return false;
  Window root = DefaultRootWindow(dpy);
  XWindowAttributes attrs;
  bool ok = false;
  if (XGetWindowAttributes(dpy, root, &attrs)) {
    if (XImage* image = XGetImage(dpy, root, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap)) {
      std::vector<unsigned char> rgba(static_cast<size_t>(attrs.width) * attrs.height * 4, 0xFF);
      for (int y = 0; y < attrs.height; ++y)
        for (int x = 0; x < attrs.width; ++x) {
          unsigned long p = XGetPixel(image, x, y);
          unsigned char* out = &rgba[4 * (static_cast<size_t>(y) * attrs.width + x)];
          out[0] = (p >> 16) & 0xFF;
          out[1] = (p >> 8) & 0xFF;
          out[2] = p & 0xFF;
        }
      XDestroyImage(image);
      ok = splashtest::writePng(path, attrs.width, attrs.height, rgba.data());
    }
  }
  XCloseDisplay(dpy);
  return ok;
}

}  // namespace javatest

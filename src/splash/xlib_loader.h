// Xlib opened at run time: the launcher must start on machines without X11
// libraries, so nothing links against libX11. <X11/Xlib.h> is included for
// its types and prototypes only; every call goes through the table below.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace splash {

#define TESSARON_XLIB_FUNCTIONS(F) \
  F(XInitThreads)                  \
  F(XOpenDisplay)                  \
  F(XCloseDisplay)                 \
  F(XDefaultScreen)                \
  F(XDefaultVisual)                \
  F(XDefaultDepth)                 \
  F(XDefaultColormap)              \
  F(XWhitePixel)                   \
  F(XRootWindow)                   \
  F(XCreateSimpleWindow)           \
  F(XDestroyWindow)                \
  F(XSelectInput)                  \
  F(XInternAtom)                   \
  F(XChangeProperty)               \
  F(XCreateGC)                     \
  F(XFreeGC)                       \
  F(XSetGraphicsExposures)         \
  F(XCreatePixmap)                 \
  F(XFreePixmap)                   \
  F(XCreateImage)                  \
  F(XParseColor)                   \
  F(XAllocColor)                   \
  F(XResizeWindow)                 \
  F(XSetForeground)                \
  F(XFillRectangle)                \
  F(XPutImage)                     \
  F(XDrawRectangle)                \
  F(XCopyArea)                     \
  F(XFlush)                        \
  F(XMapWindow)                    \
  F(XUnmapWindow)                  \
  F(XNextEvent)                    \
  F(XPending)                      \
  F(XConnectionNumber)             \
  F(XSetErrorHandler)              \
  F(XSetIOErrorHandler)

// The text under the bar (a core font, drawn by the server). Optional: when
// any one is missing all are nullptr, and the splash draws no text.
#define TESSARON_XLIB_TEXT_FUNCTIONS(F) \
  F(XLoadQueryFont)                     \
  F(XSetFont)                           \
  F(XTextWidth)                         \
  F(XDrawString)

struct XlibApi {
#define TESSARON_XLIB_MEMBER(name) decltype(&::name) name;
  TESSARON_XLIB_FUNCTIONS(TESSARON_XLIB_MEMBER)
  TESSARON_XLIB_TEXT_FUNCTIONS(TESSARON_XLIB_MEMBER)
#undef TESSARON_XLIB_MEMBER
  // Only in libX11 1.7 and later; nullptr before.
  decltype(&::XSetIOErrorExitHandler) XSetIOErrorExitHandler;
};

// Opens "libX11.so.6" and resolves every function above, once per process
// (safe to call from several threads). Returns nullptr, after printing why
// to standard error, when the library or any one function is missing; the
// library then stays unused for the whole run. The text functions alone may
// be missing (see above).
const XlibApi* loadXlib();

}  // namespace splash

/* Waits until the X display in DISPLAY shows a viewable top-level window whose
 * title begins with the given text; exits 0 then, 1 after the time limit.
 * scripts/bench times the start of an application to its window with it.
 *
 * Usage: window_wait TITLE-PREFIX SECONDS */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int titled(Display* d, Window w, const char* prefix) {
  XTextProperty text;
  int match = 0;
  if (XGetWMName(d, w, &text) && text.value) {
    match = strncmp((const char*)text.value, prefix, strlen(prefix)) == 0;
    XFree(text.value);
  }
  return match;
}

/* A window may go away between the listing and the look at it (a splash
 * closing): not an error for a waiter. */
static int ignoreError(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: window_wait TITLE-PREFIX SECONDS\n");
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) return 2;
  XSetErrorHandler(ignoreError);
  double end = now() + atof(argv[2]);
  struct timespec pause = {0, 2000000};
  while (now() < end) {
    Window root, parent, *children = NULL;
    unsigned int n = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
      for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable &&
            titled(d, children[i], argv[1])) {
          XFree(children);
          return 0;
        }
      }
      if (children) XFree(children);
    }
    nanosleep(&pause, NULL);
  }
  return 1;
}

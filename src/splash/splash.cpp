#include "splash/splash.h"

#include <X11/Xatom.h>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <pthread.h>

#include "splash/bars.h"
#include "splash/status_strip.h"
#include "splash/xcall.h"
#include "splash/xlib_loader.h"
#include "splash/xorg_image.h"

namespace splash {

static const XlibApi* x;
static Display* disp;
static bool splashDisabled;  // a bar image was missing: no splash for this run
std::atomic<bool> connectionLost{false};

static int s;
static Visual* vis;
static int depth;
static Colormap cm;
static unsigned long white;
static Window win;
static GC gc;
static XColor greyColour;

static XImage* trackImage;
static XImage* progressImage;
static XImage* progressIndefiniteImage;

// A static initialiser keeps the lock valid before init and after cleanup:
// threads may still draw until the process exits. Every X call is made with
// it held (see xcall), and everything below it is read and written under it
// once the splash threads may run.
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static Pixmap double_buffer;
static unsigned image_width = 100;
static unsigned image_height = 100;
static XImage* splashImage;
static int splashBuffer = 0;
static const int scrollbar_padding_from_edges = 0;
static int progressPercent = 0;
static int currentFrame = 0;
static int maxFrames = 10;
static bool barShown;      // the window and back buffer include the bar strip
static StatusStrip strip;  // shown: the window and back buffer also include it

// A click on Cancel; kept for the rest of the run.
static std::atomic<bool> cancelClicked{false};
// Between showSplash and hideSplash: the user can see the window.
static std::atomic<bool> mapped{false};

static pthread_t splashThread;
static pthread_t refreshThread;
// One event thread and one refresh thread serve the whole run: with several
// event threads on one connection, one could take a press and another its
// release, and act on them in the wrong order. Under the lock.
static bool threadsStarted;
static std::atomic<bool> refreshStopped{false};

static const int kMaxMargin = 1000;

namespace {
// Sizes derived from the current state; taken under the lock.
struct Geometry {
  int margin;
  int width;         // W
  int imageHeight;   // Hi
  int barHeight;     // Hb
  int height;        // H
  int stripHeight;   // the download strip's, 0 while none is shown
  int canvasHeight;  // the window's: Hi or H, plus the strip
};
}  // namespace

static Geometry geometry() {
  Geometry g;
  g.margin = splashBuffer < 0 ? 0 : splashBuffer > kMaxMargin ? kMaxMargin : splashBuffer;
  g.width = (int)image_width + 2 * g.margin;
  g.imageHeight = (int)image_height + 2 * g.margin;
  g.barHeight = progressIndefiniteImage ? progressIndefiniteImage->height : 18;
  g.height = g.imageHeight + g.barHeight;
  g.stripHeight = strip.shown ? kStripHeight : 0;
  g.canvasHeight = (barShown ? g.height : g.imageHeight) + g.stripHeight;
  return g;
}

// A protocol error on the splash must never end the installation, which is
// what Xlib's default handler would do.
static int onXError(Display*, XErrorEvent* event) {
  fprintf(stderr, "[Splash] X error %d on request %d\n", event->error_code, event->request_code);
  return 0;
}

// Losing the X server (a desktop session ending, a crashed server) must not
// end the installation, which is what Xlib does unless told otherwise.
static void onConnectionLost(Display*, void*) {
  if (!connectionLost.exchange(true)) fprintf(stderr, "[Splash] Display connection lost, splash off\n");
}

// Xlib has one such handler for all connections: only the splash's own
// connection turns the splash off.
static int onIOError(Display* display) {
  if (display == disp) onConnectionLost(nullptr, nullptr);
  return 0;
}

static bool splashActive() { return disp && !connectionLost.load(); }

// A write to a server that has gone away raises SIGPIPE, which would end the
// whole installer; caught, the write fails with EPIPE and Xlib reports the
// lost connection, which the splash survives. A caught signal, unlike an
// ignored one, is back to its default in every program this one starts.
static void onBrokenPipe(int) {}

static void survivePipeLoss() {
  struct sigaction current;
  if (sigaction(SIGPIPE, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
  struct sigaction caught = {};
  caught.sa_handler = onBrokenPipe;
  sigemptyset(&caught.sa_mask);
  caught.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &caught, nullptr);
}

Display* getDisplay() {
  if (disp || splashDisabled) return disp;
  x = loadXlib();
  if (!x) return nullptr;
  pthread_mutex_lock(&lock);
  if (!x->XInitThreads()) {
    printf("Warning: XInitThread failed!\n");
    fflush(stdout);
  }
  disp = x->XOpenDisplay(nullptr);
  if (disp) {
    survivePipeLoss();
    x->XSetErrorHandler(onXError);
    // Older libX11 has no exit handler and ends the process whatever happens.
    if (x->XSetIOErrorExitHandler) {
      x->XSetIOErrorHandler(onIOError);
      x->XSetIOErrorExitHandler(disp, onConnectionLost, nullptr);
    }
  }
  pthread_mutex_unlock(&lock);
  return disp;
}

static XImage* createBarImage(const Bitmap& bitmap, const char* name) {
  XImage* image = xorg_create_image(bitmap.width, bitmap.height);
  if (!image) {
    printf("[Splash] Failed to create XImage for %s\n", name);
    return nullptr;
  }
  copyImageData(image, bitmap);
  return image;
}

// Without its bar the splash could not show progress at all; the run is
// better served by no window than by a broken one. Under the lock.
static void disableSplashLocked() {
  printf("[Splash] Progress bar images missing, splash disabled\n");
  xorg_destroy_image(progressImage);
  xorg_destroy_image(progressIndefiniteImage);
  xorg_destroy_image(trackImage);
  progressImage = progressIndefiniteImage = trackImage = nullptr;
  xcall(x->XCloseDisplay, disp);  // releases window, drawing contexts and colour
  disp = nullptr;
  xorg = XorgContext{};
  splashDisabled = true;
}

void init() {
  const char* displayName = getenv("DISPLAY");
  if (!displayName) displayName = "(null)";
  printf("[Splash] init()\n");
  if (disp) {
    fflush(stdout);
    return;
  }
  printf("[Splash] Connecting to display %s\n", displayName);
  fflush(stdout);
  if (!getDisplay()) {
    fprintf(stderr, "[Splash] Can't open display %s\n", displayName);
    return;
  }
  printf("[Splash] Initialising X connection...\n");

  pthread_mutex_lock(&lock);
  s = xcall(x->XDefaultScreen, disp);
  vis = xcall(x->XDefaultVisual, disp, s);
  depth = xcall(x->XDefaultDepth, disp, s);
  cm = xcall(x->XDefaultColormap, disp, s);
  white = xcall(x->XWhitePixel, disp, s);

  win = xcall(x->XCreateSimpleWindow, disp, xcall(x->XRootWindow, disp, s), 200, 200, image_width, image_height, 0,
              white, white);
  xcall(x->XSelectInput, disp, win, ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask);
  if (!connectionLost.load()) xorg_initialize(disp, win, depth, vis);

  Atom windowType = xcall(x->XInternAtom, disp, "_NET_WM_WINDOW_TYPE", False);
  Atom splashType = xcall(x->XInternAtom, disp, "_NET_WM_WINDOW_TYPE_SPLASH", False);
  xcall(x->XChangeProperty, disp, win, windowType, XA_ATOM, 32, PropModeReplace,
        reinterpret_cast<unsigned char*>(&splashType), 1);

  gc = xcall(x->XCreateGC, disp, win, 0, nullptr);
  // Every frame is one CopyArea; without this each would also send a NoExpose event.
  xcall(x->XSetGraphicsExposures, disp, gc, False);

  progressImage = createBarImage(progress_lightblue, "progressImage");
  progressIndefiniteImage = createBarImage(progress_lighblue_indefinite, "progressIndefiniteImage");
  if (progressIndefiniteImage) maxFrames = progressIndefiniteImage->width;
  trackImage = createBarImage(track, "trackImage");

  xcall(x->XParseColor, disp, cm, "#D2D2D2", &greyColour);
  xcall(x->XAllocColor, disp, cm, &greyColour);

  if (!progressImage || !progressIndefiniteImage || !trackImage) disableSplashLocked();
  pthread_mutex_unlock(&lock);
  fflush(stdout);
}

void setSplashBuffer(int margin) {
  pthread_mutex_lock(&lock);
  splashBuffer = margin;
  pthread_mutex_unlock(&lock);
}

// Replaces the back buffer; under the lock, so no frame ever draws into a
// released one.
static void resizeCanvasLocked(int width, int height) {
  if (connectionLost.load()) return;
  xcall(x->XResizeWindow, disp, win, width, height);
  if (double_buffer != None) xcall(x->XFreePixmap, disp, double_buffer);
  double_buffer = xcall(x->XCreatePixmap, disp, win, width, height, depth);
}

void configureSplash(const char* pngPath) {
  if (!pngPath) pngPath = "";
  printf("[Splash] configureSplash with URL %s\n", pngPath);
  fflush(stdout);
  if (!splashActive()) return;

  // Creating and releasing images are X calls too, so the decoding runs
  // under the lock; the refresh threads wait for it.
  pthread_mutex_lock(&lock);
  if (connectionLost.load()) {
    pthread_mutex_unlock(&lock);
    return;
  }
  unsigned width = image_width;
  unsigned height = image_height;
  XImage* image = xorg_load_image_from_png(pngPath, &width, &height);
  XImage* previous = splashImage;
  splashImage = image;
  image_width = width;
  image_height = height;
  // A new image starts without the bar, and so without the strip below it.
  barShown = false;
  strip.shown = false;
  strip.armed = false;
  Geometry g = geometry();
  resizeCanvasLocked(g.width, g.imageHeight);
  xorg_destroy_image(previous);
  pthread_mutex_unlock(&lock);

  printf("[Splash] Got image of size: %u x %u\n", width, height);
  fflush(stdout);
  setProgress(-100);
}

void setProgress(int progress) {
  if (progress < -100)
    progress = 0;
  else if (progress > 100)
    progress = 100;
  if (!splashActive()) return;

  pthread_mutex_lock(&lock);
  if (progress == progressPercent) {
    pthread_mutex_unlock(&lock);
    return;
  }
  if (!barShown && progress != -100) {
    barShown = true;
    Geometry g = geometry();
    resizeCanvasLocked(g.width, g.canvasHeight);
  }
  progressPercent = progress;
  pthread_mutex_unlock(&lock);
  redraw();
}

// Puts a bar tile with its left edge at x, cut to the bar's bounds.
static void putTile(XImage* tile, int x0, int top, int left, int right) {
  int sourceX = 0;
  int width = tile->width;
  if (x0 < left) {
    sourceX = left - x0;
    width -= sourceX;
    x0 = left;
  }
  if (x0 + width > right) width = right - x0;
  if (width > 0) xcall(x->XPutImage, disp, double_buffer, gc, tile, sourceX, 0, x0, top, width, tile->height);
}

static void drawBarLocked(const Geometry& g) {
  const int top = g.height - scrollbar_padding_from_edges - g.barHeight;
  const int left = scrollbar_padding_from_edges;
  const int right = g.width - scrollbar_padding_from_edges;
  if (progressPercent >= 0) {
    const int fillEnd = progressPercent == 100 ? g.width : g.width * progressPercent / 100;
    // Tiles overlap their neighbour by one column so the darker last column
    // shows only at the end of the fill and of the track.
    for (int x0 = left; x0 < fillEnd; x0 += progressImage->width - 1)
      putTile(progressImage, x0, top, left, right);
    for (int x0 = fillEnd; x0 < right; x0 += trackImage->width - 1) putTile(trackImage, x0, top, left, right);
  } else if (progressPercent == -1) {
    currentFrame = currentFrame + 1 > maxFrames ? 0 : currentFrame + 1;
    for (int x0 = left + currentFrame - maxFrames; x0 < right; x0 += progressIndefiniteImage->width)
      putTile(progressIndefiniteImage, x0, top, left, right);
  }
}

void redraw() {
  if (!splashActive()) return;
  pthread_mutex_lock(&lock);
  if (double_buffer != None && !connectionLost.load()) {
    const Geometry g = geometry();
    xcall(x->XSetForeground, disp, gc, white);
    xcall(x->XFillRectangle, disp, double_buffer, gc, 0, 0, g.width, g.canvasHeight);
    if (splashImage)
      xcall(x->XPutImage, disp, double_buffer, gc, splashImage, 0, 0, g.margin, g.margin, splashImage->width,
            splashImage->height);
    xcall(x->XSetForeground, disp, gc, greyColour.pixel);
    const int outlineHeight =
        strip.shown ? g.canvasHeight - 1 : progressPercent == -100 ? g.imageHeight - 1 : g.height - 1;
    xcall(x->XDrawRectangle, disp, double_buffer, gc, 0, 0, g.width - 1, outlineHeight);
    if (barShown) drawBarLocked(g);
    if (strip.shown)
      drawStrip(x, disp, double_buffer, gc, g.width, g.height, strip, strip.armed || cancelClicked.load());
    xcall(x->XCopyArea, disp, double_buffer, win, gc, 0, 0, g.width, g.canvasHeight, 0, 0);
    xcall(x->XFlush, disp);
  }
  pthread_mutex_unlock(&lock);
}

// A click is a press and a release of button 1 both on Cancel, as with any
// button: a press that slides off before its release cancels nothing. Under
// the lock, in the same hold as the XNextEvent that took the event, so
// presses and releases are acted on in the order the server sent them.
static void onButtonLocked(const XButtonEvent& event) {
  if (event.button != Button1 || !strip.shown) return;
  const Geometry g = geometry();
  const bool inside = contains(cancelButtonOf(g.width, g.height), event.x, event.y);
  if (event.type == ButtonPress) {
    strip.armed = inside;
  } else {
    if (strip.armed && inside) cancelClicked.store(true);
    strip.armed = false;
  }
}

// Waits on the socket rather than inside XNextEvent, and enters XNextEvent
// only with an event queued: with none it reads from the connection, and on
// a broken one it has no event to return and crashes. The X calls run under
// the drawing lock, so a connection that another thread found broken is seen
// here before the next call, never during it.
static void* splashProcessingThread(void*) {
  pthread_mutex_lock(&lock);
  pollfd connection = {xcall(x->XConnectionNumber, disp), POLLIN, 0};
  pthread_mutex_unlock(&lock);
  XEvent event;
  for (;;) {
    pthread_mutex_lock(&lock);
    bool got = xcall(x->XPending, disp) > 0 && !connectionLost.load();
    if (got) xcall(x->XNextEvent, disp, &event);
    bool lost = connectionLost.load();
    if (got && !lost && (event.type == ButtonPress || event.type == ButtonRelease)) onButtonLocked(event.xbutton);
    pthread_mutex_unlock(&lock);
    if (lost) return nullptr;
    if (!got) {
      poll(&connection, 1, 100);
      continue;
    }
    if (event.type == Expose)
      redraw();
    else if (event.type == DestroyNotify)
      return nullptr;
  }
}

static void* refreshThreadWorker(void*) {
  const timespec pause = {0, 30000000};
  while (!refreshStopped.load() && !connectionLost.load()) {
    redraw();
    nanosleep(&pause, nullptr);
  }
  return nullptr;
}

void showSplash() {
  printf("[Splash] showSplash()\n");
  if (!splashActive()) {
    fflush(stdout);
    return;
  }
  pthread_mutex_lock(&lock);
  xcall(x->XMapWindow, disp, win);
  xcall(x->XFlush, disp);
  mapped.store(true);
  const bool startThreads = !threadsStarted;
  threadsStarted = true;
  pthread_mutex_unlock(&lock);
  if (!startThreads) {
    fflush(stdout);
    return;
  }
  printf("[Splash] Creating splash thread\n");
  fflush(stdout);
  // Never joined: they draw until the process exits (the refresh thread until cleanup).
  if (pthread_create(&splashThread, nullptr, splashProcessingThread, nullptr) == 0)
    pthread_detach(splashThread);
  else
    fprintf(stderr, "[Splash] Can't start the splash event thread\n");
  if (pthread_create(&refreshThread, nullptr, refreshThreadWorker, nullptr) == 0)
    pthread_detach(refreshThread);
  else
    fprintf(stderr, "[Splash] Can't start the splash refresh thread\n");
}

void hideSplash() {
  printf("[Splash] hideSplash()\n");
  fflush(stdout);
  if (!splashActive()) return;
  pthread_mutex_lock(&lock);
  xcall(x->XUnmapWindow, disp, win);
  xcall(x->XFlush, disp);
  mapped.store(false);
  pthread_mutex_unlock(&lock);
}

void setDownloadStatus(const char* text) {
  if (!splashActive()) return;
  pthread_mutex_lock(&lock);
  const bool wasShown = strip.shown;
  if (text) {
    snprintf(strip.text, sizeof strip.text, "%s", text);
    prepareStrip(x, disp, cm, gc, &strip);
    strip.shown = true;
    barShown = true;
  } else {
    strip.shown = false;
    strip.armed = false;
  }
  // Only showing or removing the strip changes the size.
  if (strip.shown != wasShown) {
    const Geometry g = geometry();
    resizeCanvasLocked(g.width, g.canvasHeight);
  }
  pthread_mutex_unlock(&lock);
  redraw();
}

bool cancelRequested() { return cancelClicked.load(); }

bool isShown() { return mapped.load() && splashActive(); }

void cleanup() { refreshStopped.store(true); }

}  // namespace splash

// The native splash window: the application's image with a margin, a grey
// outline and an 18-pixel progress bar below, redrawn every 30 ms by its own
// threads. One splash per process. Without a display, or without Xlib on the
// machine, every call is harmless and the run goes on without a window; the
// same holds from the moment the X server goes away or reports an error.
#pragma once

typedef struct _XDisplay Display;

namespace splash {

// Connects to the display named by DISPLAY and prepares the unmapped window,
// the bar images and the outline colour. Call first; later calls do nothing
// once connected. If a bar image cannot be built the splash stays off.
void init();
// The display connection, opened (with Xlib's thread support) on first use;
// nullptr when there is none or the splash was switched off.
Display* getDisplay();

// Margin in pixels on all four sides of the image; set it before
// configureSplash. Drawing treats a negative margin as 0 and caps it at 1000.
void setSplashBuffer(int margin);

// Loads the PNG and sizes the window and back buffer to the image area; the
// bar is hidden. When the PNG cannot be loaded the image area (of the last
// known size, 100 x 100 at first) stays white.
void configureSplash(const char* pngPath);
// Maps the window; the first call also starts the event thread and the
// refresh thread, which serve every later call.
void showSplash();
// Unmaps the window; the threads keep running.
void hideSplash();

// 0-100 fills the determinate bar, -1 animates the indefinite one, -100 hides
// the bar (the window keeps its height once the bar was shown). Values above
// 100 count as 100, values below -100 as 0. Setting the current value again
// draws nothing.
void setProgress(int progress);
// Draws the whole frame into the back buffer and copies it to the window.
void redraw();

// For a download the user waits for: a strip under the bar with text (cut
// to 127 bytes, and to the room the window has) and a Cancel button. The
// window grows by the strip (and by the bar if that was not shown yet) and
// shrinks by it again when text is nullptr. Redraws at once; safe from any
// thread.
void setDownloadStatus(const char* text);
// Whether the user clicked Cancel (button 1 pressed and released on it while
// the strip was shown) at any time in this run. Safe from any thread.
bool cancelRequested();
// Whether the window is mapped on a live display: the user may see it.
bool isShown();

// Ends the run's use of the splash: the refresh threads stop after their
// current frame. The drawing lock stays valid until the process exits, so
// event threads and late setProgress calls remain safe.
void cleanup();

}  // namespace splash

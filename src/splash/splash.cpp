#include "splash/splash.h"

// Placeholder until the X11 splash lands: the run goes on without a window.
static int splashBuffer = 10;

void init() {}
void setSplashBuffer(int margin) { splashBuffer = margin; }
int getSplashBuffer() { return splashBuffer; }
void configureSplash(const char*) {}
void showSplash() {}
void hideSplash() {}
void setProgress(int) {}
void cleanup() {}

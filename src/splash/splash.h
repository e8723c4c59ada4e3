// The native splash window: the application's image with a progress bar,
// redrawn from its own threads. Without a display every call is harmless.
#pragma once

// Connects to the display and prepares the unmapped window.
void init();
void setSplashBuffer(int margin);
int getSplashBuffer();
// Loads the PNG and sizes the window to it; the bar stays hidden.
void configureSplash(const char* pngPath);
void showSplash();
void hideSplash();
// -1 (or below) animates the indefinite bar; 0-100 fills the determinate one.
void setProgress(int progress);
void cleanup();

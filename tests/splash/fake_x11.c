/* Stands in for a libX11.so.6 that lacks the functions the splash needs. */
int XOpenDisplay(void) { return 0; }

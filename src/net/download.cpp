#include "net/download.h"

#include <cstdio>

// Placeholder until the HTTP client lands: every download fails, so installers
// that carry their runtime still work and the others end with a clear error.
bool downloadFile(const char* url, const char* localPath) {
  (void)localPath;
  printf("[HttpDownloader] Downloads are not available in this build (%s)\n", url);
  fflush(stdout);
  return false;
}

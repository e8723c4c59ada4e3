/*
 * Keeps the command line in two namespace globals and starts the extraction from them, along with
 * helpers that test for a silent switch and resolve the program's own path. storeCommandLine must
 * run before run, which reads argv[0] and argv[argc - 1].
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "driver/driver.h"
#include "install/elevate.h"
#include "util/files.h"
#include "util/log.h"
#include "util/paths.h"

using util::Status;
using util::logError;
using util::logMessage;
using util::pathFits;
using util::pathcat;

namespace driver {

int argc = 0;
char** argv = nullptr;

void storeCommandLine(int count, char** vector) {
  argc = count;
  argv = vector;
}

Status run() {
  // The preparation marker counts only as the very last argument; with argc 1 that is argv[0]
  // itself.
  bool prepareOnly = strcmp(argv[argc - 1], install::kPrepareMarker) == 0;
  printf("Extracting wrapper tail...\n");
  fflush(stdout);
  bool relaunched = install::takeRelaunchMarker();
  // argv[0] serves as the tail's path; the forwarded list drops it (argc - 1 entries from argv +
  // 1), while the full vector goes along as well.
  return extractWrapperTail(argv[0], argc - 1, argv + 1, argc, argv, prepareOnly, relaunched);
}

bool isSilent(const char* silentParameter, int count, char** args) {
  if (!silentParameter || !*silentParameter) return false;
  for (int i = 0; i < count; ++i)
    if (strcmp(args[i], silentParameter) == 0) return true;
  return false;
}

char* getAbsoluteExePath(const char* name) {
  // An absolute name comes back as the caller's own pointer and must not be freed; only a relative
  // one yields a calloc'd block that the caller owns.
  if (name[0] == '/') return const_cast<char*>(name);
  constexpr size_t kSize = 1024;
  char* path = static_cast<char*>(calloc(kSize, 1));
  if (!getcwd(path, kSize)) {
    logError("[Extractor] ERROR - the working folder cannot be read (or is longer than %zu bytes)\n", kSize - 1);
    free(path);
    return nullptr;
  }
  if (!pathFits(pathcat(path, kSize, name))) {
    free(path);
    return nullptr;
  }
  return path;
}

bool getPathToExe(char* buffer, size_t length) {
  memset(buffer, 0, length);
  if (length < 2) return false;
  // Reading at most length - 1 bytes keeps the last byte zero from the memset, since readlink
  // writes no terminator.
  ssize_t n = readlink("/proc/self/exe", buffer, length - 1);
  if (n < 0) return false;
  logMessage("Path to exe is %s\n", buffer);
  return true;
}

}  // namespace driver

#include "util/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <sys/time.h>
#include <unistd.h>

#include "util/files.h"
#include "util/paths.h"

int64_t lastTimestamp = 0;
FILE* fileToLogTo = nullptr;

int64_t systemTimeMillis() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

int getJustMillis() {
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
  return static_cast<int>(ts.tv_nsec / 1000000);
}

static void writeRecord(const char* format, va_list args) {
  int64_t now = systemTimeMillis();
  unsigned long long elapsed =
      lastTimestamp == 0 ? 0ULL : static_cast<unsigned long long>(now - lastTimestamp);
  if (fileToLogTo) {
    va_list copy;
    va_copy(copy, args);
    fprintf(fileToLogTo, "+%-8llu ", elapsed);
    vfprintf(fileToLogTo, format, copy);
    va_end(copy);
    fflush(fileToLogTo);
  }
  fprintf(stdout, "+%-8llu ", elapsed);
  vfprintf(stdout, format, args);
  fflush(stdout);
  fflush(stderr);
  lastTimestamp = systemTimeMillis();
}

void logMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  writeRecord(format, args);
  va_end(args);
}

static const char kAsterisks[] = "*******************************************\n";

void logError(const char* format, ...) {
  logMessage("%s", kAsterisks);
  va_list args;
  va_start(args, format);
  writeRecord(format, args);
  va_end(args);
  logMessage("%s", kAsterisks);
  fflush(stdout);
  fflush(stderr);
}

static const char kPlusLine[] = "++++++++++++++++++++++++++++++++++++++++++++++++\n";
static const char kMinusLine[] = "------------------------------------------------\n";

void logStartSection(const char* name) {
  logMessage("%s", kPlusLine);
  logMessage("+++ Start: %s\n", name);
  logMessage("%s", kPlusLine);
}

void logEndSection(const char* name) {
  logMessage("%s", kMinusLine);
  logMessage("--- End: %s\n", name);
  logMessage("%s", kMinusLine);
}

void setupFileLogging(const char* folder) {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char base[64];
  strftime(base, sizeof base, "%Y-%m-%d-%H-%M-%S", &local);
  char stamp[1024];
  snprintf(stamp, sizeof stamp, "%s-%03d.log", base, getJustMillis());

  char path[1024];
  if (!setPath(path, sizeof path, folder, "logs")) {
    logError("[Utils] ERROR - the log folder path under %s is too long; logging to the console only\n",
             folder);
    return;
  }
  makeDir(folder);
  makeDir(path);
  if (!pathcat(path, sizeof path, "Wrapper-") || strlen(path) + strlen(stamp) >= sizeof path) {
    logError("[Utils] ERROR - the log file path under %s is too long; logging to the console only\n",
             folder);
    return;
  }
  strcat(path, stamp);
  logMessage("[Extractor] Logging to %s\n", path);
  setFileToLogTo(fopen(path, "w"));
}

void setFileToLogTo(FILE* stream) { fileToLogTo = stream; }

void closeLoggedFile() {
  logMessage("[Utils] Closing logging file.\n");
  if (fileToLogTo) {
    fclose(fileToLogTo);
    fileToLogTo = nullptr;
  }
}

void printWorkingDir() {
  char dir[1024];
  if (getcwd(dir, sizeof dir) == nullptr) {
    logMessage("[Extractor] Working dir is unknown (%s)\n", strerror(errno));
    return;
  }
  logMessage("[Extractor] Working dir is '%s'\n", dir);
}

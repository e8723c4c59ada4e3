#include "util/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "util/clock.h"
#include "util/files.h"
#include "util/text.h"

namespace util {

int64_t lastTimestamp = 0;
FILE* fileToLogTo = nullptr;
static bool consoleLogging = true;
static char loggedName[256] = "";

void setConsoleLogging(bool on) { consoleLogging = on; }

// One record, whole, in one write where the system takes it so: a crash
// leaves the file complete up to the last record, and a record of several
// lines is not split at each line on a terminal. Whatever the stream holds
// from others goes first.
static void writeWhole(FILE* stream, const std::string& record) {
  fflush(stream);
  int fd = fileno(stream);
  if (fd < 0) {
    fwrite(record.data(), 1, record.size(), stream);
    fflush(stream);
    return;
  }
  const char* data = record.data();
  size_t left = record.size();
  while (left > 0) {
    ssize_t n = write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // write errors are ignored, as the log's always were
    data += n;
    left -= static_cast<size_t>(n);
  }
}

// Names, versions and parameters in a record come from files and the
// network: their control characters reach neither the terminal nor the log.
static void writeRecord(const char* format, va_list args) {
  int64_t now = systemTimeMillis();
  unsigned long long elapsed =
      lastTimestamp == 0 ? 0ULL : static_cast<unsigned long long>(now - lastTimestamp);
  char small[512];
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  std::string formatted;
  if (n >= static_cast<int>(sizeof small)) {
    formatted.resize(static_cast<size_t>(n) + 1);
    vsnprintf(&formatted[0], formatted.size(), format, args);
    formatted.resize(static_cast<size_t>(n));
  } else if (n > 0) {
    formatted.assign(small, static_cast<size_t>(n));
  }
  char prefix[32];
  snprintf(prefix, sizeof prefix, "+%-8llu ", elapsed);
  std::string record(prefix);
  appendPrintable(&record, formatted.data(), formatted.size(), true);
  if (fileToLogTo) writeWhole(fileToLogTo, record);
  if (consoleLogging) writeWhole(stdout, record);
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

void setupFileLogging(const char* logFolder) {
  int64_t nowMillis = systemTimeMillis();
  time_t now = static_cast<time_t>(nowMillis / 1000);
  struct tm local;
  localtime_r(&now, &local);
  char base[64];
  strftime(base, sizeof base, "%Y-%m-%d-%H-%M-%S", &local);

  char path[1024];
  size_t length = strlen(logFolder);
  const char* slash = length > 0 && logFolder[length - 1] == '/' ? "" : "/";
  // A new file of this user's alone: a name that exists (another run's file,
  // or a link someone planted) is never opened, another name is tried.
  constexpr int kAttempts = 10;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    char suffix[16] = "";
    if (attempt > 0) snprintf(suffix, sizeof suffix, "-%d", attempt);
    int n = snprintf(path, sizeof path, "%s%sWrapper-%s-%03d%s.log", logFolder, slash, base,
                     static_cast<int>(nowMillis % 1000), suffix);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
      logError("[Utils] ERROR - the log file path under %s is too long; logging to the console only\n", logFolder);
      return;
    }
    int fd = openNewFile(path, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd >= 0) snprintf(loggedName, sizeof loggedName, "%s", strrchr(path, '/') + 1);
    logMessage("[Extractor] Logging to %s\n", path);
    FILE* file = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (fd >= 0 && !file) close(fd);
    setFileToLogTo(file);
    return;
  }
  logError("[Utils] ERROR - no new log file could be made in %s; logging to the console only\n", logFolder);
}

void setFileToLogTo(FILE* stream) { fileToLogTo = stream; }

const char* loggedFileName() { return loggedName; }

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

}  // namespace util

#include "install/launch_props.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "install/props.h"
#include "format/launch_file.h"
#include "format/names.h"
#include "util/clock.h"
#include "util/files.h"
#include "util/log.h"
#include "util/paths.h"

using util::Result;
using util::Status;
using util::UniqueFile;
using util::UniqueMem;
using util::countFolderEntries;
using util::doesFileExist;
using util::logError;
using util::logMessage;
using util::ok;
using util::pathFits;
using util::pruneFiles;
using util::setPath;
using util::systemTimeMillis;

namespace install {

char* makeLaunchPropertiesFile(char* destination, size_t capacity, const char* folder, long skip, long listed) {
  // The entry count keeps two names formed within one millisecond apart once
  // the first file exists.
  long entries = (listed >= 0 ? listed : countFolderEntries(folder)) + skip;
  char stamp[64];
  snprintf(stamp, sizeof stamp, "%lu-%ld", static_cast<unsigned long>(systemTimeMillis()), entries);
  if (!pathFits(setPath(destination, capacity, folder, format::kLaunchPropertiesPrefix))) return nullptr;
  size_t len = strlen(destination);
  if (len + strlen(stamp) >= capacity) {
    logError("[Extractor] ERROR - launch properties path too long (limit %zu bytes): %s%s\n", capacity - 1,
             destination, stamp);
    return nullptr;
  }
  strcpy(destination + len, stamp);
  return destination;
}

constexpr long kLaunchPropertiesMaxAge = 24 * 60 * 60;
constexpr int kLaunchPropsRetries = 5;
constexpr long kLaunchPropsRetryPauseMs = 500;

// The name must be new (a file or link at it is never written through), and
// the file is the launching user's alone.
static FILE* createLaunchPropertiesFile(const char* path) {
  int fd = util::openNewFile(path, 0600);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "wb");
  if (!file) close(fd);
  return file;
}

char* allocLaunchProperties(const char* props, size_t* capacity, const char* staticUpdateUrl,
                            const char* dynamicUpdateUrl, const char* appDir, const char* runtime,
                            const char* absoluteWrapperPath) {
  logMessage("[Extractor] Creating launch properties\n");
  size_t len = static_cast<size_t>(propsLen(props));
  size_t size = len + kLaunchPropsMargin;
  char* list = static_cast<char*>(calloc(size, 1));
  if (!list) {
    logError("[Extractor] ERROR - no memory for %zu bytes of launch properties\n", size);
    return nullptr;
  }
  memcpy(list, props, len + 2);
  const char* url = staticUpdateUrl ? staticUpdateUrl : "";
  // "D" in the header defers the update URL to the dynamic parameter; the
  // static row is kept so the component sees both.
  bool ok = addStaticProperty(list, size, "update_url", url);
  if (ok && strcmp(url, "D") == 0 && dynamicUpdateUrl)
    ok = addDynamicProperty(list, size, "update_url", dynamicUpdateUrl);
  ok = ok && addStaticProperty(list, size, "app_dir", appDir) && addStaticProperty(list, size, "jre_name", runtime) &&
       addStaticProperty(list, size, "launched_from_dynprops", absoluteWrapperPath);
  if (!ok) {
    free(list);
    return nullptr;
  }
  *capacity = size;
  return list;
}

char* allocLastSuccessfulOptionsPath(const char* folder, const char* runtimeFolder) {
  const char* slash = strrchr(runtimeFolder, '/');
  const char* name = slash ? slash + 1 : runtimeFolder;
  char* path = static_cast<char*>(calloc(kLsoPathSize, 1));
  if (!path) return nullptr;
  static const char kPrefix[] = "JRE-LastSuccessfulOptions-";
  if (!setPath(path, kLsoPathSize, folder, "TSApps", kPrefix) || strlen(path) + strlen(name) >= kLsoPathSize) {
    logError("[Extractor] ERROR - options file path too long (limit %zu bytes) for %s\n", kLsoPathSize - 1, name);
    free(path);
    return nullptr;
  }
  strcat(path, name);
  return path;
}

// Its options reach the java command line, so only a file that nobody but its
// owner (root or the running user) can have written is read; one that is
// refused is logged, and *refused says so.
static FILE* openTrustedOptionsFile(const char* lsoPath, bool* refused) {
  Result refusal;
  FILE* file = util::openTrustedFile(lsoPath, "JVM options file", &refusal);
  *refused = !refusal.ok();
  if (*refused) logError("[Utils] WARNING - %s\n", refusal.message().c_str());
  return file;
}

static FILE* openOptionsFile(const char* lsoPath) {
  bool refused = false;
  FILE* file = openTrustedOptionsFile(lsoPath, &refused);
  if (refused) return nullptr;
  // A file that is there but cannot be opened is most likely being replaced
  // by the component that writes it: give it a few chances.
  if (file || errno == ENOENT || !doesFileExist(lsoPath)) return file;
  for (int attempt = 0; attempt < 5; ++attempt) {
    logMessage("[Extractor] LSO file does exist. Retrying (%d)...", attempt);
    file = openTrustedOptionsFile(lsoPath, &refused);
    if (file || refused) break;
    util::millisleep(500);
  }
  return file;
}

bool readLastSuccessfulOptions(char* launchProps, size_t capacity, const char* lsoPath,
                               std::vector<UniqueMem<char>>* options) {
  logMessage("[Extractor] Checking LSO file\n");
  if (!lsoPath) {
    logError("Not a private JRE (no need to check for LSO file)\n");
    return true;
  }
  logMessage("[Extractor] Reading %s\n", lsoPath);
  UniqueFile file(openOptionsFile(lsoPath));
  if (!file) {
    logError("JRE LSO file does not exist\n");
    return true;
  }
  logMessage("[Extractor] JRE LSO file exists\n");
  format::OptionsFile read;
  format::readOptionsFile(file.get(), &read);
  long count = format::entryCount(read.options, read.count);
  logMessage("[Extractor] Found %ld JVM Options\n", count);
  char text[40];
  snprintf(text, sizeof text, "%ld", count);
  if (!addStaticProperty(launchProps, capacity, "jvm_options_count", text)) return false;
  // Entries missing from a short file read as empty options; the list's
  // capacity bounds how many of them a huge count can add.
  for (long k = 0; k < count; ++k) {
    char* option = strdup(k < static_cast<long>(read.options.size()) ? read.options[k].c_str() : "");
    if (!option) return false;
    options->emplace_back(option);
    char name[64];
    snprintf(name, sizeof name, "jvm_options_%d", static_cast<int>(k));
    if (strlen(option) <= 99)
      logMessage("[Extractor] Launch Prop: %s = %s\n", name, option);
    else
      logMessage("[Extractor] Launch Prop: %s = %.99s...\n", name, option);
    if (!addStaticProperty(launchProps, capacity, name, option)) return false;
  }
  return true;
}

const LaunchPropsFileIo kLaunchPropsFileIo = {createLaunchPropertiesFile, util::millisleep};

Status writeLaunchPropertiesFile(char* destination, size_t capacity, const char* folder, const char* launchProps,
                                 const LaunchPropsFileIo& io) {
  logMessage("[Extractor] Writing launch properties file\n");
  // The component reads its file as it starts: one a day old has long been
  // read, and the folder must not grow with the number of launches.
  // Its names carry their time, and its listing gives the new name's count.
  long entries = 0;
  pruneFiles(folder, format::kLaunchPropertiesPrefix, SIZE_MAX, kLaunchPropertiesMaxAge, nullptr, &entries, true);
  if (!makeLaunchPropertiesFile(destination, capacity, folder, 0, entries)) return Status::kFailed;
  int len = propsLen(launchProps);
  logMessage("[Extractor] Writing launch properties to %s\n", destination);
  logMessage("[Extractor] Launch properties length is %d\n", len);
  UniqueFile out(io.create(destination));
  // A name that is taken (by another launch in the same millisecond, or by
  // anyone in advance) is followed at once by the next one. Any other failure
  // is retried with a new name, each failed retry waiting, the last one too.
  for (long skip = 1; !out && errno == EEXIST && skip < kLaunchPropsNames; ++skip) {
    if (!makeLaunchPropertiesFile(destination, capacity, folder, skip, entries)) return Status::kFailed;
    out.reset(io.create(destination));
  }
  for (int retry = 0; !out && retry < kLaunchPropsRetries; ++retry) {
    if (!makeLaunchPropertiesFile(destination, capacity, folder)) return Status::kFailed;
    logMessage("[Retry] Writing launch properties to %s\n", destination);
    out.reset(io.create(destination));
    if (!out) io.sleep(kLaunchPropsRetryPauseMs);
  }
  if (!out) {
    logError("Unable to write Launch Properties file! Cannot run!\n");
    return Status::kPropsUnwritable;
  }
  logMessage("[Extractor] Writing to file\n");
  size_t written = fwrite(launchProps, 1, static_cast<size_t>(len), out.get());
  bool flushed = fflush(out.get()) == 0;
  // The component may still start and report what it misses, so a short
  // write is reported but does not stop the launch.
  if (out.close() != 0 || !flushed || written != static_cast<size_t>(len))
    logError("[Extractor] ERROR - writing %s failed: %s\n", destination, strerror(errno));
  logMessage("[Extractor] Finished writing launch properties file\n");
  return Status::kOk;
}

}  // namespace install

/*
 * Finds and prepares a runtime's java and unpack200, builds its class-data archive, and works out
 * where version files are fetched from and to. regenerateSharedArchive runs `java -Xshare:dump`
 * and blocks until it ends. SharedArchiveDump instead starts the dump without waiting, writing
 * into a private temp folder in master. install() later waits and moves the archive into the
 * runtime, and finish() waits and removes that folder, which the destructor also calls. DumpOutput
 * sends the dump's output to the log file or to /dev/null.
 */
#include "runtime/tools.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "format/names.h"
#include "install/locations.h"
#include "runtime/steps.h"
#include "util/process.h"
#include "util/files.h"
#include "util/holders.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/spawner.h"

using util::fileToLogTo;
using util::ProcessOptions;
using util::ProcessResult;
using util::UniqueFd;
using util::kPathSize;
using util::logError;
using util::logMessage;
using util::pathFits;
using util::pathcat;
using util::removeTree;
using util::runProcess;
using util::setPath;
using util::succeeded;
using util::waitForProcess;

namespace runtime {

// On failure staging is left untouched and the errno text is logged; staging holds temp only once
// the folder exists.
bool makeStagingFolder(const RuntimeRequest& request, const char* tag, install::StagingFolder* staging, char* temp) {
  if (!install::makeAppTempFolder(temp, kPathSize, request.master)) {
    logError("%s ERROR - could not create a temporary folder in %s: %s\n", tag, request.master, strerror(errno));
    return false;
  }
  staging->hold(temp);
  return true;
}

// The path is returned whenever it fits, even when java is missing or chmod fails; that failure is
// only logged.
bool javaExecutableOf(const char* runtimeHome, char* path, size_t capacity) {
  if (!pathFits(setPath(path, capacity, runtimeHome, "bin", "java"))) return false;
  if (chmod(path, 0755) != 0) logError("Error setting java to executable!\n");
  return true;
}

// Built in three steps, logging each prefix: home, then home/bin, then home/bin/unpack200.
bool unpack200Of(const char* runtimeHome, char* path, size_t capacity) {
  if (!pathFits(setPath(path, capacity, runtimeHome))) return false;
  logMessage("[Locating UP200] %s\n", path);
  if (!pathFits(pathcat(path, capacity, "bin"))) return false;
  logMessage("[Locating UP200] %s\n", path);
  if (!pathFits(pathcat(path, capacity, "unpack200"))) return false;
  // Computed before the runtime is extracted, and runtimes since Java 14 carry
  // none: a missing file is normal, only a file that refuses the mode is an error.
  if (chmod(path, 0755) != 0) {
    if (errno == ENOENT)
      logMessage("[Locating UP200] No unpack200 there (yet); nothing to make executable\n");
    else
      logError("Error setting unpack200 to executable!\n");
  }
  logMessage("[Locating UP200] Result is %s\n", path);
  return true;
}

namespace {

// The dump names every class it cannot preload ("[cds] Preload Warning: ...")
// on its standard output: expected lines, for the run's log rather than the
// user's console (nowhere when there is no log file).
struct DumpOutput {
  UniqueFd devNull;
  // The log stream is flushed before its descriptor goes to the child, so lines already buffered
  // stay ahead of the dump's output. /dev/null is opened at most once per DumpOutput and held by
  // devNull.
  int fd() {
    if (fileToLogTo) {
      fflush(fileToLogTo);
      return fileno(fileToLogTo);
    }
    if (!devNull) devNull = UniqueFd(open("/dev/null", O_WRONLY | O_CLOEXEC));
    return devNull.get();
  }
};

}  // namespace

void regenerateSharedArchive(const char* runtimeHome) {
  char java[kPathSize];
  if (!javaExecutableOf(runtimeHome, java, sizeof java)) return;
  const char* argv[] = {java, "-Xshare:dump", nullptr};
  DumpOutput output;
  ProcessOptions options;
  options.outputFd = output.fd();
  runProcess(argv, options);
}

SharedArchiveDump::~SharedArchiveDump() { finish(); }

bool SharedArchiveDump::start(const char* runtimeHome, const char* master) {
  char java[kPathSize];
  char archive[kPathSize];
  char option[kPathSize + 32];
  if (!javaExecutableOf(runtimeHome, java, sizeof java)) return false;
  // folder_ is cleared on failure, so install() and finish() see no folder to remove.
  if (!install::makeAppTempFolder(folder_, sizeof folder_, master)) {
    folder_[0] = '\0';
    return false;
  }
  // If either path is too long, finish() removes the folder that was just made.
  if (!pathFits(setPath(archive, sizeof archive, folder_, "classes.jsa")) ||
      snprintf(option, sizeof option, "-XX:SharedArchiveFile=%s", archive) >= static_cast<int>(sizeof option)) {
    finish();
    return false;
  }
  const char* argv[] = {java, "-Xshare:dump", option, nullptr};
  DumpOutput output;
  ProcessOptions options;
  // This call is not waited for here; install() or finish() collects the process.
  options.wait = false;
  options.outputFd = output.fd();
  process_ = runProcess(argv, options);
  if (!process_.started) {
    logMessage("Launch Error %d.\n", process_.startError);
    finish();
    return false;
  }
  return true;
}

void SharedArchiveDump::install(const char* runtimeFolder) {
  // An empty folder_ means no dump was started or one was already finished, so there is nothing to
  // wait for or move.
  if (!folder_[0]) return;
  waitForProcess(&process_);
  char archive[kPathSize];
  char target[kPathSize];
  struct stat st;
  // The archive moves only after a successful dump that left a regular file; lstat means a link is
  // not followed. A failed rename is only logged, and finish() then deletes the archive along with
  // the folder.
  if (succeeded(process_) && pathFits(setPath(archive, sizeof archive, folder_, "classes.jsa")) &&
      lstat(archive, &st) == 0 && S_ISREG(st.st_mode) &&
      pathFits(setPath(target, sizeof target, runtimeFolder, "lib/server", "classes.jsa"))) {
    if (rename(archive, target) != 0)
      logError("[Extractor] ERROR - could not move the class-data archive to %s: %s\n", target, strerror(errno));
  }
  finish();
}

// finish() resets process_ and clears folder_, so a later call, such as the destructor's after
// install(), removes nothing.
void SharedArchiveDump::finish() {
  waitForProcess(&process_);
  process_ = ProcessResult();
  if (folder_[0]) removeTree(folder_);
  folder_[0] = '\0';
}

bool versionFilePlaces(const char* updateUrl, const char* component, const char* folder, char* url, char* local) {
  char name[kPathSize];
  return format::versionFileName(name, kPathSize, component) < static_cast<int>(kPathSize) &&
         snprintf(url, kPathSize, "%s%s", updateUrl, name) < static_cast<int>(kPathSize) &&
         setPath(local, kPathSize, folder, name);
}

// Only the 18-character prefix is compared, so any longer URL starting with it counts too; null is
// never invalid.
bool isInvalidUpdateURL(const char* url) { return url && strncmp(url, "http://0.0.254.254", 18) == 0; }

}  // namespace runtime

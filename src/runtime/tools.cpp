#include "runtime/tools.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "format/names.h"
#include "install/locations.h"
#include "install/staging.h"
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
using util::UniqueFile;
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

bool makeStagingFolder(const RuntimeRequest& request, const char* tag, install::StagingFolder* staging, char* temp) {
  if (!install::makeAppTempFolder(temp, kPathSize, request.master)) {
    logError("%s ERROR - could not create a temporary folder in %s: %s\n", tag, request.master, strerror(errno));
    return false;
  }
  staging->hold(temp);
  return true;
}

bool javaExecutableOf(const char* runtimeHome, char* path, size_t capacity) {
  if (!pathFits(setPath(path, capacity, runtimeHome, "bin", "java"))) return false;
  if (chmod(path, 0755) != 0) logError("Error setting java to executable!\n");
  return true;
}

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
  if (!install::makeAppTempFolder(folder_, sizeof folder_, master)) {
    folder_[0] = '\0';
    return false;
  }
  if (!pathFits(setPath(archive, sizeof archive, folder_, "classes.jsa")) ||
      snprintf(option, sizeof option, "-XX:SharedArchiveFile=%s", archive) >= static_cast<int>(sizeof option)) {
    finish();
    return false;
  }
  const char* argv[] = {java, "-Xshare:dump", option, nullptr};
  DumpOutput output;
  ProcessOptions options;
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
  if (!folder_[0]) return;
  waitForProcess(&process_);
  char archive[kPathSize];
  char target[kPathSize];
  struct stat st;
  if (succeeded(process_) && pathFits(setPath(archive, sizeof archive, folder_, "classes.jsa")) &&
      lstat(archive, &st) == 0 && S_ISREG(st.st_mode) &&
      pathFits(setPath(target, sizeof target, runtimeFolder, "lib/server", "classes.jsa"))) {
    if (rename(archive, target) != 0)
      logError("[Extractor] ERROR - could not move the class-data archive to %s: %s\n", target, strerror(errno));
  }
  finish();
}

void SharedArchiveDump::finish() {
  waitForProcess(&process_);
  process_ = ProcessResult();
  if (folder_[0]) removeTree(folder_);
  folder_[0] = '\0';
}

namespace {

// The list's lines that are whole (the component may still be writing it),
// copied into a new file at to; false when there are none.
bool copyCompleteLines(const char* from, const char* to) {
  UniqueFile in(fopen(from, "rbe"));
  if (!in) return false;
  std::string text;
  char block[65536];
  size_t got;
  while ((got = fread(block, 1, sizeof block, in.get())) > 0) text.append(block, got);
  size_t end = text.rfind('\n');
  if (end == std::string::npos) return false;
  UniqueFd fd(util::openNewFile(to, 0600));
  return fd && write(fd.get(), text.data(), end + 1) == static_cast<ssize_t>(end + 1);
}

bool runJava(const char* const* argv) {
  DumpOutput output;
  ProcessOptions options;
  options.outputFd = output.fd();
  return succeeded(runProcess(argv, options));
}

// The check prints the version on standard error: kept, and logged only when it fails.
bool runCheck(const char* const* argv) {
  std::string text;
  ProcessOptions options;
  options.output = &text;
  options.outputLimit = 4096;
  if (succeeded(runProcess(argv, options))) return true;
  logMessage("[Extractor] %s\n", text.c_str());
  return false;
}

// The archives and marks of the component's folder for runtimes other than keep.
void removeOtherRuntimes(const char* guFolder, const char* keep, const char* keepFailed) {
  util::UniqueDir dir(opendir(guFolder));
  if (!dir) return;
  size_t prefix = strlen(install::kGuArchivePrefix);
  while (struct dirent* entry = readdir(dir.get())) {
    if (strncmp(entry->d_name, install::kGuArchivePrefix, prefix) != 0 || strcmp(entry->d_name, keep) == 0 ||
        strcmp(entry->d_name, keepFailed) == 0)
      continue;
    if (unlinkat(dirfd(dir.get()), entry->d_name, 0) == 0)
      logMessage("[Extractor] Removed %s/%s, of another runtime\n", guFolder, entry->d_name);
  }
}

void markFailed(const install::GuClassData& data, const char* what) {
  logError("[Extractor] The GU class-data archive could not be made (%s); no new try on this runtime (%s)\n", what,
           data.failed);
  UniqueFd mark(util::openNewFile(data.failed, 0644));
}

}  // namespace

void makeGuClassData(const install::GuClassData& data, const char* master) {
  if (data.step != install::GuClassData::Step::kMake) return;
  char temp[kPathSize];
  if (!install::makeAppTempFolder(temp, sizeof temp, master)) return;
  install::StagingFolder staging;
  staging.hold(temp);
  char list[kPathSize];
  char archive[kPathSize];
  if (!pathFits(setPath(list, sizeof list, temp, "gu.classlist")) ||
      !pathFits(setPath(archive, sizeof archive, temp, "gu.jsa")))
    return;
  if (!copyCompleteLines(data.classList, list)) {
    logMessage("[Extractor] The GU class list %s holds nothing yet; the next start records it again\n",
               data.classList);
    unlink(data.classList);
    return;
  }
  std::string listOption = std::string("-XX:SharedClassListFile=") + list;
  std::string archiveOption = std::string("-XX:SharedArchiveFile=") + archive;
  const char* cp = data.classPath.c_str();
  const char* dump[] = {data.java, "-Xshare:dump", listOption.c_str(), archiveOption.c_str(), "-cp", cp, nullptr};
  const char* check[] = {data.java, "-Xshare:on", archiveOption.c_str(), "-cp", cp, "-version", nullptr};
  // Behind the start it follows, on whatever the machine has to spare; its children inherit it.
  setpriority(PRIO_PROCESS, 0, 19);
  logMessage("[Extractor] Making the GU class-data archive %s\n", data.archive);
  if (!runJava(dump)) return markFailed(data, "the dump failed");
  if (!runCheck(check)) return markFailed(data, "the runtime does not map the archive it dumped");
  if (chmod(archive, 0644) != 0 || rename(archive, data.archive) != 0) {
    logError("[Extractor] ERROR - could not move the GU class-data archive to %s: %s\n", data.archive,
             strerror(errno));
    return;
  }
  logMessage("[Extractor] Made the GU class-data archive %s\n", data.archive);
  char folder[kPathSize];
  strcpy(folder, data.archive);
  char* slash = strrchr(folder, '/');
  if (!slash) return;
  *slash = '\0';
  removeOtherRuntimes(folder, slash + 1, strrchr(data.failed, '/') + 1);
}

bool versionFilePlaces(const char* updateUrl, const char* component, const char* folder, char* url, char* local) {
  char name[kPathSize];
  return format::versionFileName(name, kPathSize, component) < static_cast<int>(kPathSize) &&
         snprintf(url, kPathSize, "%s%s", updateUrl, name) < static_cast<int>(kPathSize) &&
         setPath(local, kPathSize, folder, name);
}

bool isInvalidUpdateURL(const char* url) { return url && strncmp(url, "http://0.0.254.254", 18) == 0; }

}  // namespace runtime

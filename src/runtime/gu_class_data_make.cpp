#include "runtime/gu_class_data_make.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/files.h"
#include "util/holders.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/process.h"

using install::GuClassData;
using util::UniqueFd;
using util::UniqueFile;
using util::kPathSize;
using util::logError;
using util::logMessage;
using util::pathFits;
using util::setPath;

namespace runtime {

namespace {

// Each child of the making gets this long; a dump normally takes a few seconds.
constexpr int64_t kChildLimitMillis = 120 * 1000;

// A new private file of the component's folder, removed when it goes out of
// scope unless it was renamed away. Its name has the archives' prefix, so one
// left by a run that was killed goes with the next archive made.
struct StagedFile {
  char path[kPathSize] = "";
  UniqueFd fd;
  bool make(const char* folder) {
    char name[64];
    snprintf(name, sizeof name, "%sXXXXXX", install::kGuArchivePrefix);
    if (!pathFits(setPath(path, sizeof path, folder, name))) return false;
    fd = UniqueFd(mkostemp(path, O_CLOEXEC));
    if (!fd) path[0] = '\0';
    return static_cast<bool>(fd);
  }
  ~StagedFile() {
    if (path[0]) unlink(path);
  }
};

// The making's own lock, taken without waiting; an invalid descriptor when
// another run holds it (logged) or it cannot be had.
UniqueFd takeMakingLock(const GuClassData& data) {
  char path[kPathSize];
  if (!pathFits(setPath(path, sizeof path, data.folder, install::kGuMakeLockName))) return UniqueFd();
  UniqueFd fd(open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != util::effectiveUid()) {
    logMessage("[Extractor] No GU class-data archive made: cannot use the lock %s\n", path);
    return UniqueFd();
  }
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    logMessage("[Extractor] Another run is making the GU class-data archive %s; leaving it to that one\n",
               data.archive);
    return UniqueFd();
  }
  return fd;
}

// The list's lines that are whole (the component may still be writing it),
// written to to; false when there are none. The list is opened as a trusted
// file, never through a link.
bool copyCompleteLines(const char* from, int to) {
  util::Result refusal;
  UniqueFile in(util::openTrustedFile(from, "GU class list", &refusal));
  if (!in) {
    if (!refusal.ok()) logMessage("[Extractor] %s\n", refusal.message().c_str());
    return false;
  }
  std::string text;
  char block[65536];
  size_t got;
  while ((got = fread(block, 1, sizeof block, in.get())) > 0) text.append(block, got);
  size_t end = text.rfind('\n');
  return end != std::string::npos && write(to, text.data(), end + 1) == static_cast<ssize_t>(end + 1);
}

enum class Outcome { kDone, kFailed, kTooLong };

// A child of the making, its standard output (and error, when given) to the
// descriptors given; one still running after the limit is killed.
Outcome runBounded(const char* const* argv, int outputFd, int errorFd) {
  util::ProcessOptions options;
  options.wait = false;
  options.outputFd = outputFd;
  options.errorFd = errorFd;
  util::ProcessResult result = util::runProcess(argv, options);
  if (!result.started) return Outcome::kFailed;
  if (!util::waitForProcessWithin(&result, kChildLimitMillis)) return Outcome::kTooLong;
  return util::succeeded(result) ? Outcome::kDone : Outcome::kFailed;
}

// The dump names every class it cannot preload on its standard output:
// expected lines, for the run's log (nowhere when there is no log file).
int dumpOutputFd(UniqueFd* devNull) {
  if (util::fileToLogTo) {
    fflush(util::fileToLogTo);
    return fileno(util::fileToLogTo);
  }
  *devNull = UniqueFd(open("/dev/null", O_WRONLY | O_CLOEXEC));
  return devNull->get();
}

// The first lines a failed check printed, for the log.
void logCheckOutput(int fd) {
  char text[4096];
  ssize_t got = pread(fd, text, sizeof text - 1, 0);
  text[got > 0 ? got : 0] = '\0';
  logMessage("[Extractor] %s\n", text);
}

// The archives and marks of the component's folder for runtimes other than
// keep, and files left by makings that were stopped.
void removeOtherRuntimes(const GuClassData& data) {
  util::UniqueDir dir(opendir(data.folder));
  if (!dir) return;
  const char* keep = strrchr(data.archive, '/') + 1;
  const char* keepFailed = strrchr(data.failed, '/') + 1;
  const char* keepChecked = strrchr(data.checked, '/') + 1;
  size_t prefix = strlen(install::kGuArchivePrefix);
  while (struct dirent* entry = readdir(dir.get())) {
    if (strncmp(entry->d_name, install::kGuArchivePrefix, prefix) != 0 || strcmp(entry->d_name, keep) == 0 ||
        strcmp(entry->d_name, keepFailed) == 0 || strcmp(entry->d_name, keepChecked) == 0)
      continue;
    if (unlinkat(dirfd(dir.get()), entry->d_name, 0) == 0)
      logMessage("[Extractor] Removed %s/%s, of another runtime or an unfinished making\n", data.folder, entry->d_name);
  }
}

// A failure of the runtime is marked, so that later starts do not try again;
// a child that ran too long may run in time at a later start.
void sayNotMade(const GuClassData& data, Outcome outcome, const char* what) {
  if (outcome == Outcome::kTooLong) {
    logMessage("[Extractor] The GU class-data archive was not made: %s took longer than %lld s and was stopped\n",
               what, static_cast<long long>(kChildLimitMillis / 1000));
    return;
  }
  logError("[Extractor] The GU class-data archive could not be made (%s failed); no new try on this runtime (%s)\n",
           what, data.failed);
  UniqueFd mark(util::openNewFile(data.failed, 0644));
}

// The dumped archive readable by all, on disk before its rename: a crash must
// not leave a whole name over a body that never reached the disk.
bool settle(const char* archive) {
  UniqueFd fd(open(archive, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  return fd && fchmod(fd.get(), 0644) == 0 && fsync(fd.get()) == 0;
}

// Records the archive in place as the file whose checksums were checked.
// Without the record, starts have the JVM check them every time.
void seal(const GuClassData& data) {
  struct stat st;
  if (lstat(data.archive, &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::string identity = install::archiveIdentity(st);
  util::Result written =
      util::writeFileAtomically(data.folder, strrchr(data.checked, '/') + 1, 0644, [&](FILE* out, std::string* why) {
        if (fwrite(identity.data(), 1, identity.size(), out) == identity.size()) return true;
        *why = strerror(errno);
        return false;
      });
  if (!written.ok())
    logMessage("[Extractor] Could not record the GU class-data archive: %s\n", written.message().c_str());
}

// The archive made and renamed into place; false when it was not.
bool makeUnderLock(const GuClassData& data) {
  StagedFile list;
  StagedFile archive;
  StagedFile checkOutput;
  if (!list.make(data.folder) || !archive.make(data.folder) || !checkOutput.make(data.folder)) return false;
  if (!copyCompleteLines(data.classList, list.fd.get())) {
    logMessage("[Extractor] The GU class list %s holds nothing yet; the next start records it again\n",
               data.classList);
    unlink(data.classList);
    return false;
  }
  std::string listOption = std::string("-XX:SharedClassListFile=") + list.path;
  std::string archiveOption = std::string("-XX:SharedArchiveFile=") + archive.path;
  const char* cp = data.classPath.c_str();
  const char* dump[] = {data.java, "-Xshare:dump", listOption.c_str(), archiveOption.c_str(), "-cp", cp, nullptr};
  // The checksums are checked here, once, so that starts need not read the whole archive.
  const char* check[] = {data.java, "-Xshare:on", "-XX:+VerifySharedSpaces", archiveOption.c_str(), "-cp", cp,
                         "-version", nullptr};
  // Behind the start it follows, on whatever the machine has to spare; its children inherit it.
  setpriority(PRIO_PROCESS, 0, 19);
  logMessage("[Extractor] Making the GU class-data archive %s\n", data.archive);
  UniqueFd devNull;
  Outcome outcome = runBounded(dump, dumpOutputFd(&devNull), -1);
  if (outcome != Outcome::kDone) {
    sayNotMade(data, outcome, "the dump");
    return false;
  }
  outcome = runBounded(check, checkOutput.fd.get(), checkOutput.fd.get());
  if (outcome == Outcome::kFailed) logCheckOutput(checkOutput.fd.get());
  if (outcome != Outcome::kDone) {
    sayNotMade(data, outcome, "mapping the archive it dumped");
    return false;
  }
  if (!settle(archive.path) || rename(archive.path, data.archive) != 0) {
    logError("[Extractor] ERROR - could not move the GU class-data archive to %s: %s\n", data.archive,
             strerror(errno));
    return false;
  }
  archive.path[0] = '\0';
  logMessage("[Extractor] Made the GU class-data archive %s\n", data.archive);
  seal(data);
  return true;
}

}  // namespace

void makeGuClassData(const GuClassData& data) {
  if (data.step != GuClassData::Step::kMake || !data.java[0]) return;
  UniqueFd lock(takeMakingLock(data));
  if (lock && makeUnderLock(data)) removeOtherRuntimes(data);
}

}  // namespace runtime

#include "util/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <functional>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "util/holders.h"
#include "util/log.h"
#include "util/paths.h"

namespace util {

namespace {

// One copy buffer for the whole process: copies happen on the main thread only.
constexpr size_t kCopyBufSize = 50000;
char copyBuf[kCopyBufSize];

// Only the folder itself and its parent: a short dot name such as ".a" is a
// real entry, and skipping it would leave it behind or leave it uncopied.
bool isSkippedName(const char* name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }

// Copies an open source into an open destination; false on a read or write error.
bool copyStream(FILE* in, FILE* out) {
  for (;;) {
    size_t n = fread(copyBuf, 1, kCopyBufSize, in);
    if (n > 0 && fwrite(copyBuf, 1, n, out) != n) return false;
    if (n < kCopyBufSize) return !ferror(in);
  }
}

void logChmodCommand(const char* prefix, const char* path) {
  logMessage("[ChMod] Executing %s\"%s\"\n", prefix, path);
}

// A file that did not exist before: whatever sits at the name (a link that
// another user planted, or a file they could have linked elsewhere) is refused.
FILE* createNewFile(const char* path) {
  int fd = openNewFile(path, 0755);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "wb");
  if (!file) close(fd);
  return file;
}

// Deeper trees than this are left (logged) rather than running out of
// descriptors: each level holds its folder open.
constexpr int kMaxRemoveDepth = 400;

struct RemoveWalk {
  dev_t device;  // the tree's file system: a mount inside it is never entered
  uid_t self;
};

bool removeEntryAt(const RemoveWalk& walk, int parent, const char* name, int depth);

// Removes everything in the open folder fd; true when it is empty afterwards.
bool emptyOpenFolder(const RemoveWalk& walk, int fd, int depth) {
  // The names are read first: removing while listing may skip entries.
  std::vector<std::string> names;
  {
    int listing = dup(fd);
    if (listing < 0) return false;
    UniqueDir dir(fdopendir(listing));
    if (!dir) {
      close(listing);
      return false;
    }
    while (struct dirent* entry = readdir(dir.get()))
      if (!isSkippedName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  bool empty = true;
  for (const std::string& name : names) empty = removeEntryAt(walk, fd, name.c_str(), depth) && empty;
  return empty;
}

bool removeEntryAt(const RemoveWalk& walk, int parent, const char* name, int depth) {
  struct stat seen;
  if (fstatat(parent, name, &seen, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(seen.st_mode)) {
    // A name in a folder of ours: unlinking it never touches what a link
    // leads to, nor another name of the same file.
    if (unlinkat(parent, name, 0) == 0 || errno == ENOENT) return true;
    logMessage("[Delete] Could not remove %s: %s\n", name, strerror(errno));
    return false;
  }
  if (seen.st_dev != walk.device) {
    logError("[Delete] WARNING - leaving %s: it is another file system mounted in the tree\n", name);
    return false;
  }
  if (seen.st_uid != walk.self) {
    logError("[Delete] WARNING - leaving %s: another user (%d) owns it\n", name, static_cast<int>(seen.st_uid));
    return false;
  }
  if (depth >= kMaxRemoveDepth) {
    logError("[Delete] WARNING - leaving %s: the tree is deeper than %d levels\n", name, kMaxRemoveDepth);
    return false;
  }
  UniqueFd fd(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat opened;
  // What was opened must be what was judged: a name swapped in between is left.
  if (!fd || fstat(fd.get(), &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) {
    logError("[Delete] WARNING - leaving %s: it changed while being removed\n", name);
    return false;
  }
  // Closed to everyone else first: from here on no other user can add,
  // rename or swap anything in it.
  if ((opened.st_mode & (S_IWGRP | S_IWOTH)) && fchmod(fd.get(), kPrivateFolderMode) != 0) {
    logError("[Delete] WARNING - leaving %s: it cannot be closed to other users\n", name);
    return false;
  }
  if (!emptyOpenFolder(walk, fd.get(), depth + 1)) {
    logMessage("[Delete] Leaving folder %s: not everything in it could be removed\n", name);
    return false;
  }
  fd.reset();
  // Only an empty folder can go this way, so even a name swapped in after
  // the emptying loses nothing.
  if (unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
  logMessage("[Delete] Could not remove folder %s: %s\n", name, strerror(errno));
  return false;
}

}  // namespace

namespace {

// The run never changes its user, so the id is asked for once; a forked child
// (which may change its user) asks again.
uid_t cachedEuid = static_cast<uid_t>(-1);
bool haveEuid = false;

void forgetEuid() { haveEuid = false; }

}  // namespace

uid_t effectiveUid() {
  if (!haveEuid) {
    static bool registered = pthread_atfork(nullptr, nullptr, forgetEuid) == 0;
    (void)registered;
    cachedEuid = geteuid();
    haveEuid = true;
  }
  return cachedEuid;
}

bool isTrustedOwner(uid_t uid) { return uid == 0 || uid == effectiveUid(); }

bool isRegularFile(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

int openNewFile(const char* path, mode_t mode) {
  return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

bool removeTreeAt(int parent, const char* name) {
  struct stat top;
  if (fstatat(parent, name, &top, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  RemoveWalk walk{top.st_dev, effectiveUid()};
  return removeEntryAt(walk, parent, name, 0);
}

bool emptyFolder(const char* path) {
  UniqueFd fd(open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0) return false;
  if (st.st_uid != effectiveUid()) {
    logError("[Delete] WARNING - leaving %s: another user (%d) owns it\n", path, static_cast<int>(st.st_uid));
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && fchmod(fd.get(), kPrivateFolderMode) != 0) return false;
  logMessage("[Delete] Emptying %s\n", path);
  return emptyOpenFolder(RemoveWalk{st.st_dev, st.st_uid}, fd.get(), 1);
}

bool removeTree(const char* path) {
  std::string full(path);
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  size_t slash = full.rfind('/');
  std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : full.substr(0, slash));
  std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  UniqueFd fd(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return errno == ENOENT;
  logMessage("[Delete] Removing %s\n", path);
  return removeTreeAt(fd.get(), name.c_str());
}

bool pathFits(const char* result) {
  if (result) return true;
  logError("[Utils] ERROR - %s\n", pathError());
  return false;
}

Result makeDir(const char* path, mode_t mode) {
  struct stat st;
  if (lstat(path, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Result();
    return Result::failed(std::string(S_ISLNK(st.st_mode) ? "a link" : "a file") + " is in the place of the folder " +
                          path + "; not using it");
  }
  if (mkdir(path, mode) != 0)
    return Result::failed(std::string("could not create the folder ") + path + ": " + strerror(errno));
  if (!ok(setMode(path, mode))) return Result::failed(std::string("could not set the mode of the new folder ") + path);
  return Result();
}

Status setMode(const char* path, mode_t mode) {
  char command[32];
  snprintf(command, sizeof command, "chmod %o ", static_cast<unsigned>(mode));
  logChmodCommand(command, path);
  // fchmodat cannot refuse a link here; an O_PATH descriptor opened without
  // following one can, and fchmod through /proc then changes that very file.
  UniqueFd fd(open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return Status::kFailed;
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || S_ISLNK(st.st_mode)) return Status::kFailed;
  char viaProc[64];
  snprintf(viaProc, sizeof viaProc, "/proc/self/fd/%d", fd.get());
  return chmod(viaProc, mode) == 0 ? Status::kOk : Status::kFailed;
}

bool isTrustedFolder(const char* path, const char** why, struct stat* seen) {
  struct stat own;
  struct stat& st = seen ? *seen : own;
  if (lstat(path, &st) != 0) {
    *why = "it cannot be read";
    return false;
  }
  return isTrustedFolderSeen(st, why);
}

bool isTrustedFolderSeen(const struct stat& st, const char** why) {
  if (S_ISLNK(st.st_mode)) {
    *why = "it is a link";
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *why = "it is not a folder";
    return false;
  }
  if (!isTrustedOwner(st.st_uid)) {
    *why = "another user owns it";
    return false;
  }
  return true;
}

FILE* openTrustedFile(const char* path, const char* what, Result* refusal) {
  return openTrustedFileAt(AT_FDCWD, path, path, what, refusal);
}

FILE* openTrustedFileAt(int folder, const char* name, const char* path, const char* what, Result* refusal) {
  *refusal = Result();
  UniqueFd fd(openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  const char* why = nullptr;
  struct stat st;
  if (!fd) {
    if (errno != ELOOP) return nullptr;
    why = "it is a link";
  } else if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "it is not a regular file";
  } else if (!isTrustedOwner(st.st_uid)) {
    why = "another user owns it";
  } else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    why = "other users can write it";
  }
  if (why) {
    *refusal = Result::failed(std::string("ignoring the ") + what + " " + path + ": " + why);
    return nullptr;
  }
  FILE* file = fdopen(fd.get(), "rb");
  if (file) fd.release();
  return file;
}

Result writeFileAtomically(const std::string& folder, const std::string& name, mode_t mode,
                           const std::function<bool(FILE* out, std::string* why)>& fill) {
  std::string path = folder + "/" + name;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return Result::failed(path + " is " + (S_ISLNK(st.st_mode) ? "a link" : "not a regular file") +
                          "; it is left as it is");
  // mkostemp creates the name exclusively (never through a link), mode 0600
  // until the file is complete.
  std::string temp = folder + "/." + name + "-XXXXXX";
  int fd = mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) return Result::failed("cannot create a file in " + folder + ": " + strerror(errno));
  UniqueFile out(fdopen(fd, "wb"));
  if (!out) close(fd);
  std::string why = out ? "" : strerror(errno);
  bool done = out && fill(out.get(), &why);
  // On disk before the rename, so that a crash leaves the old content or the
  // new, never a renamed empty file.
  if (done && (fflush(out.get()) != 0 || fchmod(fileno(out.get()), mode) != 0 || fsync(fileno(out.get())) != 0)) {
    why = strerror(errno);
    done = false;
  }
  if (out && out.close() != 0 && done) {
    why = strerror(errno);
    done = false;
  }
  if (done && rename(temp.c_str(), path.c_str()) != 0) {
    why = strerror(errno);
    done = false;
  }
  if (done) {
    // The rename itself lasts once the folder is on disk; failing that only
    // risks the old content coming back, so it is not an error.
    UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) fsync(dir.get());
    return Result();
  }
  unlink(temp.c_str());
  return Result::failed("cannot write " + path + ": " + why);
}

static int chmodEntry(const char* path, const struct stat* st, int type, struct FTW*) {
  if (type == FTW_SL || type == FTW_SLN) return 0;
  if (type == FTW_NS || chmod(path, 0755) != 0) {
    logError("[ChMod] ERROR - could not set mode 755 on %s\n", path);
    return 1;
  }
  return 0;
}

Status chmodR755(const char* path) {
  logChmodCommand("chmod -R 755 ", path);
  // FTW_PHYS: a link inside the tree is never followed out of it.
  return nftw(path, chmodEntry, 32, FTW_PHYS) == 0 ? Status::kOk : Status::kFailed;
}

long countFolderEntries(const char* folder) {
  UniqueDir dir(opendir(folder));
  if (!dir) return 0;
  long count = 0;
  while (readdir(dir.get())) ++count;
  return count;
}

bool doesFileExist(const char* path) {
  if (!UniqueFile(fopen(path, "rb"))) return false;
  logMessage("File exists: %s\n", path);
  return true;
}

// What copying one file came to. A side that cannot be opened is logged,
// with the caller's tag; a failed write is the caller's to say.
enum class FileCopy { kCopied, kNotOpened, kNotWritten };

static FileCopy copyOneFile(const char* tag, const char* from, const char* to) {
  logMessage("%s Copying FILE %s\n", tag, to);
  UniqueFile in(fopen(from, "rb"));
  if (!in) {
    logMessage("%s *************************** Unable to open source file for copy %s\n", tag, from);
    return FileCopy::kNotOpened;
  }
  UniqueFile out(createNewFile(to));
  if (!out) {
    logMessage("%s *************************** Unable to open destination file for copy %s\n", tag, to);
    return FileCopy::kNotOpened;
  }
  bool copied = copyStream(in.get(), out.get());
  return out.close() == 0 && copied ? FileCopy::kCopied : FileCopy::kNotWritten;
}

Status copyFile(const char* source, const char* destination) {
  FileCopy copied = copyOneFile("[Extractor]", source, destination);
  if (copied == FileCopy::kNotWritten) logError("[Extractor] Failed to write %s: %s\n", destination, strerror(errno));
  return copied == FileCopy::kCopied ? Status::kOk : Status::kFailed;
}

static bool copyLink(const char* source, const char* destination) {
  char target[kPathSize];
  ssize_t n = readlink(source, target, sizeof target);
  if (n < 0 || static_cast<size_t>(n) >= sizeof target) return false;
  target[n] = '\0';
  return symlink(target, destination) == 0;
}

Status copyFolder(const char* source, const char* destination) {
  UniqueDir dir(opendir(source));
  if (!dir) {
    logMessage("[CopyFolder] SourceDir from '%s' is NULL\n", source);
    return Status::kFailed;
  }
  char from[kPathSize];
  char to[kPathSize];
  while (struct dirent* entry = readdir(dir.get())) {
    if (isSkippedName(entry->d_name)) continue;
    if (!pathFits(setPath(from, sizeof from, source, entry->d_name)) ||
        !pathFits(setPath(to, sizeof to, destination, entry->d_name)))
      return Status::kFailed;
    struct stat st;
    if (lstat(from, &st) != 0) {
      logMessage("[CopyFolder] *************************** Unable to open source file for copy %s\n", from);
      return Status::kFailed;
    }
    if (S_ISLNK(st.st_mode)) {
      logMessage("[CopyFolder] Copying LINK %s\n", to);
      if (!copyLink(from, to)) {
        logMessage("[CopyFolder] *************************** Failed to copy %s to %s\n", from, to);
        return Status::kFailed;
      }
    } else if (S_ISDIR(st.st_mode)) {
      logMessage("[CopyFolder] Copying DIR %s\n", to);
      Result made = makeDir(to);
      if (!made.ok()) {
        logError("[CopyFolder] ERROR - %s\n", made.message().c_str());
        logMessage("[CopyFolder] *************************** Failed to copy %s to %s (could not create target folder)\n",
                   from, to);
        return Status::kFailed;
      }
      if (!ok(copyFolder(from, to))) {
        logMessage("[CopyFolder] *************************** Failed to copy %s to %s\n", from, to);
        return Status::kFailed;
      }
    } else {
      FileCopy copied = copyOneFile("[CopyFolder]", from, to);
      if (copied == FileCopy::kNotWritten)
        logMessage("[CopyFolder] *************************** Failed to copy %s to %s\n", from, to);
      if (copied != FileCopy::kCopied) return Status::kFailed;
    }
  }
  return Status::kOk;
}

// The creation time a name carries right after its prefix (milliseconds since
// the epoch), in seconds; -1 when there is none.
static time_t timeInName(const char* rest) {
  char* end = nullptr;
  errno = 0;
  unsigned long long millis = strtoull(rest, &end, 10);
  if (end == rest || errno != 0 || (*end != '-' && *end != '\0')) return -1;
  return static_cast<time_t>(millis / 1000);
}

int pruneFiles(const char* folder, const char* prefix, size_t keepNewest, long maxAgeSeconds, const char* keep,
               long* entriesLeft, bool namesCarryTime) {
  if (entriesLeft) *entriesLeft = 0;
  UniqueDir dir(opendir(folder));
  if (!dir) return 0;
  struct Entry {
    std::string name;
    time_t modified;
  };
  const size_t prefixLength = strlen(prefix);
  const time_t now = time(nullptr);
  std::vector<std::string> candidates;
  long listed = 0;
  size_t named = 0;
  while (struct dirent* entry = readdir(dir.get())) {
    ++listed;
    if (strncmp(entry->d_name, prefix, prefixLength) != 0 || entry->d_type == DT_DIR) continue;
    ++named;
    // A name whose own time says it is young enough to stay needs no look at
    // the file; one from the future (a clock set back) is judged by its file.
    if (namesCarryTime && maxAgeSeconds >= 0 && keepNewest == SIZE_MAX) {
      time_t born = timeInName(entry->d_name + prefixLength);
      if (born >= 0 && born <= now && now - born <= maxAgeSeconds) continue;
    }
    candidates.emplace_back(entry->d_name);
  }
  if (entriesLeft) *entriesLeft = listed;
  // No more names than are kept, and none old: nothing can go.
  if (named <= keepNewest && (maxAgeSeconds < 0 || candidates.empty())) return 0;
  std::vector<Entry> entries;
  const int fd = dirfd(dir.get());
  for (const std::string& name : candidates) {
    struct stat st;
    // Relative to the open folder and never through a link: what is judged is
    // what is removed.
    if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
    if (st.st_uid != effectiveUid()) continue;
    entries.push_back({name, st.st_mtime});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.modified > b.modified; });
  int removed = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    bool tooMany = i >= keepNewest;
    bool tooOld = maxAgeSeconds >= 0 && now - entries[i].modified > maxAgeSeconds;
    // The file being written counts among those kept, whatever its time.
    if (keep && entries[i].name == keep) continue;
    if ((tooMany || tooOld) && unlinkat(fd, entries[i].name.c_str(), 0) == 0) ++removed;
  }
  if (entriesLeft) *entriesLeft = listed - removed;
  return removed;
}

// A destination that exists must be a real folder of ours (or root's) for the
// rename or the copy fallback to land in it.
static Result checkDestination(const char* to) {
  struct stat st;
  if (lstat(to, &st) != 0) return Result();
  const char* why = nullptr;
  if (S_ISLNK(st.st_mode))
    why = "a link";
  else if (!S_ISDIR(st.st_mode))
    why = "not a folder";
  else if (!isTrustedOwner(st.st_uid))
    why = "a folder that another user owns";
  if (!why) return Result();
  return Result::failed(std::string(to) + " is " + why + "; refusing to put anything there");
}

// doRename's last resort: the folder copied into a new destination.
static Result copyInsteadOfRename(const char* from, const char* to) {
  logMessage("[Rename] Can do no better than a copy on this filesystem\n");
  // The name may have been taken while the rename was retried.
  Result usable = checkDestination(to);
  if (!usable.ok()) return usable;
  Result made = makeDir(to);
  if (!made.ok()) return made;
  logMessage("[Rename] Created folder %s\n", to);
  if (!ok(copyFolder(from, to))) {
    logMessage("[Rename] Copy failed too! Severe filesystem issues.\n");
    return Result::failed(std::string("could not rename or copy ") + from + " to " + to);
  }
  logMessage("[Rename] Copied %s to %s\n", from, to);
  return Result();
}

Result doRename(const char* from, const char* to) {
  printWorkingDir();
  Result usable = checkDestination(to);
  if (!usable.ok()) return usable;
  int attempt = 0;
  while (rename(from, to) != 0) {
    int err = errno;
    if (attempt == 10) {
      logMessage("[Rename] [FAIL] Could not rename '%s' to '%s' [%d]\n", from, to, err);
      return copyInsteadOfRename(from, to);
    }
    logMessage("[Rename] Could not rename '%s' to '%s' [%d]\n", from, to, err);
    struct timespec wait = {0, 300 * 1000 * 1000};
    nanosleep(&wait, nullptr);
    ++attempt;
  }
  logMessage("[Rename] File '%s' renamed to '%s'\n", from, to);
  return Result();
}

}  // namespace util

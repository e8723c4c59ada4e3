#include "install/locations.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "format/names.h"
#include "util/files.h"
#include "util/holders.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"

using util::Result;
using util::UniqueDir;
using util::UniqueMem;
using util::allocCopy;
using util::allocSubstring;
using util::effectiveUid;
using util::indexOf;
using util::isTrustedFolder;
using util::isTrustedOwner;
using util::kPathSize;
using util::kPrivateFolderMode;
using util::kPrivateTreeMode;
using util::logError;
using util::logMessage;
using util::makeDir;
using util::ok;
using util::pathFits;
using util::removeTreeAt;
using util::setMode;
using util::setPath;

namespace install {

// HOME when it names a real folder of the real user's: the common case, and
// no password-database lookup (files, sockets) is needed for it. A HOME that
// is someone else's (root's run with the user's environment kept) is not used.
static const char* usableHome() {
  const char* home = getenv("HOME");
  struct stat st;
  if (!home || home[0] != '/' || stat(home, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
    return nullptr;
  return home;
}

// makeDir, its failure logged: the folders made here are the run's own, so a
// failure is an error wherever it happens.
static bool makeFolder(const char* path, mode_t mode) {
  Result made = makeDir(path, mode);
  if (!made.ok()) logError("[Utils] ERROR - %s\n", made.message().c_str());
  return made.ok();
}

static const char* realUserHome() {
  if (const char* home = usableHome()) return home;
  if (struct passwd* pw = getpwuid(getuid())) return pw->pw_dir;
  const char* home = getenv("HOME");
  if (home && *home) {
    logMessage("[Utils] No password-database entry for user %d; using HOME\n", static_cast<int>(getuid()));
    return home;
  }
  logError("[Utils] ERROR - no home folder is known for user %d (no password-database entry and no HOME)\n",
           static_cast<int>(getuid()));
  return nullptr;
}

const char* locateHomeFolder() { return realUserHome(); }

char* locateSharedDirectory(const char* installType) {
  if (strcmp(installType, "perm_all") == 0) {
    logMessage("Permanent install for all users\n");
    char* dir = static_cast<char*>(calloc(kPathSize, 1));
    strcpy(dir, "/opt");
    return dir;
  }
  logMessage(strcmp(installType, "perm_user") == 0 ? "Permanent install for current user\n" : "Temporary install\n");
  const char* home = realUserHome();
  if (!home) return nullptr;
  logMessage("HomeDir is %s\n", home);
  static const char kSuffix[] = "/.Tessaron";
  if (strlen(home) + strlen(kSuffix) >= kPathSize) {
    logError("[Utils] ERROR - home folder path too long: %s\n", home);
    return nullptr;
  }
  char* dir = static_cast<char*>(calloc(kPathSize, 1));
  strcpy(dir, home);
  strcat(dir, kSuffix);
  // The user may have made it a link to another disk: that is their choice,
  // so only a missing folder is created here.
  struct stat st;
  if (stat(dir, &st) != 0) {
    makeFolder(dir, kPrivateTreeMode);
  } else if (S_ISDIR(st.st_mode) && st.st_uid == effectiveUid() && (st.st_mode & (S_IWGRP | S_IWOTH))) {
    // An older release left it open to everyone.
    if (!ok(setMode(dir, kPrivateTreeMode))) logError("[Utils] ERROR - could not close %s to other users\n", dir);
  }
  return dir;
}

bool makePrivateFolder(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) return makeFolder(path, kPrivateFolderMode);
  const char* why = nullptr;
  if (S_ISLNK(st.st_mode))
    why = "it is a link";
  else if (!S_ISDIR(st.st_mode))
    why = "it is not a folder";
  else if (st.st_uid != effectiveUid())
    why = "another user owns it";
  if (why) {
    logError("[Utils] ERROR - the private folder %s cannot be used: %s\n", path, why);
    return false;
  }
  return (st.st_mode & 07777) == kPrivateFolderMode || ok(setMode(path, kPrivateFolderMode));
}

// The base of the user's private state: $XDG_STATE_HOME when it is an
// absolute path, else ~/.local/state (both created when missing; above the
// application's own folder, links are the user's choice).
static bool locateStateHome(std::string* base) {
  const char* xdg = getenv("XDG_STATE_HOME");
  if (xdg && xdg[0] == '/') {
    *base = xdg;
  } else {
    const char* home = getenv("HOME");
    if (!home || home[0] != '/') home = realUserHome();
    if (!home) return false;
    std::string local = std::string(home) + "/.local";
    struct stat st;
    if (stat(local.c_str(), &st) != 0 && !makeFolder(local.c_str(), kPrivateTreeMode)) return false;
    *base = local + "/state";
  }
  struct stat st;
  return stat(base->c_str(), &st) == 0 || makeFolder(base->c_str(), kPrivateFolderMode);
}

char* locateUserFolder(char* destination, size_t capacity, const char* master) {
  struct stat st;
  if (lstat(master, &st) == 0 && st.st_uid == effectiveUid()) {
    if (!pathFits(setPath(destination, capacity, master))) return nullptr;
    return destination;
  }
  std::string base;
  if (!locateStateHome(&base)) {
    logError("[Utils] ERROR - no private folder can be made for user %d\n", static_cast<int>(effectiveUid()));
    return nullptr;
  }
  const char* slash = strrchr(master, '/');
  if (!pathFits(setPath(destination, capacity, base.c_str(), slash ? slash + 1 : master))) return nullptr;
  return makePrivateFolder(destination) ? destination : nullptr;
}

char* makeAppFolder(char* destination, size_t capacity, const char* parent, const char* component,
                    const char* version) {
  char name[kPathSize];
  int n = snprintf(name, sizeof name, "Tessaron-%s-%s-complete", component, version);
  if (n < 0 || static_cast<size_t>(n) >= sizeof name) {
    logError("[Utils] ERROR - version folder name too long for %s\n", component);
    return nullptr;
  }
  char* path = setPath(destination, capacity, parent, name);
  pathFits(path);
  return path;
}

char* makeAppTempFolder(char* destination, size_t capacity, const char* parent) {
  char name[64];
  snprintf(name, sizeof name, "%sXXXXXX", kTempFolderPrefix);
  if (!pathFits(setPath(destination, capacity, parent, name))) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  return mkdtemp(destination);
}

void removeStaleTempFolders(const char* master, FolderListing* listing) {
  if (listing) {
    listing->names.clear();
    listing->listed = false;
  }
  UniqueDir dir(opendir(master));
  if (!dir) return;
  const int fd = dirfd(dir.get());
  std::vector<std::string> stale;
  while (struct dirent* entry = readdir(dir.get())) {
    if (listing) listing->names.emplace_back(entry->d_name);
    if (strncmp(entry->d_name, kTempFolderPrefix, strlen(kTempFolderPrefix)) != 0) continue;
    // Only a folder can be one: a file of that name needs no look.
    if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
    struct stat st;
    // Another user's folder, or a link, is not ours to remove.
    if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != effectiveUid())
      continue;
    stale.emplace_back(entry->d_name);
  }
  if (listing) listing->listed = true;
  for (const std::string& name : stale) {
    logMessage("[Extractor] Removing %s/%s, left by an interrupted run\n", master, name.c_str());
    if (removeTreeAt(fd, name.c_str()) && listing)
      listing->names.erase(std::find(listing->names.begin(), listing->names.end(), name));
  }
}

bool isValidVersion(const char* version) {
  size_t length = strlen(version);
  return length >= 1 && length <= 18 && strspn(version, "0123456789") == length;
}

bool isValidRuntimeName(const char* name) {
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c; ++c)
    if (*c == '/' || *c < 0x20 || *c == 0x7f) return false;
  return strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

bool isValidAppName(const char* name) { return *name && isValidRuntimeName(name); }

int checkAppFolderName(const char* folderName, const char* component) {
  int first = indexOf(folderName, '-', 1);
  int second = indexOf(folderName, '-', 2);
  if (first < 0 || second < 0) return -1;
  UniqueMem<char> segment(allocSubstring(folderName, first + 1, second - first - 1));
  return strcmp(segment.get(), component);
}

long pickVersionFromAppFolderName(const char* folderName) {
  int second = indexOf(folderName, '-', 2);
  int third = indexOf(folderName, '-', 3);
  if (second < 0 || third < 0) return -1;
  UniqueMem<char> segment(allocSubstring(folderName, second + 1, third - second - 1));
  return atol(segment.get());
}

namespace {

bool isLaunchPropertiesName(const char* name) {
  return strncmp(name, format::kLaunchPropertiesPrefix, sizeof format::kLaunchPropertiesPrefix - 1) == 0;
}

// The folder of a runtime with the empty name. Only the segments between
// the dashes are matched for other names, but an empty second segment is
// also what an App Name that begins with "-" gives its folders: for the
// empty name the whole form is checked, so no application folder is taken
// for a runtime.
bool isEmptyNameFolder(const char* name) {
  static const char kHead[] = "Tessaron--";
  static const char kTail[] = "-complete";
  size_t length = strlen(name), head = strlen(kHead), tail = strlen(kTail);
  if (length <= head + tail || strncmp(name, kHead, head) != 0 || strcmp(name + length - tail, kTail) != 0)
    return false;
  size_t digits = length - head - tail;
  return strspn(name + head, "0123456789") == digits;
}

// A shared version folder lets every user add launch-properties files; what
// else is in it is code, and must be the installer's alone.
bool hasTrustedEntries(const char* folder, const char** why) {
  UniqueDir dir(opendir(folder));
  if (!dir) {
    *why = "it cannot be listed";
    return false;
  }
  char path[kPathSize];
  while (struct dirent* entry = readdir(dir.get())) {
    const char* name = entry->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || isLaunchPropertiesName(name)) continue;
    struct stat st;
    if (!setPath(path, sizeof path, folder, name) || lstat(path, &st) != 0) {
      *why = "an entry in it cannot be read";
      return false;
    }
    if (!isTrustedOwner(st.st_uid) || (!S_ISLNK(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)))) {
      *why = "another user placed or can change an entry in it";
      return false;
    }
  }
  return true;
}

}  // namespace

bool isTrustedVersionFolder(const char* master, const char* name, const char** why) {
  char path[kPathSize];
  if (!setPath(path, sizeof path, master, name)) {
    *why = "its path is too long";
    return false;
  }
  struct stat st;
  if (!isTrustedFolder(path, why, &st)) return false;
  if (!(st.st_mode & (S_IWGRP | S_IWOTH))) return true;
  // An older release shared its sticky version folders: others may still
  // launch from one whose entries are all its owner's, but its owner's run
  // replaces it, so that no folder stays shared.
  if (!(st.st_mode & S_ISVTX) || st.st_uid == effectiveUid()) {
    *why = "other users can write it";
    return false;
  }
  return hasTrustedEntries(path, why);
}

bool listFolder(const char* folder, FolderListing* listing) {
  listing->names.clear();
  listing->listed = false;
  UniqueDir dir(opendir(folder));
  if (!dir) return false;
  while (struct dirent* entry = readdir(dir.get())) listing->names.emplace_back(entry->d_name);
  listing->listed = true;
  return true;
}

bool isJudgedBad(const char* master, const char* name, const char* verdicts) {
  char path[kPathSize];
  struct stat st;
  if (setPath(path, sizeof path, master, name, kBadVersionMarker) && lstat(path, &st) == 0) return true;
  if (!verdicts || strcmp(verdicts, master) == 0) return false;
  char own[kPathSize];
  return snprintf(own, sizeof own, "%s.%s", name, kBadVersionMarker) < static_cast<int>(sizeof own) &&
         setPath(path, sizeof path, verdicts, own) && lstat(path, &st) == 0;
}

char* pickAndAllocLatestFromListing(const char* master, const FolderListing& listing, const char* component,
                                    const char* verdicts) {
  if (!listing.listed) return nullptr;
  long best = -1;
  char* result = nullptr;
  for (const std::string& entry : listing.names) {
    const char* name = entry.c_str();
    if (entry.size() <= 2) continue;
    if (checkAppFolderName(name, component) != 0) continue;
    if (!*component && !isEmptyNameFolder(name)) continue;
    long version = pickVersionFromAppFolderName(name);
    const char* why = nullptr;
    if (!isTrustedVersionFolder(master, name, &why)) {
      logError("[PickFolder] WARNING - skipping %s: %s\n", name, why);
      continue;
    }
    if (verdicts && isJudgedBad(master, name, verdicts)) {
      logMessage("[PickFolder] Skipping %s: the application failed on it (marked bad)\n", name);
      continue;
    }
    logMessage("[PickFolder] Folder %s matches %s with version %ld\n", name, component, version);
    if (version > best) {
      free(result);
      result = allocCopy(name);
      best = version;
      logMessage("[PickFolder] Set latest to %ld %s\n", version, result);
    }
  }
  return result;
}

char* pickAndAllocLatestFromMaster(const char* master, const char* component, const char* verdicts) {
  FolderListing listing;
  listFolder(master, &listing);
  return pickAndAllocLatestFromListing(master, listing, component, verdicts);
}

}  // namespace install

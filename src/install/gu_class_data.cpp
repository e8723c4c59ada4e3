#include "install/gu_class_data.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/files.h"
#include "util/holders.h"
#include "util/log.h"
#include "util/status.h"

using util::Result;
using util::UniqueFile;
using util::effectiveUid;
using util::isTrustedOwner;
using util::kPathSize;
using util::logMessage;
using util::pathFits;
using util::setPath;

namespace install {

namespace {

// The first four bytes of a static class-data archive, little-endian.
constexpr uint32_t kStaticArchiveMagic = 0xf00baba2;

enum class Found { kNone, kArchive, kIgnored };

// A folder whose entries only its owner (root or the running user) can have
// made: the shared, sticky folders of older all-users installs are not.
bool onlyOwnerWrites(const char* folder, struct stat* st) {
  return lstat(folder, st) == 0 && S_ISDIR(st->st_mode) && isTrustedOwner(st->st_uid) &&
         !(st->st_mode & (S_IWGRP | S_IWOTH));
}

// True when the record beside the archive names the file open as in: the one
// whose checksums the runtime checked when it was made.
bool stillSealed(FILE* in, const char* checked) {
  struct stat st;
  if (fstat(fileno(in), &st) != 0) return false;
  Result refusal;
  UniqueFile record(util::openTrustedFile(checked, "GU class-data archive's record", &refusal));
  if (!record) {
    if (!refusal.ok()) logMessage("[Extractor] %s\n", refusal.message().c_str());
    return false;
  }
  char text[256];
  size_t got = fread(text, 1, sizeof text, record.get());
  return got < sizeof text && archiveIdentity(st) == std::string(text, got);
}

// What is at the archive's name. A file of ours that is no archive is removed
// by a run that may make a new one.
Found judgeArchive(const char* path, const char* checked, bool mayMake, bool* sealed) {
  Result refusal;
  UniqueFile in(util::openTrustedFile(path, "GU class-data archive", &refusal));
  if (!in) {
    if (refusal.ok()) return Found::kNone;
    logMessage("[Extractor] %s\n", refusal.message().c_str());
    return Found::kIgnored;
  }
  unsigned char head[4];
  if (fread(head, 1, sizeof head, in.get()) == sizeof head &&
      (head[0] | head[1] << 8 | head[2] << 16 | static_cast<uint32_t>(head[3]) << 24) == kStaticArchiveMagic) {
    *sealed = stillSealed(in.get(), checked);
    return Found::kArchive;
  }
  logMessage("[Extractor] ignoring the GU class-data archive %s: it is not a class-data archive\n", path);
  if (mayMake && unlink(path) == 0) return Found::kNone;
  return Found::kIgnored;
}

bool namePaths(const char* guFolder, const char* runtimeFolder, GuClassData* data) {
  char runtimeName[kPathSize];
  if (!pathFits(setPath(runtimeName, sizeof runtimeName, runtimeFolder)) ||
      !pathFits(setPath(data->folder, kPathSize, guFolder)))
    return false;
  char name[kPathSize];
  int n = snprintf(name, sizeof name, "%s%s.jsa", kGuArchivePrefix, basename(runtimeName));
  if (n <= 0 || n >= static_cast<int>(sizeof name) || !pathFits(setPath(data->archive, kPathSize, guFolder, name)) ||
      !pathFits(setPath(data->classList, kPathSize, guFolder, kGuClassListName)))
    return false;
  strcpy(name + n - 4, ".checked");
  if (!pathFits(setPath(data->checked, kPathSize, guFolder, name))) return false;
  strcpy(name + n - 4, ".failed");
  return pathFits(setPath(data->failed, kPathSize, guFolder, name));
}

// A run of the tree's owner without an archive: record the class list, or
// make the archive from the one recorded.
void chooseMaking(GuClassData* data) {
  struct stat st;
  if (lstat(data->failed, &st) == 0) {
    logMessage("[Extractor] No GU class-data archive on this runtime: making it failed before (%s)\n", data->failed);
    return;
  }
  if (lstat(data->classList, &st) == 0) {
    if (!S_ISREG(st.st_mode) || st.st_uid != effectiveUid()) {
      logMessage("[Extractor] ignoring the GU class list %s: it is not a file of ours\n", data->classList);
      return;
    }
    logMessage("[Extractor] No GU class-data archive yet: making %s after the launch\n", data->archive);
    data->step = GuClassData::Step::kMake;
    return;
  }
  // The JVM opens the list by its name; an empty file of ours is there first.
  util::UniqueFd made(util::openNewFile(data->classList, 0644));
  if (!made) {
    logMessage("[Extractor] No GU class-data archive: cannot make %s: %s\n", data->classList, strerror(errno));
    return;
  }
  logMessage("[Extractor] No GU class-data archive yet: recording the classes of this start in %s\n",
             data->classList);
  snprintf(data->option, sizeof data->option, "-XX:DumpLoadedClassList=%s", data->classList);
  data->step = GuClassData::Step::kRecord;
}

}  // namespace

void chooseGuClassData(const char* guFolder, const char* runtimeFolder, GuClassData* data) {
  data->step = GuClassData::Step::kNone;
  struct stat st;
  // Archives are the server VM's, which lives in lib/server: another JVM has none to map.
  char server[kPathSize];
  if (!pathFits(setPath(server, sizeof server, runtimeFolder, "lib/server")) || lstat(server, &st) != 0 ||
      !S_ISDIR(st.st_mode))
    return;
  if (!onlyOwnerWrites(guFolder, &st)) {
    logMessage("[Extractor] No GU class-data archive: others can write %s\n", guFolder);
    return;
  }
  if (!namePaths(guFolder, runtimeFolder, data)) return;
  // Only the folder's owner makes anything in it.
  bool mayMake = data->mayMake && st.st_uid == effectiveUid();
  Found found = judgeArchive(data->archive, data->checked, mayMake, &data->sealed);
  if (found == Found::kArchive) {
    logMessage("[Extractor] Using the GU class-data archive %s\n", data->archive);
    if (!data->sealed)
      logMessage("[Extractor] The GU class-data archive changed since its checksums were checked; the JVM checks them\n");
    snprintf(data->option, sizeof data->option, "-XX:SharedArchiveFile=%s", data->archive);
    data->step = GuClassData::Step::kUse;
    return;
  }
  if (found == Found::kNone && mayMake) chooseMaking(data);
}

std::string archiveIdentity(const struct stat& st) {
  auto nanos = [](const struct timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; };
  char line[160];
  snprintf(line, sizeof line, "%llu %llu %lld %lld %lld\n", static_cast<unsigned long long>(st.st_dev),
           static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size), nanos(st.st_mtim),
           nanos(st.st_ctim));
  return line;
}

}  // namespace install

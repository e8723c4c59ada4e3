#include "install/staging.h"

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "install/locations.h"
#include "util/files.h"
#include "util/log.h"
#include "util/paths.h"

using util::Result;
using util::doRename;
using util::effectiveUid;
using util::kPathSize;
using util::logError;
using util::logMessage;
using util::ok;
using util::removeTree;
using util::setMode;

namespace install {

void StagingFolder::hold(const char* path) {
  discard();
  path_ = path;
}

// A version folder of ours that others could write (made by an older release,
// or changed since) cannot be trusted with what it holds: it is replaced.
// Closing it first keeps anyone else from working inside it while it goes.
static void removeUntrustedFolder(const char* folder) {
  struct stat st;
  if (lstat(folder, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != effectiveUid()) return;
  if (!(st.st_mode & (S_IWGRP | S_IWOTH))) return;
  const char* slash = strrchr(folder, '/');
  std::string master(folder, slash ? static_cast<size_t>(slash - folder) : 0);
  const char* why = nullptr;
  if (slash && isTrustedVersionFolder(master.c_str(), slash + 1, &why)) return;
  logMessage("[Rename] Replacing %s, which other users could change\n", folder);
  // Moved aside first, so its name is free for the new version even when
  // the removal has to leave something another user placed in it; what is
  // left goes with the stale temporary folders of a later run.
  char aside[kPathSize] = "";
  if (makeAppTempFolder(aside, sizeof aside, master.c_str()) && rename(folder, aside) == 0) {
    removeTree(aside);
  } else {
    if (aside[0]) rmdir(aside);
    removeTree(folder);
  }
}

bool StagingFolder::promote(const char* folder, mode_t mode) {
  removeUntrustedFolder(folder);
  // The same version is in place already: it may be running, so it is kept
  // as it is rather than written over.
  const char* slash = strrchr(folder, '/');
  const char* why = nullptr;
  struct stat existing;
  if (slash && lstat(folder, &existing) == 0 &&
      isTrustedVersionFolder(std::string(folder, static_cast<size_t>(slash - folder)).c_str(), slash + 1, &why)) {
    logMessage("[Rename] %s is installed already; keeping it\n", folder);
    discard();
    return true;
  }
  Result renamed = doRename(path_.c_str(), folder);
  bool promoted = renamed.ok();
  if (!promoted) {
    logError("[Rename] ERROR - %s\n", renamed.message().c_str());
    logError("[Rename] ERROR - %s could not be put in place; it is not installed\n", folder);
  }
  if (promoted && !ok(setMode(folder, mode))) {
    logError("[Rename] ERROR - could not set the mode of %s\n", folder);
    promoted = false;
  }
  // When the version folder already existed, the rename fell back to copying
  // into it and left the staging folder behind: remove it now.
  struct stat st;
  if (lstat(path_.c_str(), &st) != 0) path_.clear();
  discard();
  return promoted;
}

void StagingFolder::discard() {
  if (path_.empty()) return;
  removeTree(path_.c_str());
  path_.clear();
}

}  // namespace install

#include "install/staging.h"

#include <sys/stat.h>
#include <unistd.h>

#include "util/files.h"
#include "util/log.h"

using namespace util;

namespace install {

void StagingFolder::hold(const char* path) {
  discard();
  path_ = path;
}

bool StagingFolder::promote(const char* folder) {
  bool promoted = doRename(path_.c_str(), folder) == 0;
  if (!promoted) logError("[Rename] ERROR - %s could not be put in place; it is not installed\n", folder);
  // When the version folder already existed, the rename fell back to copying
  // into it and left the staging folder behind: remove it now.
  struct stat st;
  if (lstat(path_.c_str(), &st) != 0) path_.clear();
  discard();
  return promoted;
}

void StagingFolder::discard() {
  if (path_.empty()) return;
  deleteFolder(path_.c_str());
  rmdir(path_.c_str());
  path_.clear();
}

}  // namespace install

#include "driver/install_state.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "format/fields.h"
#include "install/launch.h"
#include "install/locations.h"
#include "util/clock.h"
#include "util/files.h"
#include "util/holders.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"

using util::Result;
using util::Status;
using util::UniqueFd;
using util::UniqueFile;
using util::UniqueMem;
using util::effectiveUid;
using util::isEmpty;
using util::isTrustedFolderSeen;
using util::isTrustedOwner;
using util::kPathSize;
using util::kPrivateTreeMode;
using util::logError;
using util::logMessage;
using util::loggedFileName;
using util::makeDir;
using util::millisleep;
using util::ok;
using util::openNewFile;
using util::openTrustedFile;
using util::pathFits;
using util::pruneFiles;
using util::secondsFromEnv;
using util::setMode;
using util::setPath;
using util::setupFileLogging;
using util::systemTimeMillis;
using install::launchApp;
using install::listFolder;
using install::locateSharedDirectory;
using install::locateUserFolder;
using install::makePrivateFolder;
using install::pickAndAllocLatestFromListing;
using install::pickVersionFromAppFolderName;
using install::removeStaleTempFolders;

namespace driver {

namespace {

// An exclusive lock on the master folder from the version decision to the
// launch, so that two installers never extract into one master folder at once.
// The descriptor is close-on-exec: neither the tools nor the launched Java
// process inherit it, so a running application never holds the install locked.
// The file is its creator's alone, never reached through a link, and the wait
// is bounded: a lock that is never released must not keep the run waiting.
// Only a file that no one else can open is a lock no one else can hold: a
// file of another user's, or one that others could open (made by an older
// release), is replaced by a new one of our own.
UniqueFd openOwnLockFile(const char* path) {
  UniqueFd fd(open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  struct stat st;
  if (!fd || (fstat(fd.get(), &st) == 0 && st.st_uid == effectiveUid() && !(st.st_mode & 077))) return fd;
  logMessage("[Extractor] Replacing the install lock %s, which others could open\n", path);
  fd.reset();
  unlink(path);
  return UniqueFd(openNewFile(path, 0600));
}

Status lockMasterFolder(InstallPlan* plan) {
  char path[kPathSize];
  if (!pathFits(setPath(path, sizeof path, plan->master, "TessaronInstall.lock"))) return Status::kOk;
  UniqueFd fd(openOwnLockFile(path));
  if (!fd) {
    logMessage("[Extractor] No install lock in %s (%s); going on without it\n", plan->master, strerror(errno));
    return Status::kOk;
  }
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    logMessage("[Extractor] Another installation is running in %s; waiting for it to finish\n", plan->master);
    const long limit = secondsFromEnv("TESSARON_LOCK_WAIT", 120);
    const int64_t deadline = systemTimeMillis() + limit * 1000;
    while (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (systemTimeMillis() >= deadline) {
        logError("[Extractor] ERROR - the other installation in %s still holds its lock after %ld s; giving up\n",
                 plan->master, limit);
        return Status::kFailed;
      }
      millisleep(100);
    }
    logMessage("[Extractor] The other installation has finished\n");
  }
  plan->lock = std::move(fd);
  return Status::kOk;
}

Status applyJreNameOverride(InstallPlan* plan) {
  char path[kPathSize];
  if (!pathFits(setPath(path, sizeof path, plan->master, "TSApps", "JreNameOverride"))) return Status::kFailed;
  // It chooses the runtime that every launch runs: only a file that nobody
  // else can have written counts.
  Result refusal;
  UniqueFile file(openTrustedFile(path, "JRE name override", &refusal));
  if (!refusal.ok()) logError("[Utils] WARNING - %s\n", refusal.message().c_str());
  if (!file) {
    logMessage("[JREOverride] No JRE name override, will continue to use %s\n", plan->jreName);
    return Status::kOk;
  }
  logMessage("[JREOverride] Processing JRE Override file (JreNameOverride)\n");
  UniqueMem<char> name(format::readString(file.get(), "JRE Override App Name", 500));
  if (strcmp(name.get(), "-") == 0) {
    logMessage("[JREOverride] Ignoring JRE name -, keeping %s\n", plan->jreName);
    return Status::kOk;
  }
  strcpy(plan->jreName, name.get());
  logMessage("[JREOverride] JRE name overriden to %s\n", plan->jreName);
  return Status::kOk;
}

// The effective URL gets its closing "/"; so does whichever source it came
// from, as the launch properties carry the sources.
void settleUpdateUrl(const TailState& state, InstallPlan* plan) {
  bool dynamic = state.effectiveUpdateUrl != state.header.updateUrl;
  std::string url = state.effectiveUpdateUrl;
  logMessage("[Extractor] Update URL is currently '%s'\n", url.c_str());
  if (!url.empty() && url.back() != '/') url.push_back('/');
  logMessage("[Extractor] Update URL is now '%s'\n", url.c_str());
  plan->updateUrl = url;
  plan->staticUpdateUrl = dynamic ? state.header.updateUrl : url;
  plan->hasDynamicUpdateUrl = state.dynamicUpdateUrl != nullptr;
  if (plan->hasDynamicUpdateUrl) plan->dynamicUpdateUrl = dynamic ? url : state.dynamicUpdateUrl;
}

// Decides between launching what is installed and extracting; true to extract.
bool needsExtraction(const TailState& state, InstallPlan* plan) {
  const TailHeader& h = state.header;
  bool guEmbedded = !isEmpty(h.guVersion);
  bool offline = !isEmpty(h.appVersion);
  if (guEmbedded)
    logMessage("[Extractor] DedarurAvuzuvo version is %s\n", h.guVersion);
  else
    logMessage("[Extractor] No DedarurAvuzuvo embedded, we are just a launcher\n");
  if (offline)
    logMessage("[Extractor] OFFLINE wrapper: App version is %s\n", h.appVersion);
  else
    logMessage("[Extractor] ONLINE wrapper: No App embedded, GU will download and run\n");

  logMessage("[Extractor] Checking for a latest valid GU\n");
  if (!plan->masterListing.listed) listFolder(plan->master, &plan->masterListing);
  plan->latestGu.reset(pickAndAllocLatestFromListing(plan->master, plan->masterListing, "Tessaron"));
  // The runtime the launch will choose: never one the application failed on.
  char verdicts[kPathSize];
  if (!locateUserFolder(verdicts, sizeof verdicts, plan->master)) strcpy(verdicts, plan->master);
  plan->latestJre.reset(pickAndAllocLatestFromListing(plan->master, plan->masterListing, plan->jreName, verdicts));
  if (!plan->latestGu || !plan->latestJre) {
    logMessage("[Extractor] No latest GU or JRE version exists, will check tail for online/offline info\n");
    return true;
  }
  logMessage("[Extractor] Latest GU version exists: %s\n", plan->latestGu.get());
  logMessage("[Extractor] Existing JRE exists: %s\n", plan->latestJre.get());
  if (guEmbedded && atol(h.guVersion) > pickVersionFromAppFolderName(plan->latestGu.get())) {
    logMessage("[Extractor] Our GU version is newer than existing latest version so will extract and run\n");
    return true;
  }
  logMessage("[Extractor] Latest GUversion is newer or same as our version so will just run\n");
  if (!guEmbedded || !offline) return false;
  UniqueMem<char> latestApp(pickAndAllocLatestFromListing(plan->master, plan->masterListing, h.appName));
  if (!latestApp) {
    logMessage("[Extractor] No app version found and we are offline so will extract\n");
    return true;
  }
  if (atol(h.appVersion) > pickVersionFromAppFolderName(latestApp.get())) {
    logMessage("[Extractor] Our App version is newer than existing latest version so will extract and run\n");
    return true;
  }
  logMessage("[Extractor] Latest App version is newer or same as our version so will just run\n");
  return false;
}

constexpr size_t kLogFilesKept = 20;

// A folder of ours that an older release made open to everyone gets the mode
// it should have; one of another user's is left as it is. st: what lstat saw.
void settleMode(const char* path, const struct stat& st, mode_t mode) {
  if (!S_ISDIR(st.st_mode) || st.st_uid != effectiveUid() || (st.st_mode & 07777) == mode) return;
  if (!ok(setMode(path, mode))) logError("[Utils] ERROR - could not set the mode of %s\n", path);
}

// makeDir (a failure logged), then settleMode, with one look at a folder that
// is already there.
bool makeSettledDir(const char* path, mode_t mode) {
  struct stat st;
  if (lstat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
    settleMode(path, st, mode);
    return true;
  }
  Result made = makeDir(path, mode);
  if (!made.ok()) logError("[Utils] ERROR - %s\n", made.message().c_str());
  return made.ok();
}

// The log folder is the caller's to make: the log itself creates nothing.
// Each user's runs log into that user's own folder (locateUserFolder).
void startFileLogging(const char* master) {
  char folder[kPathSize];
  char logs[kPathSize];
  if (!locateUserFolder(folder, sizeof folder, master) || !setPath(logs, sizeof logs, folder, "logs")) {
    logError("[Utils] ERROR - no log folder for %s; logging to the console only\n", master);
    return;
  }
  // Under the master the folder is the tree's (0755, its owner's alone); in
  // the private folder it is the user's alone.
  bool inTree = strcmp(folder, master) == 0;
  if (!(inTree ? makeSettledDir(logs, kPrivateTreeMode) : makePrivateFolder(logs))) return;
  setupFileLogging(logs);
  // Every run writes a log: only the newest are kept, so the folder does not
  // grow with the number of launches.
  pruneFiles(logs, "Wrapper-", kLogFilesKept, -1, loggedFileName());
}

}  // namespace

Status checkMasterFolder(const char* master, const struct stat* seen) {
  // Not there and not creatable: the run asks for elevation later on.
  if (!seen) return Status::kOk;
  struct stat target;
  if (S_ISLNK(seen->st_mode) && isTrustedOwner(seen->st_uid) && stat(master, &target) == 0 &&
      S_ISDIR(target.st_mode) && isTrustedOwner(target.st_uid))
    return Status::kOk;
  const char* why = nullptr;
  if (isTrustedFolderSeen(*seen, &why)) return Status::kOk;
  logError("[Extractor] ERROR - the master folder %s cannot be used: %s\n", master, why);
  return Status::kFailed;
}

Status decideInstallState(const TailState& state, InstallPlan* plan, bool* extract) {
  plan->sharedDir.reset(locateSharedDirectory(state.header.installType));
  if (!plan->sharedDir) return Status::kFailed;
  logMessage("[Extractor] Shared dir is %s\n", plan->sharedDir.get());
  settleUpdateUrl(state, plan);

  char masterName[kPathSize];
  if (snprintf(masterName, sizeof masterName, "Tessaron-%s", state.header.appName) >=
      static_cast<int>(sizeof masterName)) {
    logError("[Extractor] ERROR - the application name is too long for a folder name\n");
    return Status::kFailed;
  }
  if (!pathFits(setPath(plan->master, sizeof plan->master, plan->sharedDir.get(), masterName)))
    return Status::kFailed;
  logMessage("[Extractor] Master folder is %s\n", plan->master);
  struct stat st;
  bool seen = lstat(plan->master, &st) == 0;
  if (!seen) {
    // A location this user cannot write is what an elevated run is for: no error yet.
    Result made = makeDir(plan->master);
    if (!made.ok()) logMessage("[Utils] %s\n", made.message().c_str());
    seen = lstat(plan->master, &st) == 0;
  }
  // What is still missing is what an elevated run makes; what cannot be
  // looked at cannot be trusted.
  if (!seen && errno != ENOENT) {
    logError("[Extractor] ERROR - the master folder %s cannot be used: %s\n", plan->master, "it cannot be read");
    return Status::kFailed;
  }
  if (!ok(checkMasterFolder(plan->master, seen ? &st : nullptr))) return Status::kFailed;
  if (seen) settleMode(plan->master, st, kPrivateTreeMode);
  plan->masterIsOwn = seen && st.st_uid == effectiveUid();
  startFileLogging(plan->master);
  if (!ok(lockMasterFolder(plan))) return Status::kFailed;
  // Under the lock no other run of ours is working in a temporary folder.
  if (plan->lock) removeStaleTempFolders(plan->master, &plan->masterListing);

  strcpy(plan->jreName, state.jreName);
  if (!ok(applyJreNameOverride(plan))) return Status::kFailed;
  char sharedConfig[kPathSize];
  if (!pathFits(setPath(sharedConfig, sizeof sharedConfig, plan->master, "TSAppsSharedConfig")))
    return Status::kFailed;
  // Written by the tree's owner only; others read it. A run of someone else's
  // tree leaves it alone.
  if (seen && st.st_uid == effectiveUid()) makeSettledDir(sharedConfig, kPrivateTreeMode);

  *extract = needsExtraction(state, plan);
  if (!*extract) return Status::kOk;
  logMessage(plan->latestJre ? "[Extractor] Note: Latest JRE version does exist\n"
                             : "[Extractor] Note: No latest JRE version exists\n");
  logMessage(plan->latestGu ? "[Extractor] Note: Latest GU version does exist\n"
                            : "[Extractor] Note: No latest GU version exists\n");
  return Status::kOk;
}

Status launchInstalled(const TailState& state, InstallPlan* plan, const char* guFolderName,
                       const install::FolderListing* masterListing, install::GuClassData* classData) {
  if (state.tail) fclose(state.tail);
  if (state.prepareOnly) return Status::kOk;
  return launchApp(plan->master, state.props, state.argCount, state.args, guFolderName, plan->staticUpdateUrl.c_str(),
                   plan->dynamicUrlOrNull(), plan->jreName, state.absolutePath, masterListing, classData);
}

}  // namespace driver

#include "driver/install_state.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/extract.h"
#include "format/fields.h"
#include "driver/jre.h"
#include "install/elevate.h"
#include "install/launch.h"
#include "install/locations.h"
#include "splash/splash.h"
#include "util/files.h"
#include "util/holders.h"
#include "util/log.h"
#include "util/paths.h"

namespace {

// The temporary folder being filled right now. Whatever ends the run before it
// has been renamed into place (a refused or truncated record exits from inside
// the extractor) removes it, so no half-extracted component is left behind.
char activeTemp[kPathSize];

void removeActiveTemp() {
  if (!activeTemp[0]) return;
  deleteFolder(activeTemp);
  rmdir(activeTemp);
  activeTemp[0] = '\0';
}

void setActiveTemp(const char* path) {
  static bool registered = false;
  if (!registered) {
    atexit(removeActiveTemp);
    registered = true;
  }
  strcpy(activeTemp, path);
}

void requirePath(const char* result) {
  if (!result) exit(1);
}

bool isEmpty(const char* s) { return !s || !*s; }

// An exclusive lock on the master folder from the version decision to the
// launch, so that two installers never extract into one master folder at once.
// The descriptor is close-on-exec: neither the tools nor the launched Java
// process inherit it, so a running application never holds the install locked.
void lockMasterFolder(DriverState* state) {
  state->installLock = -1;
  char path[kPathSize];
  if (!setPath(path, sizeof path, state->master, "TessaronInstall.lock")) return;
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    logMessage("[Extractor] No install lock in %s (%s); going on without it\n", state->master, strerror(errno));
    return;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    logMessage("[Extractor] Another installation is running in %s; waiting for it to finish\n", state->master);
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    logMessage("[Extractor] The other installation has finished\n");
  }
  state->installLock = fd;
}

void unlockMasterFolder(DriverState* state) {
  if (state->installLock >= 0) close(state->installLock);
  state->installLock = -1;
}

void closeTail(DriverState* state) {
  if (state->tail) fclose(state->tail);
  state->tail = nullptr;
}

void applyJreNameOverride(DriverState* state) {
  char path[kPathSize];
  requirePath(setPath(path, sizeof path, state->master, "TSApps", "JreNameOverride"));
  UniqueFile file(fopen(path, "re"));
  if (!file) {
    logMessage("[JREOverride] No JRE name override, will continue to use %s\n", state->jreName);
    return;
  }
  logMessage("[JREOverride] Processing JRE Override file (JreNameOverride)\n");
  UniqueMem<char> name(format::readString(file.get(), "JRE Override App Name", 500));
  if (strcmp(name.get(), "-") == 0) {
    logMessage("[JREOverride] Ignoring JRE name -, keeping %s\n", state->jreName);
    return;
  }
  strcpy(state->jreName, name.get());
  logMessage("[JREOverride] JRE name overriden to %s\n", state->jreName);
}

// Decides between launching what is installed and extracting; true to extract.
bool needsExtraction(DriverState* state) {
  const TailHeader& h = state->header;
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
  state->latestGu = pickAndAllocLatestFromMaster(state->master, "Tessaron");
  state->latestJre = pickAndAllocLatestFromMaster(state->master, state->jreName);
  if (!state->latestGu || !state->latestJre) {
    logMessage("[Extractor] No latest GU or JRE version exists, will check tail for online/offline info\n");
    return true;
  }
  logMessage("[Extractor] Latest GU version exists: %s\n", state->latestGu);
  logMessage("[Extractor] Existing JRE exists: %s\n", state->latestJre);
  if (guEmbedded && atol(h.guVersion) > pickVersionFromAppFolderName(state->latestGu)) {
    logMessage("[Extractor] Our GU version is newer than existing latest version so will extract and run\n");
    return true;
  }
  logMessage("[Extractor] Latest GUversion is newer or same as our version so will just run\n");
  if (!guEmbedded || !offline) return false;
  UniqueMem<char> latestApp(pickAndAllocLatestFromMaster(state->master, h.appName));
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

[[noreturn]] void launchInstalled(DriverState* state, const char* guFolderName) {
  closeTail(state);
  if (state->prepareOnly) exit(0);
  launchApp(state->master, state->props, state->argCount, state->args, guFolderName, state->header.updateUrl,
            state->dynamicUpdateUrl, state->jreName, state->absolutePath);
  exit(0);
}

void decideInstallState(DriverState* state) {
  state->sharedDir = locateSharedDirectory(state->header.installType);
  if (!state->sharedDir) exit(1);
  logMessage("[Extractor] Shared dir is %s\n", state->sharedDir);

  char* url = state->effectiveUpdateUrl;
  logMessage("[Extractor] Update URL is currently '%s'\n", url);
  size_t urlLen = strlen(url);
  if (urlLen > 0 && url[urlLen - 1] != '/') {
    // Both possible sources leave room for one more character (5,000-byte
    // header field, or the parameter copy made with a spare byte).
    if (url == state->header.updateUrl && urlLen + 1 >= 5000) {
      logError("[Extractor] ERROR - the update URL is too long\n");
      exit(1);
    }
    url[urlLen] = '/';
    url[urlLen + 1] = '\0';
  }
  logMessage("[Extractor] Update URL is now '%s'\n", url);

  char masterName[kPathSize];
  if (snprintf(masterName, sizeof masterName, "Tessaron-%s", state->header.appName) >= static_cast<int>(sizeof masterName)) {
    logError("[Extractor] ERROR - the application name is too long for a folder name\n");
    exit(1);
  }
  requirePath(setPath(state->master, sizeof state->master, state->sharedDir, masterName));
  logMessage("[Extractor] Master folder is %s\n", state->master);
  setupFileLogging(state->master);
  lockMasterFolder(state);

  applyJreNameOverride(state);
  char sharedConfig[kPathSize];
  requirePath(setPath(sharedConfig, sizeof sharedConfig, state->master, "TSAppsSharedConfig"));
  makeDir(sharedConfig);

  if (!needsExtraction(state)) {
    logMessage("[Extractor] Running without extraction now\n");
    launchInstalled(state, state->latestGu);
  }
  logMessage(state->latestJre ? "[Extractor] Note: Latest JRE version does exist\n"
                              : "[Extractor] Note: No latest JRE version exists\n");
  logMessage(state->latestGu ? "[Extractor] Note: Latest GU version does exist\n"
                             : "[Extractor] Note: No latest GU version exists\n");
}

// Takes count records from the tail into folder. A component archive among
// them that was rejected means the whole component is abandoned: it must never
// reach a version folder where it would shadow a good older version.
void extractComponentRecords(DriverState* state, int count, const char* lzma, const char* unpacker,
                             const char* folder, const char* what) {
  for (int i = 0; i < count; ++i) {
    ArchiveVerdict verdict = ARCHIVE_VERIFIED;
    extractArchiveFileIgnoreSignature(lzma, unpacker, folder, state->tail, state->key, &verdict);
    if (!isAcceptable(state, verdict)) {
      logError("[Extractor] ERROR - the %s archive was rejected; nothing of it is installed\n", what);
      exit(1);
    }
  }
}

[[noreturn]] void elevate(DriverState* state) {
  logMessage("[Extractor] Unable to create GU Temp folder - assuming elevation required\n");
  extractArchiveFileIgnoreSignature(nullptr, nullptr, "/tmp", state->tail, state->key);
  extractArchiveFileIgnoreSignature(nullptr, nullptr, "/tmp", state->tail, state->key);
  requirePath(setPath(state->splashPath, sizeof state->splashPath, "/tmp", "nativesplash.png"));
  logMessage("[Extractor] Native Splash PNG path is %s\n", state->splashPath);
  logMessage("[Extractor] Configuring splash\n");
  configureSplash(state->splashPath);
  logMessage("[Extractor] Performing elevated setup and launch");
  // The elevated run needs the master folder itself: never keep it locked.
  unlockMasterFolder(state);
  doElevatedSetupAndLaunch(state->fullArgc, state->fullArgv, state->silent);
  exit(1);
}

void overrideSplashImage(DriverState* state) {
  if (strcmp(state->header.canOverrideSplash, "1") != 0) return;
  logMessage("[Extractor] Authorised to override the splash image.\n");
  if (!state->splashImage || state->splashImageLength == 0) return;
  char path[kPathSize];
  requirePath(setPath(path, sizeof path, state->guTemp, "nativesplash.png"));
  toNativePath(path);
  logMessage("[Extractor] Overwriting splash image at %s\n", path);
  UniqueFile out(fopen(path, "wbe"));
  bool ok = out && fwrite(state->splashImage, 1, state->splashImageLength, out.get()) == state->splashImageLength;
  if (out.close() != 0 || !ok) logError("[Extractor] ERROR - could not write the splash image %s\n", path);
  chmod777(path);
}

void activateComponents(DriverState* state) {
  const TailHeader& h = state->header;
  if (isEmpty(h.guVersion)) {
    logMessage("[Extractor] Unable to run (we are just a launcher)\n");
    exit(1);
  }
  makeDir(state->master);
  requirePath(makeAppFolder(state->guFolder, sizeof state->guFolder, state->master, "Tessaron", h.guVersion));
  requirePath(makeAppTempFolder(state->guTemp, sizeof state->guTemp, state->master, "Tessaron", h.guVersion));
  requirePath(makeAppFolder(state->appFolder, sizeof state->appFolder, state->master, h.appName, h.appVersion));
  requirePath(makeAppTempFolder(state->appTemp, sizeof state->appTemp, state->master, h.appName, h.appVersion));
  logMessage("[Extractor] GU folder is %s\n", state->guFolder);
  logMessage("[Extractor] GU temp is %s\n", state->guTemp);

  if (makeDir(state->guTemp) != 0) elevate(state);
  setActiveTemp(state->guTemp);

  requirePath(setPath(state->lzmaPath, sizeof state->lzmaPath, state->guTemp, "lzma64"));
  logMessage("[Extractor] LZMA path is %s\n", state->lzmaPath);
  extractArchiveFileIgnoreSignature(state->lzmaPath, nullptr, state->guTemp, state->tail, state->key);
  logMessage("[Extractor] Ensuring LZMA is executable.\n");
  if (chmod(state->lzmaPath, 0777) != 0)
    logMessage("[Extractor] ***************************** Error setting LZMA executable!\n");
  extractArchiveFileIgnoreSignature(state->lzmaPath, nullptr, state->guTemp, state->tail, state->key);
  overrideSplashImage(state);

  extractComponentRecords(state, 2, state->lzmaPath, nullptr, state->guTemp, "DedarurAvuzuvo");
  logMessage("[Extractor] Extracted GU and GU Version\n");
  logMessage("[Extractor] Renaming GU folder to %s\n", state->guFolder);
  promoteTemp(state->guTemp, state->guFolder);
  chmod777(state->guFolder);

  logMessage("[Extractor] Recreating GU location\n");
  strcpy(state->guTemp, state->guFolder);
  requirePath(setPath(state->lzmaPath, sizeof state->lzmaPath, state->guFolder, "lzma64"));
  logMessage("[Extractor] LZMA path is %s\n", state->lzmaPath);

  requirePath(setPath(state->splashPath, sizeof state->splashPath, state->guFolder, "nativesplash.png"));
  logMessage("[Extractor] Native Splash PNG path is %s\n", state->splashPath);
  logMessage("[Extractor] Configuring splash\n");
  configureSplash(state->splashPath);
  logMessage("[Extractor] Showing splash\n");
  if (!state->silent && !state->prepareOnly) showSplash();
  setProgress(-1);
  logMessage("[Extractor] Setting up a JRE\n");
}

void activateApplication(DriverState* state) {
  if (isEmpty(state->header.appVersion)) {
    logMessage("[Extractor] Online installer - no app to extract\n");
    return;
  }
  logMessage("[Extractor] Offline installer - app to extract.");
  logMessage("[Extractor] APP folder is %s\n", state->appFolder);
  logMessage("[Extractor] APP temp is %s\n", state->appTemp);
  if (makeDir(state->appTemp) != 0) {
    logError("Unable to create App Temp folder\n");
    exit(1);
  }
  setActiveTemp(state->appTemp);
  logMessage("[Extractor] Extracting App...\n");
  extractComponentRecords(state, 2, state->lzmaPath, state->unpacker, state->appTemp, "application");
  promoteTemp(state->appTemp, state->appFolder);
  logMessage("[Extractor] Renaming App folder to %s\n", state->appFolder);
}

[[noreturn]] void launchNewest(DriverState* state) {
  UniqueMem<char> latest(pickAndAllocLatestFromMaster(state->master, "Tessaron"));
  if (!latest) {
    logError("No latest App version even after download!\n");
    exit(1);
  }
  cleanup();
  logMessage("[Extractor] Will now run latest GU %s\n", latest.get());
  launchInstalled(state, latest.get());
}

}  // namespace

bool isAcceptable(const DriverState* state, ArchiveVerdict verdict) {
  if (verdict == ARCHIVE_REJECTED) return false;
  if (verdict == ARCHIVE_UNSIGNED && state->key) {
    logError("[Extractor] ERROR - an archive without a signature cannot be trusted when the installer carries a key\n");
    return false;
  }
  return true;
}

void promoteTemp(const char* temp, const char* folder) {
  doRename(temp, folder);
  // When the version folder already existed, the rename fell back to copying
  // into it and left the temporary folder behind: remove it now.
  struct stat st;
  if (lstat(temp, &st) != 0) activeTemp[0] = '\0';
  removeActiveTemp();
}

void markActiveTemp(const char* path) {
  if (path)
    setActiveTemp(path);
  else
    activeTemp[0] = '\0';
}

void runInstallState(DriverState* state) {
  decideInstallState(state);
  activateComponents(state);
  provisionJre(state);
  activateApplication(state);
  launchNewest(state);
}

#include "driver/activate.h"
#include "driver/driver.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <sys/stat.h>

#include "archive/extract.h"
#include "format/lzma_tool.h"
#include "format/splash.h"
#include "install/elevate.h"
#include "install/locations.h"
#include "install/staging.h"
#include "splash/splash.h"
#include "util/files.h"
#include "util/holders.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"

using util::Status;
using util::UniqueFile;
using util::effectiveUid;
using util::isEmpty;
using util::kPathSize;
using util::kPrivateTreeMode;
using util::logError;
using util::logMessage;
using util::ok;
using util::pathFits;
using util::setMode;
using util::setPath;
using util::toNativePath;
using archive::ArchiveVerdict;
using archive::LzmaCall;
using archive::extractArchiveFileIgnoreSignature;
using archive::isAcceptable;
using archive::lzmaCallOf;
using install::StagingFolder;
using install::doElevatedSetupAndLaunch;
using install::makeAppFolder;
using install::makeAppTempFolder;
using splash::configureSplash;
using splash::init;
using splash::setProgress;
using splash::showSplash;

namespace driver {

namespace {

// The X library is loaded and the display opened only by a run that will show
// the splash: a launch of what is installed, and a silent run, never need it.
void setUpSplash(const TailState& state, const char* png) {
  if (!state.silent && !state.prepareOnly) init();
  configureSplash(png);
}

// Takes a component's two records from the tail into folder: its archive and
// its version file. An archive that was rejected, or a record in its place
// that is no signed archive when the installer carries a key, means the whole
// component is abandoned: it must never reach a version folder where it would
// shadow a good older version.
Status extractComponentRecords(const TailState& state, const char* lzma, LzmaCall lzmaCall, const char* unpacker,
                               const char* folder, const char* what) {
  // The version file that follows is plain text, but an archive in its place
  // is judged too.
  for (bool archive : {true, false}) {
    ArchiveVerdict verdict = ArchiveVerdict::kRejected;
    Status status =
        extractArchiveFileIgnoreSignature(lzma, unpacker, folder, state.tail, state.key, &verdict, lzmaCall);
    if (!ok(status)) return status;
    if ((archive || verdict != ArchiveVerdict::kNone) && !isAcceptable(verdict, state.key != nullptr)) {
      logError("[Extractor] ERROR - the %s archive was rejected; nothing of it is installed\n", what);
      return Status::kFailed;
    }
  }
  return Status::kOk;
}

// The run cannot write the install location: the LZMA tool and the splash
// image go to a private folder of this run (another user may have placed
// anything at fixed names in /tmp), the splash is configured, and a run with
// root rights prepares the installation. The elevated run itself, and the
// relaunch after it, end here instead: asking again would never end.
Status elevate(const TailState& state, InstallPlan* plan, ComponentPaths* paths) {
  if (state.prepareOnly) {
    logError("[Extractor] ERROR - the elevated run cannot create the GU temp folder in %s either; giving up\n",
             plan->master);
    return Status::kFailed;
  }
  if (state.relaunched) {
    logError("[Extractor] ERROR - elevation did not make the install folder %s writable; giving up\n", plan->master);
    return Status::kFailed;
  }
  logMessage("[Extractor] Unable to create GU Temp folder - assuming elevation required\n");
  const char* tmp = getenv("TMPDIR");
  char privateDir[kPathSize];
  if (!pathFits(setPath(privateDir, sizeof privateDir, tmp && *tmp == '/' ? tmp : "/tmp", "TessaronElevate-XXXXXX")))
    return Status::kFailed;
  if (!mkdtemp(privateDir)) {
    logError("[Extractor] ERROR - could not create a private folder %s: %s\n", privateDir, strerror(errno));
    return Status::kFailed;
  }
  StagingFolder scratch;  // removed with everything in it when the run ends
  scratch.hold(privateDir);
  for (int i = 0; i < 2; ++i) {
    Status status = extractArchiveFileIgnoreSignature(nullptr, nullptr, privateDir, state.tail, state.key);
    if (!ok(status)) return status;
  }
  if (!pathFits(setPath(paths->splashPath, sizeof paths->splashPath, privateDir, format::kSplashFileName)))
    return Status::kFailed;
  logMessage("[Extractor] Native Splash PNG path is %s\n", paths->splashPath);
  logMessage("[Extractor] Configuring splash\n");
  setUpSplash(state, paths->splashPath);
  logMessage("[Extractor] Performing elevated setup and launch");
  // The elevated run needs the master folder itself: never keep it locked.
  plan->lock.reset();
  return doElevatedSetupAndLaunch(state.fullArgc, state.fullArgv, state.silent, state.absolutePath);
}

void overrideSplashImage(const TailState& state, const char* guTemp) {
  if (strcmp(state.header.canOverrideSplash, "1") != 0) return;
  logMessage("[Extractor] Authorised to override the splash image.\n");
  if (!state.splashImage || state.splashImageLength == 0) return;
  char path[kPathSize];
  if (!pathFits(setPath(path, sizeof path, guTemp, format::kSplashFileName))) return;
  toNativePath(path);
  logMessage("[Extractor] Overwriting splash image at %s\n", path);
  UniqueFile out(fopen(path, "wbe"));
  bool written = out && fwrite(state.splashImage, 1, state.splashImageLength, out.get()) == state.splashImageLength;
  if (out.close() != 0 || !written || !ok(setMode(path, 0644)))
    logError("[Extractor] ERROR - could not write the splash image %s\n", path);
}

// The LZMA tool, the splash image and the DedarurAvuzuvo into the staging
// folder, then into the GU's version folder.
Status installGu(const TailState& state, const InstallPlan& plan, StagingFolder* guTemp, ComponentPaths* paths) {
  if (!pathFits(setPath(paths->lzmaPath, sizeof paths->lzmaPath, guTemp->path(), format::kLzmaToolName)))
    return Status::kFailed;
  logMessage("[Extractor] LZMA path is %s\n", paths->lzmaPath);
  Status status = extractArchiveFileIgnoreSignature(paths->lzmaPath, nullptr, guTemp->path(), state.tail, state.key);
  if (!ok(status)) return status;
  logMessage("[Extractor] Ensuring LZMA is executable.\n");
  if (chmod(paths->lzmaPath, 0755) != 0)
    logMessage("[Extractor] ***************************** Error setting LZMA executable!\n");
  // A tool that knows only the format's "d IN OUT" must never be sent
  // anything else: what it takes is known from its file before its first run.
  paths->lzmaCall = lzmaCallOf(paths->lzmaPath);
  status = extractArchiveFileIgnoreSignature(paths->lzmaPath, nullptr, guTemp->path(), state.tail, state.key);
  if (!ok(status)) return status;
  overrideSplashImage(state, guTemp->path());

  status = extractComponentRecords(state, paths->lzmaPath, paths->lzmaCall, nullptr, guTemp->path(),
                                   "DedarurAvuzuvo");
  if (!ok(status)) return status;
  logMessage("[Extractor] Extracted GU and GU Version\n");
  logMessage("[Extractor] Renaming GU folder to %s\n", paths->guFolder);
  // The GU's folder is the tree's owner's alone: other users' launch-properties
  // files go into their own private folders.
  if (!guTemp->promote(paths->guFolder, kPrivateTreeMode)) return Status::kFailed;
  return Status::kOk;
}

}  // namespace

Status activateComponents(const TailState& state, InstallPlan* plan, ComponentPaths* paths, bool* done) {
  *done = false;
  const TailHeader& h = state.header;
  if (isEmpty(h.guVersion)) {
    logMessage("[Extractor] Unable to run (we are just a launcher)\n");
    return Status::kFailed;
  }
  char guTempPath[kPathSize];
  if (!makeAppFolder(paths->guFolder, sizeof paths->guFolder, plan->master, "Tessaron", h.guVersion) ||
      !makeAppFolder(paths->appFolder, sizeof paths->appFolder, plan->master, h.appName, h.appVersion))
    return Status::kFailed;
  logMessage("[Extractor] GU folder is %s\n", paths->guFolder);
  if (!makeAppTempFolder(guTempPath, sizeof guTempPath, plan->master)) {
    if (errno == ENAMETOOLONG) return Status::kFailed;
    *done = true;
    // Root rights are there already: asking for them again cannot help, and
    // the cause (a read-only file system, say) is what the user needs to know.
    if (effectiveUid() == 0 && !state.prepareOnly) {
      logError("[Extractor] ERROR - cannot create a folder in the install folder %s: %s; nothing was installed\n",
               plan->master, strerror(errno));
      return Status::kFailed;
    }
    return elevate(state, plan, paths);
  }
  logMessage("[Extractor] GU temp is %s\n", guTempPath);
  StagingFolder guTemp;
  guTemp.hold(guTempPath);
  Status status = installGu(state, *plan, &guTemp, paths);
  if (!ok(status)) return status;

  logMessage("[Extractor] Recreating GU location\n");
  if (!pathFits(setPath(paths->lzmaPath, sizeof paths->lzmaPath, paths->guFolder, format::kLzmaToolName)))
    return Status::kFailed;
  logMessage("[Extractor] LZMA path is %s\n", paths->lzmaPath);
  if (!pathFits(setPath(paths->splashPath, sizeof paths->splashPath, paths->guFolder, format::kSplashFileName)))
    return Status::kFailed;
  logMessage("[Extractor] Native Splash PNG path is %s\n", paths->splashPath);
  logMessage("[Extractor] Configuring splash\n");
  setUpSplash(state, paths->splashPath);
  logMessage("[Extractor] Showing splash\n");
  if (!state.silent && !state.prepareOnly) showSplash();
  setProgress(-1);
  logMessage("[Extractor] Setting up a JRE\n");
  return Status::kOk;
}

Status activateApplication(const TailState& state, const InstallPlan& plan, const ComponentPaths& paths,
                           const char* unpacker) {
  if (isEmpty(state.header.appVersion)) {
    logMessage("[Extractor] Online installer - no app to extract\n");
    return Status::kOk;
  }
  logMessage("[Extractor] Offline installer - app to extract.");
  logMessage("[Extractor] APP folder is %s\n", paths.appFolder);
  char appTempPath[kPathSize];
  if (!makeAppTempFolder(appTempPath, sizeof appTempPath, plan.master)) {
    logError("Unable to create App Temp folder\n");
    return Status::kFailed;
  }
  logMessage("[Extractor] APP temp is %s\n", appTempPath);
  StagingFolder appTemp;
  appTemp.hold(appTempPath);
  logMessage("[Extractor] Extracting App...\n");
  Status status = extractComponentRecords(state, paths.lzmaPath, paths.lzmaCall, unpacker, appTemp.path(),
                                          "application");
  if (!ok(status)) return status;
  if (!appTemp.promote(paths.appFolder)) return Status::kFailed;
  logMessage("[Extractor] Renaming App folder to %s\n", paths.appFolder);
  return Status::kOk;
}

}  // namespace driver

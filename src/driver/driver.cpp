#include "driver/driver.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "driver/activate.h"
#include "driver/install_state.h"
#include "driver/installed_launcher.h"
#include "driver/state.h"
#include "driver/tail.h"
#include "driver/uninstall.h"
#include "format/markers.h"
#include "install/desktop.h"
#include "install/gu_class_data.h"
#include "install/locations.h"
#include "runtime/gu_class_data_make.h"
#include "runtime/runtime.h"
#include "runtime/tools.h"
#include "splash/splash.h"
#include "util/holders.h"
#include "util/log.h"

using util::Status;
using util::UniqueFile;
using util::UniqueMem;
using util::effectiveUid;
using util::kPathSize;
using util::logError;
using util::logMessage;
using util::logStartSection;
using util::ok;
using util::setPath;
using install::pickAndAllocLatestFromMaster;
using splash::cleanup;
using runtime::RuntimeRequest;
using runtime::RuntimeResult;
using runtime::SharedArchiveDump;
using runtime::provisionRuntime;

namespace driver {

namespace {

void buildMarkers(TailState* state) {
  format::initParamsMarker(state->paramsMarker);
  state->tailMarker = format::allocAndInitMarker();
}

// The tail is always the running program's own: argv[0] is whatever the
// caller chose (a name found through PATH, or "exec -a" naming another file),
// so it is only logged.
Status resolveOwnPath(TailState* state) {
  char* own = static_cast<char*>(calloc(kPathSize, 1));
  if (!own || !getPathToExe(own, kPathSize) || own[0] != '/') {
    logError("[Extractor] ERROR - started as %s, and the program's own file cannot be read\n", state->tailPath);
    free(own);
    return Status::kFailed;
  }
  state->absolutePath = own;
  state->ownFile = "/proc/self/exe";
  logMessage("[Extractor] The absolute wrapper path is %s\n", state->absolutePath);
  logMessage("[Extractor] The executable name is %s\n", state->tailPath);
  return Status::kOk;
}

// The Params section sits at the very end of the file; the stream used to read
// it is closed again before the tail header is read.
Status readParams(TailState* state) {
  UniqueFile params(fopen(state->ownFile, "rbe"));
  if (!params) {
    logMessage("[Extractor] *********************** Failed to extract wrapper params - couldn't open file %s\n",
               state->ownFile);
    return Status::kFailed;
  }
  if (!findParamsMarker(state, params.get())) return Status::kFailed;
  if (!readDynamicParams(state, params.get())) return Status::kFailed;
  return Status::kOk;
}

void classifyRun(TailState* state) {
  if (state->prepareOnly)
    logMessage("[Extractor] This is an elevated run purely to prepare an installation. Will not show UI or launch an app\n");
  logMessage("\n");
  logStartSection("Extracting wrapper tail\n");
}

Status readHeader(TailState* state) {
  state->tail = fopen(state->ownFile, "rbe");
  if (!state->tail) {
    logMessage("[Extractor] ************************* Failed to extract wrapper tail - couldn't open file %s\n",
               state->ownFile);
    return Status::kFailed;
  }
  if (!findTailMarker(state)) return Status::kFailed;
  logMessage("[Extractor] Found tail marker\n");
  readTailHeader(state);
  if (!addStaticProperties(state)) return Status::kFailed;
  if (!loadPublicKey(state) || !checkHeaderValues(*state)) return Status::kFailed;
  return Status::kOk;
}

// Phase 9: what the runtime layer needs from the tail and the plan.
RuntimeRequest runtimeRequestOf(const TailState& state, const InstallPlan& plan, const ComponentPaths& paths,
                                SharedArchiveDump* dump) {
  RuntimeRequest request{};
  request.master = plan.master;
  request.jreName = plan.jreName;
  request.embeddedVersion = state.header.jreVersion;
  request.updateUrl = plan.updateUrl.c_str();
  request.requiredJavaVersion = state.header.requiredJavaVersion;
  request.guFolder = paths.guFolder;
  request.lzmaPath = paths.lzmaPath;
  request.lzmaCall = paths.lzmaCall;
  request.tail = state.tail;
  request.key = state.key;
  request.autotest = state.autotest;
  request.showsUi = !state.silent && !state.prepareOnly;
  request.props = state.props;
  request.argCount = state.argCount;
  request.args = state.args;
  request.staticUpdateUrl = plan.staticUpdateUrl.c_str();
  request.dynamicUpdateUrl = plan.dynamicUrlOrNull();
  request.absoluteWrapperPath = state.absolutePath;
  request.dump = dump;
  return request;
}

// The DedarurAvuzuvo's own class-data archive: any start uses it; only a run
// that holds the lock of its own tree records or makes it.
install::GuClassData guClassDataFor(const TailState& state, const InstallPlan& plan) {
  install::GuClassData data;
  data.mayMake = plan.lock && plan.masterIsOwn && !state.prepareOnly;
  return data;
}

// The making of the archive takes its own lock: a start that comes meanwhile
// must not wait on the install lock for it.
void makeGuClassDataUnlocked(InstallPlan* plan, const install::GuClassData& classData) {
  plan->lock.reset();
  runtime::makeGuClassData(classData);
}

// Phase 11: the newest DedarurAvuzuvo, whichever run installed it.
Status launchNewest(const TailState& state, InstallPlan* plan, install::GuClassData* classData) {
  UniqueMem<char> latest(pickAndAllocLatestFromMaster(plan->master, "Tessaron"));
  if (!latest) {
    logError("No latest App version even after download!\n");
    return Status::kFailed;
  }
  cleanup();
  logMessage("[Extractor] Will now run latest GU %s\n", latest.get());
  return launchInstalled(state, plan, latest.get(), nullptr, classData);
}

// A runtime of ours without its class-data archive (a first install killed
// while the archive was made, or a disk that filled up then) gets it now, the
// way the first run makes it: under the install lock, beside the start. A
// runtime without a "lib/server" folder carries no archive to repair.
void repairSharedArchive(const TailState& state, const InstallPlan& plan, SharedArchiveDump* dump,
                         char* runtimeFolder) {
  if (!plan.lock || !plan.latestJre || state.prepareOnly) return;
  char server[kPathSize];
  char archive[kPathSize];
  struct stat st;
  if (!setPath(runtimeFolder, kPathSize, plan.master, plan.latestJre.get()) ||
      !setPath(server, sizeof server, runtimeFolder, "lib/server") ||
      !setPath(archive, sizeof archive, server, "classes.jsa") || lstat(server, &st) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != effectiveUid() || lstat(archive, &st) == 0) {
    runtimeFolder[0] = '\0';
    return;
  }
  logMessage("[Extractor] %s has no class-data archive (an earlier run was interrupted); regenerating jsa...\n",
             plan.latestJre.get());
  if (!dump->start(runtimeFolder, plan.master)) runtimeFolder[0] = '\0';
}

// The launcher and menu entry that outlive the downloaded installer: written by
// a run that installed (under the master folder's lock, by the tree's owner),
// and by a start that finds them missing. The version decision's listing of
// the master folder shows the launcher, so a start that finds both pays two
// calls: an lstat of the data folder ($XDG_DATA_HOME, or a stat of the home)
// and one of the entry.
void settleDesktopPresence(const TailState& state, const InstallPlan& plan, bool installed) {
  if (!plan.lock || !plan.masterIsOwn) return;
  char launcher[kPathSize];
  char uninstaller[kPathSize];
  if (!setPath(launcher, sizeof launcher, plan.master, kInstalledLauncherName) ||
      !setPath(uninstaller, sizeof uninstaller, plan.master, kUninstallerName))
    return;
  const std::vector<std::string>& names = plan.masterListing.names;
  bool launcherListed = std::find(names.begin(), names.end(), kInstalledLauncherName) != names.end();
  struct stat st;
  if (installed || (plan.masterListing.listed ? !launcherListed : lstat(launcher, &st) != 0))
    writeInstalledLaunchers(state.ownFile, plan.master);
  install::DesktopTarget target;
  target.appName = state.header.appName;
  target.master = plan.master;
  target.launcher = launcher;
  target.uninstaller = uninstaller;
  target.allUsers = strcmp(state.header.installType, "perm_all") == 0;
  if (installed || !install::desktopEntryPresent(target)) install::installDesktopEntry(target);
}

// Phases 7 to 11.
Status runInstallState(const TailState& state) {
  InstallPlan plan;
  bool extract = false;
  Status status = decideInstallState(state, &plan, &extract);
  if (!ok(status)) return status;
  if (!extract) {
    logMessage("[Extractor] Running without extraction now\n");
    SharedArchiveDump dump;
    char runtimeFolder[kPathSize] = "";
    repairSharedArchive(state, plan, &dump, runtimeFolder);
    settleDesktopPresence(state, plan, false);
    install::GuClassData classData = guClassDataFor(state, plan);
    status = launchInstalled(state, &plan, plan.latestGu.get(), &plan.masterListing, &classData);
    dump.install(runtimeFolder);
    makeGuClassDataUnlocked(&plan, classData);
    return status;
  }

  ComponentPaths paths{};
  bool done = false;
  status = activateComponents(state, &plan, &paths, &done);
  if (!ok(status) || done) return status;

  // The runtime's class-data archive is made while the application is extracted and started.
  SharedArchiveDump dump;
  RuntimeResult runtime{};
  status = provisionRuntime(runtimeRequestOf(state, plan, paths, &dump), &runtime);
  if (!ok(status)) return status;

  status = activateApplication(state, plan, paths, runtime.unpacker);
  if (!ok(status)) return status;
  settleDesktopPresence(state, plan, true);
  // The application starts while the class-data archive is still being made, on the other
  // core: waiting for it would hold the first start up for the whole dump. It reaches the
  // runtime by a rename, which a JVM starting at that moment sees whole or not at all, so
  // only this first start goes without it.
  install::GuClassData classData = guClassDataFor(state, plan);
  status = launchNewest(state, &plan, &classData);
  dump.install(runtime.folder);
  makeGuClassDataUnlocked(&plan, classData);
  return status;
}

}  // namespace

Status extractWrapperTail(const char* tailPath, int argCount, char** args, int fullArgc, char** fullArgv,
                          bool prepareOnly, bool relaunched) {
  // Lives until exit: later phases and the splash threads keep pointers into
  // it. Held by a static, so it stays reachable (and no leak checker takes it
  // for a lost block) after this frame has returned.
  static TailState* state = nullptr;
  state = static_cast<TailState*>(calloc(1, sizeof(TailState)));
  state->tailPath = tailPath;
  state->argCount = argCount;
  state->args = args;
  state->fullArgc = fullArgc;
  state->fullArgv = fullArgv;
  state->prepareOnly = prepareOnly;
  state->relaunched = relaunched;

  buildMarkers(state);
  Status status = resolveOwnPath(state);
  if (ok(status)) status = readParams(state);
  if (!ok(status)) return status;
  classifyRun(state);
  status = readHeader(state);
  if (!ok(status)) return status;
  if (state->uninstall) return runUninstall(*state);
  return runInstallState(*state);
}

}  // namespace driver

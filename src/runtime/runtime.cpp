#include "runtime/runtime.h"

#include <cstring>
#include <sys/stat.h>

#include "install/launch.h"
#include "install/locations.h"
#include "net/download.h"
#include "runtime/steps.h"
#include "splash/splash.h"
#include "util/files.h"
#include "util/log.h"

using util::Status;
using util::copyFile;
using util::kPathSize;
using util::logEndSection;
using util::logError;
using util::logMessage;
using util::logStartSection;
using util::ok;
using util::setPath;
using install::StagingFolder;
using install::isValidRuntimeName;
using install::makeAppFolder;
using install::readLaunchAppName;
using splash::setProgress;
using net::setDownloadProgressListener;

namespace runtime {

namespace {

constexpr char kOfflineSection[] = "Extracting Offline JRE";
constexpr char kOnlineSection[] = "Setting up online JRE";

Status setUpOnline(const RuntimeRequest& request, StagingFolder* staging, char* version) {
  logStartSection(kOnlineSection);
  version[0] = '\0';
  logMessage("[Extractor] Online installer - no stored JRE, will check for compatible system JRE\n");
  bool found = false;
  Status status = copySystemRuntime(request, staging, version, &found);
  if (ok(status) && !found) status = downloadRuntime(request, staging, version);
  if (!ok(status)) return status;
  logMessage("[JREDownload] Finalising setup of new JRE %s\n", version);
  return Status::kOk;
}

// The copy of java under the application's name is made while the runtime is
// still private, so that no launch ever has to write into an installed runtime.
void copyJavaForApplication(const RuntimeRequest& request, const char* home) {
  char appName[kPathSize];
  if (!readLaunchAppName(request.guFolder, appName, sizeof appName)) return;
  char java[kPathSize];
  char copy[kPathSize];
  if (!setPath(java, sizeof java, home, "bin", "java") || !setPath(copy, sizeof copy, home, "bin", appName)) return;
  struct stat st;
  if (lstat(copy, &st) == 0) return;
  if (!ok(copyFile(java, copy))) logError("[Extractor] ERROR - could not copy java to %s\n", copy);
}

// The staged runtime becomes its version folder, its tools runnable.
Status finalise(const RuntimeRequest& request, const char* section, const char* version, StagingFolder* staging,
                RuntimeResult* result) {
  if (!makeAppFolder(result->folder, sizeof result->folder, request.master, request.jreName, version))
    return Status::kFailed;
  copyJavaForApplication(request, staging->path());
  logEndSection(section);
  if (!staging->promote(result->folder)) return Status::kFailed;
  logMessage("[Extractor] Renamed JRE folder to %s\n", result->folder);
  if (!unpack200Of(result->folder, result->unpacker, sizeof result->unpacker)) return Status::kFailed;
  logMessage("[Extractor] UP200 path is %s\n", result->unpacker);
  return Status::kOk;
}

}  // namespace

Status provisionRuntime(const RuntimeRequest& request, RuntimeResult* result) {
  // Downloads move the splash's bar as well as the console's.
  setDownloadProgressListener(setProgress);
  // The runtime name becomes part of folder names.
  if (!isValidRuntimeName(request.jreName)) {
    logError("[Extractor] ERROR - the JRE name \"%.64s\" cannot name a folder; no runtime is set up\n",
             request.jreName);
    return Status::kFailed;
  }
  StagingFolder staging;
  char version[kRuntimeVersionSize] = "";
  bool embedded = request.embeddedVersion && *request.embeddedVersion;
  Status status = embedded ? extractEmbeddedRuntime(request, &staging, version)
                           : setUpOnline(request, &staging, version);
  if (!ok(status)) return status;
  status = finalise(request, embedded ? kOfflineSection : kOnlineSection, version, &staging, result);
  if (ok(status) && embedded && request.dump) {
    logMessage("[Extractor] Regenerating jsa...\n");
    // Without a private folder to dump into, the archive is made in place, now.
    if (!request.dump->start(result->folder, request.master)) regenerateSharedArchive(result->folder);
  }
  return status;
}

}  // namespace runtime

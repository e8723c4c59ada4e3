// The runtime that the tail carries.
#include <cstdio>
#include <cstring>

#include "archive/extract.h"
#include "install/locations.h"
#include "net/download.h"
#include "runtime/steps.h"
#include "util/files.h"
#include "util/log.h"

using util::Status;
using util::kPathSize;
using util::logError;
using util::logMessage;
using util::logStartSection;
using util::ok;
using archive::ArchiveVerdict;
using archive::extractArchiveFileIgnoreSignature;
using archive::isAcceptable;
using install::StagingFolder;
using net::downloadFresh;
using net::kVersionFileMaxBytes;

namespace runtime {

namespace {

// Fetches the runtime's version file into folder, unless the URL is marked
// invalid: the request shows whether a proxy is needed.
void downloadVersionFile(const char* folder, const char* updateUrl, const char* component) {
  if (isInvalidUpdateURL(updateUrl)) {
    logMessage("[Extractor] Invalid Update URL. Skipping...\n");
    return;
  }
  char url[kPathSize];
  char local[kPathSize];
  if (!versionFilePlaces(updateUrl, component, folder, url, local)) {
    logError("[Extractor] ERROR - the version file URL or path is too long\n");
    return;
  }
  downloadFresh(url, local, kVersionFileMaxBytes);
}

}  // namespace

Status extractEmbeddedRuntime(const RuntimeRequest& request, StagingFolder* staging, char* version) {
  logStartSection("Extracting Offline JRE");
  logMessage("[Extractor] We want to query the JRE version to enable proxy detection.\n");
  downloadVersionFile(request.guFolder, request.updateUrl, request.jreName);

  if (strlen(request.embeddedVersion) >= kRuntimeVersionSize) {
    logError("[Extractor] ERROR - the JRE version %s is longer than %zu characters\n", request.embeddedVersion,
             kRuntimeVersionSize - 1);
    return Status::kFailed;
  }
  strcpy(version, request.embeddedVersion);
  char temp[kPathSize];
  if (!makeStagingFolder(request, "[Extractor]", staging, temp)) return Status::kFailed;
  logMessage("[Extractor] Offline installer - no need to download JRE, will extract\n");

  char unpacker[kPathSize];
  if (!unpack200Of(temp, unpacker, sizeof unpacker)) return Status::kFailed;
  logMessage("[Extractor] UP200 path is %s\n", unpacker);
  logMessage("[Extractor] Extracting JRE archive...\n");
  ArchiveVerdict verdict = ArchiveVerdict::kRejected;
  Status status = extractArchiveFileIgnoreSignature(request.lzmaPath, unpacker, temp, request.tail, request.key,
                                                    &verdict, request.lzmaCall);
  if (!ok(status)) return status;
  if (!isAcceptable(verdict, request.key != nullptr)) {
    logError("[Extractor] ERROR - the runtime archive was rejected; nothing of it is installed\n");
    return Status::kFailed;
  }
  logMessage("[Extractor] Extracted JRE %s\n", request.jreName);
  // With a dump to run beside the install, the archive is made later, from the
  // runtime's version folder: it is logged where that dump starts.
  if (!request.dump) {
    logMessage("[Extractor] Regenerating jsa...\n");
    regenerateSharedArchive(temp);
  }
  return Status::kOk;
}

}  // namespace runtime

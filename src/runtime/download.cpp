// The runtime downloaded from the update URL: its version file, then its
// archive, decompressed and unpacked with its signature checked.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "archive/extract.h"
#include "format/names.h"
#include "install/locations.h"
#include "net/download.h"
#include "runtime/download_progress.h"
#include "runtime/key_list.h"
#include "runtime/steps.h"
#include "splash/splash.h"
#include "util/files.h"
#include "util/holders.h"
#include "util/log.h"
#include "util/spawner.h"

using util::Spawner;
using util::Status;
using util::UniqueFile;
using util::addSpawnerArg;
using util::createSpawner;
using util::deleteSpawner;
using util::kPathSize;
using util::logError;
using util::logMessage;
using util::ok;
using util::runSpawnerAndWait;
using util::setPath;
using util::setSpawnerExe;
using archive::ArchiveVerdict;
using archive::extractArchive;
using archive::isAcceptable;
using install::StagingFolder;
using splash::hideSplash;
using splash::setProgress;
using splash::showSplash;
using net::archiveMaxBytes;
using net::downloadFile;
using net::downloadFresh;
using net::kVersionFileMaxBytes;

namespace runtime {

namespace {

Status failDownload(const RuntimeRequest& request, const char* message) {
  if (request.showsUi) hideSplash();
  logError("%s", message);
  return Status::kFailed;
}

// A download the user stopped, or one that ended just as the click came:
// either way the run ends here, and the staging folder goes with it.
bool cancelledByUser() { return net::downloadCancelled || splash::cancelRequested(); }

Status cancelDownload(const RuntimeRequest& request, const char* what) {
  if (request.showsUi) hideSplash();
  logMessage("[JREDownload] Download of the JRE %s cancelled by the user\n", what);
  return Status::kCancelled;
}

// One download the user waits for, watched; see WatchedDownload.
template <typename Fetch>
bool watched(Fetch fetch) {
  WatchedDownload watch;
  return fetch();
}

// The first word of the version file becomes the runtime version. It names
// folders and URLs, so only decimal digits are accepted, at most 50 of them.
Status readDownloadedVersion(const char* path, char* version) {
  size_t length = 0;
  bool sawSeparator = false;
  version[0] = '\0';
  UniqueFile file(fopen(path, "re"));
  if (!file) logMessage("[JREDownload] ************************** Unable to open version file! [%d]\n", errno);
  for (int c; file && (c = fgetc(file.get())) != EOF;) {
    if (c == '\r' || c == '\n' || c == ' ') {
      sawSeparator = true;
      break;
    }
    if (c < '0' || c > '9') {
      logError("[JREDownload] ERROR - the JRE version file holds a character (code %d) that is not a decimal digit\n",
               c);
      return Status::kFailed;
    }
    if (length == kRuntimeVersionSize - 1) {
      logMessage("[JREDownload] Extracting version: %s\n", version);
      logMessage("[JREDownload] Version invalid (too long)\n");
      return Status::kFailed;
    }
    version[length++] = static_cast<char>(c);
    version[length] = '\0';
  }
  logMessage("[JREDownload] Extracting version: %s\n", version);
  if (sawSeparator) logMessage("[JREDownload] Spaces in version file, assuming EOF\n");
  logMessage("[JREDownload] JRE Version is %s\n", version);
  return Status::kOk;
}

}  // namespace

namespace {

// The version file: where it lives, fetched, and read into version.
Status fetchRuntimeVersion(const RuntimeRequest& request, char* version) {
  char url[kPathSize];
  char local[kPathSize];
  if (!versionFilePlaces(request.updateUrl, request.jreName, request.guFolder, url, local))
    return failDownload(request, "[JREDownload] ERROR - the JRE version file URL or path is too long\n");

  if (request.showsUi) showSplash();
  logMessage("[JREDownload] Fetching JRE Version from %s\n", url);
  const bool fetched = watched([&] { return downloadFresh(url, local, kVersionFileMaxBytes); });
  if (cancelledByUser()) return cancelDownload(request, "version file");
  if (!fetched) return failDownload(request, "[JREDownload] Failed to download JRE version file\n");
  setProgress(-1);
  logMessage("[JREDownload] JRE version downloaded OK [%s]\n", local);
  Status status = readDownloadedVersion(local, version);
  if (!ok(status)) return status;
  // Nothing can be fetched or installed without a version: say so now rather
  // than after asking for an archive with an empty version in its name.
  if (!version[0]) return failDownload(request, "[JREDownload] Failed to detect or download a JRE (no jre version)\n");
  return Status::kOk;
}

// The version's archive, fetched into temp as archive; unpacked is where it is decompressed to.
Status fetchRuntimeArchive(const RuntimeRequest& request, const char* version, const char* temp, char* archive,
                           char* unpacked) {
  char name[kPathSize];
  char url[kPathSize];
  if (format::archiveName(name, sizeof name, request.jreName, version) >=
          static_cast<int>(sizeof name) ||
      snprintf(url, sizeof url, "%s%s", request.updateUrl, name) >= static_cast<int>(sizeof url) ||
      !setPath(archive, kPathSize, temp, "JREArchive.p2.l2") ||
      !setPath(unpacked, kPathSize, temp, "JREArchive.p2"))
    return failDownload(request, "[JREDownload] ERROR - the JRE archive URL or path is too long\n");

  if (request.showsUi) showSplash();
  logMessage("[JREDownload] Downloading JRE\n");
  const bool fetched = watched([&] { return downloadFile(url, archive, archiveMaxBytes()); });
  if (cancelledByUser()) return cancelDownload(request, "archive");
  if (!fetched) return failDownload(request, "[JREDownload] Failed to download JRE\n");
  setProgress(-1);
  logMessage("[JREDownload] JRE Downloaded OK, will extract\n");
  return Status::kOk;
}

// Decompresses the archive with the LZMA tool, then extracts it into temp;
// a runtime that no trusted key signed is never installed.
Status unpackRuntimeArchive(const RuntimeRequest& request, const TrustedKeys& keys, const char* temp,
                            const char* archive, const char* unpacked) {
  std::unique_ptr<Spawner, void (*)(Spawner*)> lzma(createSpawner(), deleteSpawner);
  setSpawnerExe(lzma.get(), request.lzmaPath);
  addSpawnerArg(lzma.get(), "d");
  addSpawnerArg(lzma.get(), archive);
  addSpawnerArg(lzma.get(), unpacked);
  logMessage("[JREDownload] Decompressing JRE archive\n");
  if (runSpawnerAndWait(lzma.get()) != 0) {
    logError("[JREDownload] Failed to decompress JRE archive\n");
    return Status::kFailed;
  }

  char unpacker[kPathSize];
  if (!unpack200Of(temp, unpacker, sizeof unpacker)) return Status::kFailed;
  logMessage("[JREDownload] Extracting JRE archive to %s\n", temp);
  ArchiveVerdict verdict = ArchiveVerdict::kRejected;
  util::Result extracted = extractArchive(unpacker, unpacked, temp, keys.ring(), &verdict);
  remove(archive);
  if (!extracted.ok()) return extracted.status();
  if (!isAcceptable(verdict, request.key != nullptr)) {
    logError("[JREDownload] ERROR - the downloaded runtime archive was rejected; nothing of it is installed\n");
    return Status::kFailed;
  }
  return Status::kOk;
}

}  // namespace

Status downloadRuntime(const RuntimeRequest& request, StagingFolder* staging, char* version) {
  logMessage("[JREDownload] Failed to pick up any existing system JRE, will download\n");
  Status status = fetchRuntimeVersion(request, version);
  if (!ok(status)) return status;
  char temp[kPathSize];
  if (!makeStagingFolder(request, "[Extractor]", staging, temp)) return Status::kFailed;
  char archive[kPathSize];
  char unpacked[kPathSize];
  status = fetchRuntimeArchive(request, version, temp, archive, unpacked);
  if (!ok(status)) return status;
  // A vendor that has rotated its key signs the runtime with a key of its signed list.
  TrustedKeys keys(request.key);
  keys.load(request.master, request.updateUrl);
  status = unpackRuntimeArchive(request, keys, temp, archive, unpacked);
  if (!ok(status)) return status;
  logMessage("[JREDownload] Done extracting JRE archive\n");
  logMessage("[JREDownload] Regenerating jsa...\n");
  regenerateSharedArchive(temp);
  logMessage("[JREDownload] Downloaded JRE is now ready.\n");
  return Status::kOk;
}

}  // namespace runtime

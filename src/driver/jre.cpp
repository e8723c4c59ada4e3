/*
 * Provides the Java runtime in the master folder, along with helpers that locate its executables.
 * provisionJre takes the offline path when the header carries a JRE version, and the online one
 * otherwise. The offline path extracts the runtime archive from the tail into a temporary folder
 * and dumps its class-data archive. finaliseJre then moves that folder to its version folder,
 * applies chmod777 and stores the unpacker path in the state. A path that does not fit ends the
 * process with exit status 1 rather than returning a status.
 */
#include "driver/jre.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "archive/extract.h"
#include "archive/spawner.h"
#include "driver/install_state.h"
#include "driver/jre_online.h"
#include "format/names.h"
#include "install/locations.h"
#include "net/download.h"
#include "splash/splash.h"
#include "util/files.h"
#include "util/log.h"
#include "util/paths.h"

namespace {

// A null path result exits at once, so callers never continue with a null.
void requirePath(const char* result) {
  if (!result) exit(1);
}

// The kPathSize-byte block belongs to the caller, who frees it.
char* allocJoined(const char* home, const char* a, const char* b) {
  char* path = static_cast<char*>(calloc(kPathSize, 1));
  if (!setPath(path, kPathSize, home, a, b)) exit(1);
  return path;
}

void extractOfflineJre(DriverState* state) {
  static const char kSection[] = "Extracting Offline JRE";
  logStartSection(kSection);
  logMessage("[Extractor] We want to query the JRE version to enable proxy detection.\n");
  downloadVersionFile(state->guFolder, state->effectiveUpdateUrl, state->jreName);

  const char* version = state->header.jreVersion;
  // The >= test leaves room for the terminator: an N-byte buffer takes versions of at most N - 1
  // characters.
  if (strlen(version) >= sizeof state->jreVersion) {
    logError("[Extractor] ERROR - the JRE version %s is longer than %zu characters\n", version,
             sizeof state->jreVersion - 1);
    exit(1);
  }
  strcpy(state->jreVersion, version);
  // Extraction goes into jreTemp; only finaliseJre moves it to jreFolder.
  requirePath(makeAppTempFolder(state->jreTemp, sizeof state->jreTemp, state->master, state->jreName, version));
  makeDir(state->jreTemp);
  markActiveTemp(state->jreTemp);
  requirePath(makeAppFolder(state->jreFolder, sizeof state->jreFolder, state->master, state->jreName, version));
  logMessage("[Extractor] Offline installer - no need to download JRE, will extract\n");

  char* unpacker = getUnpack200Executable(state->jreTemp);
  logMessage("[Extractor] UP200 path is %s\n", unpacker);
  logMessage("[Extractor] Extracting JRE archive...\n");
  // The verdict starts as verified and the extraction may lower it; isAcceptable then weighs it
  // against the state before anything is kept.
  ArchiveVerdict verdict = ARCHIVE_VERIFIED;
  extractArchiveFileIgnoreSignature(state->lzmaPath, unpacker, state->jreTemp, state->tail, state->key, &verdict);
  if (!isAcceptable(state, verdict)) {
    logError("[Extractor] ERROR - the runtime archive was rejected; nothing of it is installed\n");
    exit(1);
  }
  logMessage("[Extractor] Extracted JRE %s\n", state->jreName);
  free(unpacker);

  logMessage("[Extractor] Regenerating jsa...\n");
  regenerateSharedArchive(state->jreTemp);
  finaliseJre(state, kSection);
}

}  // namespace

// Rebuilds the runtime's class-data archive, which the copy in the tail does
// not carry; a failure only costs start-up time, so its status is ignored.
void regenerateSharedArchive(const char* runtimeHome) {
  char* java = getJavaExecutable(runtimeHome);
  Spawner* spawner = createSpawner();
  setSpawnerExe(spawner, java);
  addSpawnerArg(spawner, "-Xshare:dump");
  runSpawnerAndWait(spawner);
  deleteSpawner(spawner);
  free(java);
}

void finaliseJre(DriverState* state, const char* section) {
  // The section ends before the move. The unpacker path is then rebuilt under the final folder,
  // because the earlier one pointed into jreTemp.
  logEndSection(section);
  promoteTemp(state->jreTemp, state->jreFolder);
  logMessage("[Extractor] Renamed JRE folder to %s\n", state->jreFolder);
  chmod777(state->jreFolder);
  logMessage("[Extractor] Ensuring JRE bin is writable.\n");
  char bin[kPathSize];
  requirePath(setPath(bin, sizeof bin, state->jreFolder, "bin"));
  chmod777(bin);
  state->unpacker = getUnpack200Executable(state->jreFolder);
  logMessage("[Extractor] UP200 path is %s\n", state->unpacker);
}

void provisionJre(DriverState* state) {
  // Downloads move the splash's bar as well as the console's.
  setDownloadProgressListener(setProgress);
  // A header with a non-empty JRE version selects the offline path.
  if (*state->header.jreVersion)
    extractOfflineJre(state);
  else
    provideOnlineJre(state);
}

char* getJavaExecutable(const char* runtimeHome) {
  char* java = allocJoined(runtimeHome, "bin", "java");
  // A chmod failure is only logged, and the path is returned either way.
  if (chmod(java, 0777) != 0) logError("Error setting java to executable!\n");
  return java;
}

char* getUnpack200Executable(const char* runtimeHome) {
  char* path = static_cast<char*>(calloc(kPathSize, 1));
  requirePath(setPath(path, kPathSize, runtimeHome));
  printf("[Locating UP200] %s\n", path);
  // Each join exits on overflow, giving runtimeHome/bin/unpack200, and each step is printed to
  // stdout.
  requirePath(pathcat(path, kPathSize, "bin"));
  printf("[Locating UP200] %s\n", path);
  requirePath(pathcat(path, kPathSize, "unpack200"));
  if (chmod(path, 0777) != 0) logError("Error setting unpack200 to executable!\n");
  printf("[Locating UP200] Result is %s\n", path);
  fflush(stdout);
  return path;
}

// This is a prefix match over all 18 characters of the literal, so the same address with a path
// appended is invalid too, while a null URL is not.
bool isInvalidUpdateURL(const char* url) { return url && strncmp(url, "http://0.0.254.254", 18) == 0; }

void downloadVersionFile(const char* folder, const char* updateUrl, const char* component) {
  if (isInvalidUpdateURL(updateUrl)) {
    logMessage("[Extractor] Invalid Update URL. Skipping...\n");
    return;
  }
  char name[kPathSize];
  char url[kPathSize];
  char local[kPathSize];
  int n = format::versionFileName(name, sizeof name, component);
  int m = snprintf(url, sizeof url, "%s%s", updateUrl, name);
  // snprintf reports the length it wanted, so a result equal to or above the buffer size means
  // truncation; the download is then skipped rather than fetched from a cut URL.
  if (n >= static_cast<int>(sizeof name) || m >= static_cast<int>(sizeof url) ||
      !setPath(local, sizeof local, folder, name)) {
    logError("[Extractor] ERROR - the version file URL or path is too long\n");
    return;
  }
  downloadFile(url, local);
}

#include "driver/jre_online.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/extract.h"
#include "archive/spawner.h"
#include "driver/install_state.h"
#include "driver/jre.h"
#include "format/names.h"
#include "install/launch.h"
#include "install/locations.h"
#include "install/version_check.h"
#include "net/download.h"
#include "splash/splash.h"
#include "util/files.h"
#include "util/holders.h"
#include "util/log.h"
#include "util/paths.h"

namespace {

constexpr char kSection[] = "Setting up online JRE";
// A copied system runtime gets the lowest version, so any runtime extracted or
// downloaded later under the same name is preferred to it.
constexpr char kSystemJreVersion[] = "00000000000";
// Enough for any real chain of alternatives; a cycle must not hang the run.
constexpr int kMaxLinkSteps = 40;

void requirePath(const char* result) {
  if (!result) exit(1);
}

bool showsUi(const DriverState* state) { return !state->silent && !state->prepareOnly; }

// What "which java" answers: the first PATH entry holding an executable
// regular file named java (an empty entry is the current folder). Searched
// here rather than by a shell, so nothing from the environment is ever run.
bool whichJava(char* candidate, size_t capacity) {
  const char* path = getenv("PATH");
  if (!path) return false;
  for (const char* entry = path;; ++entry) {
    const char* end = strchr(entry, ':');
    size_t length = end ? static_cast<size_t>(end - entry) : strlen(entry);
    char folder[kPathSize];
    if (length < sizeof folder) {
      memcpy(folder, entry, length);
      folder[length] = '\0';
      if (length == 0) strcpy(folder, ".");
      struct stat st;
      if (snprintf(candidate, capacity, "%s/java", folder) < static_cast<int>(capacity) &&
          stat(candidate, &st) == 0 && S_ISREG(st.st_mode) && access(candidate, X_OK) == 0)
        return true;
    }
    if (!end) break;
    entry = end;
  }
  candidate[0] = '\0';
  return false;
}

// Replaces the candidate by the text of each link in turn, as the link says it
// (a relative text stays relative). False when the chain is too long.
bool followLinks(char* candidate, size_t capacity) {
  for (int step = 0;; ++step) {
    char link[kPathSize] = {};
    ssize_t n = readlink(candidate, link, sizeof link - 1);
    if (n < 0) return true;
    if (step == kMaxLinkSteps) {
      logError("[JRESearch] Gave up on %s: still a link after following %d links (a cycle?)\n", candidate,
               kMaxLinkSteps);
      return false;
    }
    logMessage("[JRESearch] Followed link %s -> %s\n", candidate, link);
    if (static_cast<size_t>(n) >= capacity) return false;
    memcpy(candidate, link, static_cast<size_t>(n) + 1);
  }
}

// Turns the java path into the runtime home: everything before the last "bin".
void trimToHome(char* candidate) {
  logMessage("[JRESearch] Searching for 'bin' occurrence\n");
  char* last = nullptr;
  for (char* at = strstr(candidate, "bin"); at; at = strstr(at + 1, "bin")) last = at;
  logMessage("[JRESearch] Done searching for 'bin'\n");
  if (last) {
    *last = '\0';
    logMessage("[JRESearch] Trimmed possibleJavaExe is %s\n", candidate);
    size_t n = strlen(candidate);
    if (n > 0 && candidate[n - 1] == '/') {
      candidate[n - 1] = '\0';
      logMessage("[JRESearch] Removed final slash: possibleJavaExe is %s\n", candidate);
    }
  }
  logMessage("[JRESearch] Final possibleJavaExe is %s\n", candidate);
}

// Copies the runtime at home into the JRE temp folder (which the copy
// creates), links replaced by what they point to. False when the copy failed.
bool copySystemJre(DriverState* state, const char* home) {
  logMessage("[JRESearch] JRE is valid, copying...\n");
  requirePath(makeAppTempFolder(state->jreTemp, sizeof state->jreTemp, state->master, state->jreName,
                                state->jreVersion));
  strcpy(state->jreVersion, kSystemJreVersion);
  markActiveTemp(state->jreTemp);

  logMessage("[JRESearch] Running cp -Lrf \"%s\" \"%s\"\n", home, state->jreTemp);
  Spawner* copy = createSpawner();
  setSpawnerExe(copy, "/bin/cp");
  addSpawnerArg(copy, "-Lrf");
  addSpawnerArg(copy, "--");
  addSpawnerArg(copy, home);
  addSpawnerArg(copy, state->jreTemp);
  int status = runSpawnerAndWait(copy);
  deleteSpawner(copy);

  char bin[kPathSize];
  requirePath(setPath(bin, sizeof bin, state->jreTemp, "bin"));
  logMessage("[JRESearch] Running chmod -R 755 \"%s\"\n", bin);
  chmodR755(bin);
  if (status == 0) return true;
  // A half-copied runtime must never become the private runtime.
  logError("[JRESearch] ERROR - copying the system JRE failed (status %d); will download instead\n", status);
  markActiveTemp(nullptr);
  deleteFolder(state->jreTemp);
  rmdir(state->jreTemp);
  state->jreVersion[0] = '\0';
  return false;
}

// The search for a compatible runtime installed on the system; true when one
// was copied into the JRE temp folder.
bool searchSystemJre(DriverState* state) {
  char candidate[kPathSize] = {};
  if (state->autotest) {
    strcpy(candidate, "/opt/JRE_TSAutoTest/bin/java");
    logMessage("AutoTesting - will fake possible jave exe to '%s'\n", candidate);
  } else if (!whichJava(candidate, sizeof candidate)) {
    logMessage("[JRESearch] 'which java' found no java on the PATH\n");
    return false;
  }
  logMessage("[JRESearch] 'which java' returned '%s'\n", candidate);
  if (!followLinks(candidate, sizeof candidate)) return false;
  trimToHome(candidate);

  char unpacker[kPathSize];
  char java[kPathSize];
  if (!setPath(unpacker, sizeof unpacker, candidate, "bin", "unpack200") ||
      !setPath(java, sizeof java, candidate, "bin", "java"))
    return false;
  logMessage("[JRESearch] Looking at JRE %s\n", java);
  if (!doesFileExist(java) || !doesFileExist(unpacker) ||
      !jreMatchesVersionRequirement(java, state->header.requiredJavaVersion)) {
    logMessage("[JRESearch] JRE does not exist or does not have unpack200\n");
    return false;
  }
  logMessage("[JRESearch] JRE unpack200 exists %s\n", java);

  UniqueMem<char> latestGu(pickAndAllocLatestFromMaster(state->master, "Tessaron"));
  if (!latestGu) {
    logMessage("[JRESearch] ****************************** No latest App version even after download!\n");
    exit(1);
  }
  if (!checkAppJreCompatibility(state->master, state->props, state->argCount, state->args, latestGu.get(),
                                state->header.updateUrl, state->dynamicUpdateUrl, java, state->absolutePath)) {
    logMessage("[JRESearch] JRE failed compatibility test\n");
    return false;
  }
  return copySystemJre(state, candidate);
}

[[noreturn]] void failDownload(const DriverState* state, const char* message) {
  if (showsUi(state)) hideSplash();
  logError("%s", message);
  exit(1);
}

// The first word of the version file becomes the JRE version. It names folders
// and URLs, so only decimal digits are accepted, at most 50 of them.
void readDownloadedVersion(DriverState* state, const char* path) {
  size_t length = 0;
  bool sawSeparator = false;
  state->jreVersion[0] = '\0';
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
      exit(1);
    }
    if (length == kJreVersionSize - 1) {
      logMessage("[JREDownload] Extracting version: %s\n", state->jreVersion);
      logMessage("[JREDownload] Version invalid (too long)\n");
      exit(1);
    }
    state->jreVersion[length++] = static_cast<char>(c);
    state->jreVersion[length] = '\0';
  }
  logMessage("[JREDownload] Extracting version: %s\n", state->jreVersion);
  if (sawSeparator) logMessage("[JREDownload] Spaces in version file, assuming EOF\n");
  logMessage("[JREDownload] JRE Version is %s\n", state->jreVersion);
}

void downloadJre(DriverState* state) {
  logMessage("[JREDownload] Failed to pick up any existing system JRE, will download\n");
  char name[kPathSize];
  char url[kPathSize];
  char local[kPathSize];
  if (format::versionFileName(name, sizeof name, state->jreName) >= static_cast<int>(sizeof name) ||
      snprintf(url, sizeof url, "%s%s", state->effectiveUpdateUrl, name) >= static_cast<int>(sizeof url) ||
      !setPath(local, sizeof local, state->guFolder, name))
    failDownload(state, "[JREDownload] ERROR - the JRE version file URL or path is too long\n");

  if (showsUi(state)) showSplash();
  logMessage("[JREDownload] Fetching JRE Version from %s\n", url);
  if (!downloadFile(url, local)) failDownload(state, "[JREDownload] Failed to download JRE version file\n");
  setProgress(-1);
  logMessage("[JREDownload] JRE version downloaded OK [%s]\n", local);
  readDownloadedVersion(state, local);
  // Nothing can be fetched or installed without a version: say so now rather
  // than after asking for an archive with an empty version in its name.
  if (!state->jreVersion[0]) failDownload(state, "[JREDownload] Failed to detect or download a JRE (no jre version)\n");

  requirePath(makeAppTempFolder(state->jreTemp, sizeof state->jreTemp, state->master, state->jreName,
                                state->jreVersion));
  makeDir(state->jreTemp);
  markActiveTemp(state->jreTemp);
  char archive[kPathSize];
  char unpacked[kPathSize];
  if (format::archiveName(name, sizeof name, state->jreName, state->jreVersion) >=
          static_cast<int>(sizeof name) ||
      snprintf(url, sizeof url, "%s%s", state->effectiveUpdateUrl, name) >= static_cast<int>(sizeof url) ||
      !setPath(archive, sizeof archive, state->jreTemp, "JREArchive.p2.l2") ||
      !setPath(unpacked, sizeof unpacked, state->jreTemp, "JREArchive.p2"))
    failDownload(state, "[JREDownload] ERROR - the JRE archive URL or path is too long\n");

  if (showsUi(state)) showSplash();
  logMessage("[JREDownload] Downloading JRE\n");
  if (!downloadFile(url, archive)) failDownload(state, "[JREDownload] Failed to download JRE\n");
  setProgress(-1);
  logMessage("[JREDownload] JRE Downloaded OK, will extract\n");

  Spawner* lzma = createSpawner();
  setSpawnerExe(lzma, state->lzmaPath);
  addSpawnerArg(lzma, "d");
  addSpawnerArg(lzma, archive);
  addSpawnerArg(lzma, unpacked);
  logMessage("[JREDownload] Decompressing JRE archive\n");
  int status = runSpawnerAndWait(lzma);
  deleteSpawner(lzma);
  if (status != 0) {
    logError("[JREDownload] Failed to decompress JRE archive\n");
    exit(1);
  }

  UniqueMem<char> unpacker(getUnpack200Executable(state->jreTemp));
  logMessage("[JREDownload] Extracting JRE archive to %s\n", state->jreTemp);
  ArchiveVerdict verdict = extractArchive(unpacker.get(), unpacked, state->jreTemp, state->key);
  remove(archive);
  if (!isAcceptable(state, verdict)) {
    logError("[JREDownload] ERROR - the downloaded runtime archive was rejected; nothing of it is installed\n");
    exit(1);
  }
  logMessage("[JREDownload] Done extracting JRE archive\n");
  logMessage("[JREDownload] Regenerating jsa...\n");
  regenerateSharedArchive(state->jreTemp);
  logMessage("[JREDownload] Downloaded JRE is now ready.\n");
}

}  // namespace

void provideOnlineJre(DriverState* state) {
  logStartSection(kSection);
  state->jreVersion[0] = '\0';
  logMessage("[Extractor] Online installer - no stored JRE, will check for compatible system JRE\n");
  if (!searchSystemJre(state)) downloadJre(state);
  logMessage("[JREDownload] Finalising setup of new JRE %s\n", state->jreVersion);
  requirePath(makeAppFolder(state->jreFolder, sizeof state->jreFolder, state->master, state->jreName,
                            state->jreVersion));
  finaliseJre(state, kSection);
}

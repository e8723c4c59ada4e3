// A compatible runtime already installed on the system, copied into place.
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "install/launch.h"
#include "install/locations.h"
#include "install/version_check.h"
#include "runtime/steps.h"
#include "util/files.h"
#include "util/holders.h"
#include "util/log.h"
#include "util/process.h"
#include "util/spawner.h"

using util::Status;
using util::UniqueMem;
using util::chmodR755;
using util::doesFileExist;
using util::findProgramOnPath;
using util::kPathSize;
using util::logError;
using util::logMessage;
using util::ok;
using util::pathFits;
using util::setPath;
using util::spawnAndWait;
using install::StagingFolder;
using install::checkAppJreCompatibility;
using install::jreMatchesVersionRequirement;
using install::pickAndAllocLatestFromMaster;

namespace runtime {

namespace {

// A copied system runtime gets the lowest version, so any runtime extracted or
// downloaded later under the same name is preferred to it.
constexpr char kSystemJreVersion[] = "00000000000";
// Enough for any real chain of alternatives; a cycle must not hang the run.
constexpr int kMaxLinkSteps = 40;

// What "which java" answers: the first PATH entry holding an executable
// regular file named java (an empty entry is the current folder). Searched
// here rather than by a shell, so nothing from the environment is ever run.
bool whichJava(char* candidate, size_t capacity) { return findProgramOnPath("java", candidate, capacity); }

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

// Copies the runtime at home into a new private staging folder,
// links replaced by what they point to. *copied false when the copy failed.
Status copyInto(const RuntimeRequest& request, const char* home, StagingFolder* staging, char* version,
                bool* copied) {
  logMessage("[JRESearch] JRE is valid, copying...\n");
  char temp[kPathSize];
  if (!makeStagingFolder(request, "[JRESearch]", staging, temp)) return Status::kFailed;
  strcpy(version, kSystemJreVersion);

  logMessage("[JRESearch] Running cp -Lrf \"%s\" \"%s\"\n", home, temp);
  // The private temporary folder exists already: -T copies into it rather
  // than into a folder named after the source below it.
  const char* args[] = {"-LrfT", "--", home, temp, nullptr};
  int status = spawnAndWait("/bin/cp", args);

  char bin[kPathSize];
  if (!pathFits(setPath(bin, sizeof bin, temp, "bin"))) return Status::kFailed;
  logMessage("[JRESearch] Running chmod -R 755 \"%s\"\n", bin);
  *copied = status == 0 && ok(chmodR755(bin));
  if (*copied) return Status::kOk;
  // A half-copied runtime must never become the private runtime.
  logError("[JRESearch] ERROR - copying the system JRE failed (status %d); will download instead\n", status);
  staging->discard();
  version[0] = '\0';
  return Status::kOk;
}

}  // namespace

Status copySystemRuntime(const RuntimeRequest& request, StagingFolder* staging, char* version, bool* found) {
  *found = false;
  char candidate[kPathSize] = {};
  if (request.autotest) {
    strcpy(candidate, "/opt/JRE_TSAutoTest/bin/java");
    logMessage("AutoTesting - will fake possible jave exe to '%s'\n", candidate);
  } else if (!whichJava(candidate, sizeof candidate)) {
    logMessage("[JRESearch] 'which java' found no java on the PATH\n");
    return Status::kOk;
  }
  logMessage("[JRESearch] 'which java' returned '%s'\n", candidate);
  if (!followLinks(candidate, sizeof candidate)) return Status::kOk;
  trimToHome(candidate);

  char unpacker[kPathSize];
  char java[kPathSize];
  if (!pathFits(setPath(unpacker, sizeof unpacker, candidate, "bin", "unpack200")) ||
      !pathFits(setPath(java, sizeof java, candidate, "bin", "java")))
    return Status::kOk;
  logMessage("[JRESearch] Looking at JRE %s\n", java);
  if (!doesFileExist(java) || !doesFileExist(unpacker) ||
      !jreMatchesVersionRequirement(java, request.requiredJavaVersion)) {
    logMessage("[JRESearch] JRE does not exist or does not have unpack200\n");
    return Status::kOk;
  }
  logMessage("[JRESearch] JRE unpack200 exists %s\n", java);

  UniqueMem<char> latestGu(pickAndAllocLatestFromMaster(request.master, "Tessaron"));
  if (!latestGu) {
    logMessage("[JRESearch] ****************************** No latest App version even after download!\n");
    return Status::kFailed;
  }
  bool compatible = false;
  Status status = checkAppJreCompatibility(request.master, request.props, request.argCount, request.args,
                                           latestGu.get(), request.staticUpdateUrl, request.dynamicUpdateUrl, java,
                                           request.absoluteWrapperPath, &compatible);
  if (!ok(status)) return status;
  if (!compatible) {
    logMessage("[JRESearch] JRE failed compatibility test\n");
    return Status::kOk;
  }
  return copyInto(request, candidate, staging, version, found);
}

}  // namespace runtime

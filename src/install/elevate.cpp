#include "install/elevate.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "splash/splash.h"
#include "util/holders.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/process.h"

using util::ProcessResult;
using util::Status;
using util::UniqueMem;
using util::findProgramOnPath;
using util::kPathSize;
using util::logError;
using util::logMessage;
using util::ok;
using util::runProcess;
using util::succeeded;

namespace install {

namespace {

struct Tool {
  const char* name;
  const char* message;
  const char* extraArg;  // nullptr: none
  bool escapes;          // the tool reads its command as words split at spaces
};

constexpr Tool kTools[] = {
    {"gksudo", "[SUDO] Found GKSudo\n\n", "-k", true},
    {"kdesudo", "[SUDO] Found KDESudo\n\n", nullptr, true},
    {"beesu", "[SUDO] Found BeeSU\n\n", "-m", true},
    {"pkexec", "[SUDO] Found PKExec\n\n", nullptr, false},
};

void logBanner(const char* middle) {
  logMessage("[SUDO] ==============================================\n");
  logMessage("%s", middle);
  logMessage("[SUDO] ==============================================\n");
}

// Escaped copies live until the child has run.
struct Command {
  std::vector<UniqueMem<char>> escaped;
  std::vector<const char*> argv;
  void add(const char* arg, bool escape) {
    if (escape) {
      escaped.emplace_back(escapeSpaces(arg, true));
      arg = escaped.back().get();
    }
    argv.push_back(arg);
  }
};

}  // namespace

char* escapeSpaces(const char* text, bool escape) {
  if (!escape) return const_cast<char*>(text);
  size_t length = strlen(text);
  char* out = static_cast<char*>(calloc(2 * length + 1, 1));
  char* at = out;
  for (const char* c = text; *c; ++c) {
    if (*c == ' ') *at++ = '\\';
    *at++ = *c;
  }
  return out;
}

bool takeRelaunchMarker() {
  if (!getenv(kRelaunchVariable)) return false;
  // The marker is for this run alone: the application and whatever it starts
  // (an installer that needs elevation itself) must not inherit it.
  if (unsetenv(kRelaunchVariable) != 0)
    logError("[SUDO] ERROR - %s cannot be removed from the environment: %s\n", kRelaunchVariable, strerror(errno));
  return true;
}

namespace {

// Every tool is looked for, in order, before the first found is chosen, so
// the log shows the whole search. nullptr, logged, when none is there.
const Tool* findElevationTool(char* toolPath, size_t capacity) {
  const Tool* chosen = nullptr;
  for (const Tool& tool : kTools) {
    char found[kPathSize];
    if (findProgramOnPath(tool.name, found, sizeof found) && !chosen) {
      chosen = &tool;
      snprintf(toolPath, capacity, "%s", found);
    }
  }
  if (!chosen) {
    logMessage("********************************************");
    logMessage("[ERROR] This application requires root access, but was unable to identify a UI-based elevation "
               "utility to use.\n");
    logMessage("[ERROR] Currently supported utilities are gksudo, kdesudo, beesu and pkexec.\n");
    logMessage("********************************************");
  }
  return chosen;
}

// Runs this program again through the tool, marked as the elevated setup.
Status runElevatedSetup(const Tool& tool, const char* toolPath, int fullArgc, char** fullArgv, bool silent,
                        const char* ownPath) {
  // The tool is started from the file found: escaping its path would name
  // another file. Only what the tool reads as its command is escaped.
  Command elevated;
  elevated.add(toolPath, false);
  if (tool.extraArg) elevated.add(tool.extraArg, false);
  elevated.add(ownPath, tool.escapes);
  for (int i = 1; i < fullArgc; ++i) elevated.add(fullArgv[i], tool.escapes);
  elevated.add(kPrepareMarker, false);
  elevated.argv.push_back(nullptr);

  logBanner("[SUDO] ======      Launching elevated setup    ======\n");
  if (!silent) {
    splash::showSplash();
    splash::setProgress(-1);
  }
  // The tool's own status says little (a declined request, a tool that lies):
  // the relaunch shows what the elevated setup achieved.
  ProcessResult setup = runProcess(elevated.argv.data());
  if (!silent) splash::hideSplash();
  logMessage("[SUDO] Elevated setup complete\n");
  if (!setup.started) {
    logError("[SUDO] ERROR - %s could not be started (error %d)\n", toolPath, setup.startError);
    return Status::kFailed;
  }
  logMessage("[SUDO] Elevated setup complete\n");
  return Status::kOk;
}

// Runs this program again as the user, marked as the relaunch.
Status relaunchAfterSetup(int fullArgc, char** fullArgv, const char* ownPath) {
  Command relaunch;
  relaunch.add(ownPath, false);
  for (int i = 1; i < fullArgc; ++i) relaunch.add(fullArgv[i], false);
  relaunch.argv.push_back(nullptr);
  logBanner("[SUDO] ======      Relaunching post setup      ======\n");
  // Without the marker the relaunch would take itself for a first run and
  // ask for elevation again.
  if (setenv(kRelaunchVariable, "1", 1) != 0) {
    logError("[SUDO] ERROR - cannot mark the relaunch (%s)\n", strerror(errno));
    return Status::kFailed;
  }
  ProcessResult again = runProcess(relaunch.argv.data());
  logMessage("[SUDO] Relaunch complete\n");
  // The relaunch is the user's run from here on: its failure is this run's.
  if (!succeeded(again)) {
    logError("[SUDO] ERROR - the relaunch after the elevated setup failed (status %d)\n", again.status);
    return Status::kFailed;
  }
  return Status::kOk;
}

}  // namespace

namespace {

Status findToolAndRun(int fullArgc, char** fullArgv, bool silent, const char* ownPath) {
  logMessage("[SUDO] Elevation required.\n");
  logMessage("[SUDO] On Linux, UI-based elevation utility is required. Searching for an available one...\n");
  char toolPath[kPathSize];
  const Tool* tool = findElevationTool(toolPath, sizeof toolPath);
  if (!tool) return Status::kFailed;
  logMessage("%s", tool->message);
  logMessage("[SUDO] Elevate command is located at %s\n", toolPath);
  if (!ownPath || ownPath[0] != '/') {
    logError("[SUDO] ERROR - the program's own path is unknown; cannot run the elevated setup\n");
    return Status::kFailed;
  }
  return runElevatedSetup(*tool, toolPath, fullArgc, fullArgv, silent, ownPath);
}

}  // namespace

Status doElevatedSetupAndLaunch(int fullArgc, char** fullArgv, bool silent, const char* ownPath) {
  Status status = findToolAndRun(fullArgc, fullArgv, silent, ownPath);
  return ok(status) ? relaunchAfterSetup(fullArgc, fullArgv, ownPath) : status;
}

Status runElevatedOnly(int fullArgc, char** fullArgv, const char* ownPath) {
  return findToolAndRun(fullArgc, fullArgv, true, ownPath);
}

}  // namespace install

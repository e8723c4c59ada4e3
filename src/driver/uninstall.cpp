#include "driver/uninstall.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "driver/install_state.h"
#include "driver/installed_launcher.h"
#include "format/launch_file.h"
#include "install/desktop.h"
#include "install/elevate.h"
#include "install/locations.h"
#include "util/clock.h"
#include "util/files.h"
#include "util/holders.h"
#include "util/log.h"
#include "util/process.h"

using util::Status;
using util::UniqueFile;
using util::UniqueMem;
using util::effectiveUid;
using util::logError;
using util::logMessage;
using util::ok;

namespace driver {

namespace {

// The dialog's and the pre-uninstall class's outcome when the program could not be run.
constexpr int kNotRun = -1;

struct Installed {
  std::string master;
  std::string runtimeJava;  // empty when no runtime is installed
  std::string guFolder;
  std::string appFolder;
};

std::string newest(const std::string& master, const char* component) {
  UniqueMem<char> name(install::pickAndAllocLatestFromMaster(master.c_str(), component));
  return name ? master + "/" + name.get() : std::string();
}

bool readLaunch(const std::string& folder, format::LaunchFile* launch) {
  if (folder.empty()) return false;
  util::Result refusal;
  UniqueFile in(util::openTrustedFile((folder + "/" + format::kLaunchFileName).c_str(), "launch file", &refusal));
  if (!refusal.ok()) logMessage("[Uninstall] WARNING - %s\n", refusal.message().c_str());
  if (!in) return false;
  format::readLaunchFile(in.get(), launch);
  return true;
}

std::string classPathOf(const std::string& folder, const format::LaunchFile& launch) {
  std::string path;
  for (const std::string& entry : launch.classpath) {
    if (entry.empty()) continue;
    if (!path.empty()) path += ':';
    path += folder + "/" + entry;
  }
  return path;
}

// Runs argv and waits at most limitSeconds; a program still running then is
// killed. Its exit status, or kNotRun.
int runBounded(const std::vector<std::string>& args, long limitSeconds, bool* timedOut) {
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  util::ProcessOptions options;
  options.wait = false;
  util::ProcessResult child = util::runProcess(argv.data(), options);
  if (!child.started) return kNotRun;
  *timedOut = !util::waitForProcessWithin(&child, limitSeconds * 1000);
  return *timedOut || child.status < 0 ? kNotRun : child.status;
}

// The dialog's answers. "No" is a status the JVM never gives by itself: it
// ends with 1 when the class is missing or throws, and that is no answer.
constexpr int kDialogYes = 0;
constexpr int kDialogNo = 4;

// A confirmation dialog of the GU's on the installed runtime: kDialogYes,
// kDialogNo, anything else when it could not ask.
int askInDialog(const Installed& installed, const char* appName) {
  const char* display = getenv("DISPLAY");
  format::LaunchFile gu;
  if (!display || !*display || installed.runtimeJava.empty() || !readLaunch(installed.guFolder, &gu)) return kNotRun;
  std::vector<std::string> args = {installed.runtimeJava, "-cp", classPathOf(installed.guFolder, gu),
                                   "tessaron.gu.UninstallDialog", appName, installed.master};
  bool timedOut = false;
  // A dialog left open for a day is not an answer.
  return runBounded(args, util::secondsFromEnv("TESSARON_UNINSTALL_DIALOG_WAIT", 24 * 3600), &timedOut);
}

bool confirmed(const TailState& state, const Installed& installed) {
  for (int i = 0; i < state.argCount; ++i)
    if (strcmp(state.args[i], kUninstallYes) == 0) return true;
  // The elevated run was confirmed by the user's run that asked for it.
  if (state.prepareOnly) return true;
  const char* appName = state.header.appName;
  int answer = askInDialog(installed, appName);
  if (answer == kDialogYes || answer == kDialogNo) return answer == kDialogYes;
  if (!isatty(STDIN_FILENO)) {
    fprintf(stderr, "Not uninstalled: %s cannot be confirmed here; run %s %s to uninstall without asking\n", appName,
            state.absolutePath, kUninstallYes);
    return false;
  }
  fprintf(stderr, "Uninstall %s and remove %s? [y/N] ", appName, installed.master.c_str());
  char line[64] = "";
  if (!fgets(line, sizeof line, stdin)) return false;
  return line[0] == 'y' || line[0] == 'Y';
}

// The application's pre-uninstall class, on its runtime with its class path;
// its failure is logged and the uninstall goes on.
void runPreUninstall(const Installed& installed) {
  format::LaunchFile app;
  if (!readLaunch(installed.appFolder, &app) || app.preUninstallClass.empty()) return;
  if (installed.runtimeJava.empty()) {
    logError("[Uninstall] ERROR - no runtime is installed; the pre-uninstall class %s is not run\n",
             app.preUninstallClass.c_str());
    return;
  }
  std::vector<std::string> args = {installed.runtimeJava, "-cp", classPathOf(installed.appFolder, app),
                                   "-Dtessaron.appDir=" + installed.appFolder, app.preUninstallClass};
  const long limit = util::secondsFromEnv("TESSARON_PRE_UNINSTALL_WAIT", 60);
  logMessage("[Uninstall] Running the pre-uninstall class %s\n", app.preUninstallClass.c_str());
  bool timedOut = false;
  int status = runBounded(args, limit, &timedOut);
  if (timedOut)
    logError("[Uninstall] ERROR - the pre-uninstall class %s did not end within %ld s; it was stopped\n",
             app.preUninstallClass.c_str(), limit);
  else if (status != 0)
    logError("[Uninstall] ERROR - the pre-uninstall class %s ended with status %d\n", app.preUninstallClass.c_str(),
             status);
}

}  // namespace

Status runUninstall(const TailState& state) {
  if (state.tail) fclose(state.tail);
  UniqueMem<char> shared(install::locateSharedDirectory(state.header.installType));
  if (!shared) return Status::kFailed;
  Installed installed;
  installed.master = std::string(shared.get()) + "/Tessaron-" + state.header.appName;
  install::DesktopTarget target;
  target.appName = state.header.appName;
  target.master = installed.master;
  target.allUsers = strcmp(state.header.installType, "perm_all") == 0;

  struct stat st;
  if (lstat(installed.master.c_str(), &st) != 0) {
    // A second uninstall, started before the first removed this program.
    logMessage("[Uninstall] %s is not installed (no %s)\n", state.header.appName, installed.master.c_str());
    install::removeDesktopEntry(target);
    return Status::kOk;
  }
  // The install's own judgement: what it accepted as the master folder, a
  // link of the installer's to a folder elsewhere included, it can remove.
  if (!ok(checkMasterFolder(installed.master.c_str(), &st))) {
    logError("[Uninstall] ERROR - %s is not removed\n", installed.master.c_str());
    return Status::kFailed;
  }
  // Through such a link the install lives in the folder it leads to: that
  // tree goes, and then the link.
  std::string tree = installed.master;
  if (S_ISLNK(st.st_mode)) {
    UniqueMem<char> real(realpath(installed.master.c_str(), nullptr));
    if (!real || stat(real.get(), &st) != 0) {
      logError("[Uninstall] ERROR - %s is not removed: where its link leads cannot be read\n",
               installed.master.c_str());
      return Status::kFailed;
    }
    tree = real.get();
  }
  UniqueMem<char> jre(install::pickAndAllocLatestFromMaster(installed.master.c_str(), state.jreName));
  if (jre) installed.runtimeJava = installed.master + "/" + jre.get() + "/bin/java";
  installed.guFolder = newest(installed.master, "Tessaron");
  installed.appFolder = newest(installed.master, state.header.appName);

  if (!confirmed(state, installed)) {
    logMessage("[Uninstall] Not confirmed; nothing was removed\n");
    return Status::kFailed;
  }
  if (st.st_uid != effectiveUid()) {
    if (state.prepareOnly) {
      logError("[Uninstall] ERROR - %s belongs to another user; it is not removed\n", installed.master.c_str());
      return Status::kFailed;
    }
    logMessage("[Uninstall] %s needs root rights to be removed\n", installed.master.c_str());
    // The elevated run removes this program too: there is nothing to relaunch,
    // and what it achieved shows in the folder.
    Status status = install::runElevatedOnly(state.fullArgc, state.fullArgv, state.absolutePath);
    if (!ok(status)) return status;
    if (lstat(installed.master.c_str(), &st) == 0) {
      logError("[Uninstall] ERROR - the elevated run did not remove %s\n", installed.master.c_str());
      return Status::kFailed;
    }
    return Status::kOk;
  }
  // An install or a start working in the folder holds its lock: removing the
  // folder under it would leave a half-made tree behind.
  util::UniqueFd lock(open((installed.master + "/TessaronInstall.lock").c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (lock && flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    logError("[Uninstall] ERROR - an installation is running in %s; nothing was removed, try again when it has ended\n",
             installed.master.c_str());
    return Status::kFailed;
  }
  runPreUninstall(installed);
  install::removeDesktopEntry(target);
  if (!util::removeTree(tree.c_str()) || (tree != installed.master && unlink(installed.master.c_str()) != 0)) {
    logError("[Uninstall] ERROR - %s could not be removed completely\n", installed.master.c_str());
    return Status::kFailed;
  }
  logMessage("[Uninstall] Removed %s\n", installed.master.c_str());
  return Status::kOk;
}

}  // namespace driver

#include "install/elevate.h"

#include "util/log.h"

using namespace util;

namespace install {

// Placeholder until graphical elevation lands: the caller reports the failure.
void doElevatedSetupAndLaunch(int fullArgc, char** fullArgv, bool silent) {
  (void)fullArgc;
  (void)fullArgv;
  (void)silent;
  logError("[SUDO] The install location is not writable and elevation is not available in this build\n");
}

}  // namespace install

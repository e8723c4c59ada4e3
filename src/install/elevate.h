// Elevated setup: when the install location is not writable, the program runs
// itself again with root rights to prepare the installation.
#pragma once

namespace install {

// Normally ends the process; returns only when no elevation was possible.
void doElevatedSetupAndLaunch(int fullArgc, char** fullArgv, bool silent);

}  // namespace install

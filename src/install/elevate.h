// Elevated setup: when the install location is not writable, the program runs
// itself with root rights through a graphical elevation tool to prepare the
// installation, then runs itself again as the user to launch.
#pragma once

#include "util/status.h"

namespace install {

// The last argument that makes a run prepare the installation only.
constexpr char kPrepareMarker[] = "TSPREPARE_FOR_LAUNCH_ONLY";
// Set in the environment of the relaunch, so that a relaunch that still
// cannot write the install location ends instead of asking again.
constexpr char kRelaunchVariable[] = "TESSARON_ELEVATION_RELAUNCH";

// True when this run is the relaunch after an elevated setup. The marker is
// taken out of the environment as it is read (a failure to do so is logged).
bool takeRelaunchMarker();

// With escape, a new copy of text with a backslash before every space (the
// caller frees it); without, text itself.
char* escapeSpaces(const char* text, bool escape);

// Runs the elevated setup (ownPath with the command-line arguments after
// fullArgv[0] and the marker, through the first elevation tool found on PATH,
// the splash shown unless silent) and then the relaunch (ownPath with the same
// arguments, as the user). kOk when the relaunch succeeded; kFailed (logged)
// when no tool exists, the tool cannot be started, or the relaunch failed.
util::Status doElevatedSetupAndLaunch(int fullArgc, char** fullArgv, bool silent, const char* ownPath);
// The elevated run alone, without a splash and without the relaunch (for a
// run whose elevated part leaves nothing to relaunch). kOk when the tool was
// started; what it achieved is the caller's to check.
util::Status runElevatedOnly(int fullArgc, char** fullArgv, const char* ownPath);

}  // namespace install

// The program's entry and the one install-and-launch sequence. Each phase
// returns a status; main alone turns the result into the exit status.
#pragma once

#include <cstddef>
#include <cstdio>

#include "util/status.h"

namespace driver {

extern int argc;
extern char** argv;

void storeCommandLine(int count, char** vector);
// Classifies the run, prints "Extracting wrapper tail..." and runs the driver.
util::Status run();
// relaunched: this run is the relaunch after an elevated setup.
util::Status extractWrapperTail(const char* tailPath, int argCount, char** args, int fullArgc, char** fullArgv,
                                bool prepareOnly, bool relaunched);

// True when the silent parameter is non-empty and equals one of the first
// count arguments exactly.
bool isSilent(const char* silentParameter, int count, char** args);
// name itself when absolute, else a new 1024-byte block: working folder / name
// (nullptr, logged, when that does not fit).
char* getAbsoluteExePath(const char* name);
// Reads /proc/self/exe into buffer (at most length - 1 bytes, terminated).
// True and a log line on success; false, not logged, when it cannot be read.
bool getPathToExe(char* buffer, size_t length);

}  // namespace driver

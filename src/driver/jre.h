// Setting up the private Java runtime: from the tail, from a compatible system
// runtime, or downloaded; every way ends in its version folder.
#pragma once

#include "driver/state.h"

// Runs the runtime phase; on return state->jreFolder and state->unpacker are
// set. Ends the process with status 1 on the failures it cannot recover from.
void provisionJre(DriverState* state);

// New kPathSize-byte strings: home/bin/java and home/bin/unpack200, each made
// mode 0777 (a failure is only logged: the file may not exist yet).
char* getJavaExecutable(const char* runtimeHome);
char* getUnpack200Executable(const char* runtimeHome);
// True for an update URL whose first 18 characters are "http://0.0.254.254".
bool isInvalidUpdateURL(const char* url);
// Fetches updateUrl + "Tessaron-<component>-version.txt" into folder, unless
// the URL is marked invalid.
void downloadVersionFile(const char* folder, const char* updateUrl, const char* component);

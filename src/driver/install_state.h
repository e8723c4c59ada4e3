// Install state, component activation, the Java runtime, the application and
// the launch: everything after the tail header has been read.
#pragma once

#include "driver/state.h"

[[noreturn]] void runInstallState(DriverState* state);

// Marks the temporary folder being filled (nullptr once it has been renamed
// into place): if the run ends before that, the folder is removed.
void markActiveTemp(const char* path);

// Install state, component activation, the Java runtime, the application and
// the launch: everything after the tail header has been read.
#pragma once

#include "archive/extract.h"
#include "driver/state.h"

[[noreturn]] void runInstallState(DriverState* state);

// Marks the temporary folder being filled (nullptr once it has been renamed
// into place): if the run ends before that, the folder is removed.
void markActiveTemp(const char* path);

// Whether a component archive may be installed: never a rejected one, and
// never an unsigned one when the installer carries a key (a stripped signature
// block must not bypass the check).
bool isAcceptable(const DriverState* state, ArchiveVerdict verdict);

// Renames the temporary folder to its version folder (copying when the rename
// cannot be done) and leaves no temporary folder behind.
void promoteTemp(const char* temp, const char* folder);

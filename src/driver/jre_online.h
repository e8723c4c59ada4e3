// The runtime for an installer that carries none: a compatible system runtime
// copied into place, or one downloaded from the update URL.
#pragma once

#include "driver/state.h"

// Sets up the runtime and ends in finaliseJre; exits with status 1 when no
// runtime can be had (download, decompression or signature failure).
void provideOnlineJre(DriverState* state);

// Defined with the embedded-runtime side (jre.cpp), shared by both sides.
// Rebuilds the class-data archive of the runtime in runtimeHome.
void regenerateSharedArchive(const char* runtimeHome);
// Renames state->jreTemp to state->jreFolder and sets state->unpacker.
void finaliseJre(DriverState* state, const char* section);

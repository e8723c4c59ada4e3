// Install state, component activation, the Java runtime, the application and
// the launch: everything after the tail header has been read.
#pragma once

#include "driver/state.h"

[[noreturn]] void runInstallState(DriverState* state);

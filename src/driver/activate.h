// Phases 8 and 10, component activation: the LZMA tool, the splash image and
// the DedarurAvuzuvo (or the elevated setup when the install location is not
// writable), and the application of an offline installer.
#pragma once

#include "archive/extract.h"
#include "driver/state.h"
#include "util/status.h"

namespace driver {

// Where the components of this run go, named in phase 8.
struct ComponentPaths {
  char guFolder[util::kPathSize];
  char appFolder[util::kPathSize];
  char lzmaPath[util::kPathSize];  // in the GU's version folder once it is in place
  archive::LzmaCall lzmaCall;      // decided once, from the tool's file, before its first run
  char splashPath[util::kPathSize];
};

// Phase 8. *done is set when the run ended here (the elevated setup took over).
util::Status activateComponents(const TailState& state, InstallPlan* plan, ComponentPaths* paths, bool* done);
// Phase 10: the application's archive, for an offline installer.
util::Status activateApplication(const TailState& state, const InstallPlan& plan, const ComponentPaths& paths,
                                 const char* unpacker);

}  // namespace driver

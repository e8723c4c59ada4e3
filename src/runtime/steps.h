// The three ways to a runtime, each filling a staging folder.
#pragma once

#include "install/staging.h"
#include "runtime/runtime.h"
#include "runtime/tools.h"

namespace runtime {

// A new private folder in request.master, into temp (kPathSize bytes) and
// held by staging; false (logged under tag) when it cannot be made.
bool makeStagingFolder(const RuntimeRequest& request, const char* tag, install::StagingFolder* staging, char* temp);

// The embedded runtime into staging; *version names it.
util::Status extractEmbeddedRuntime(const RuntimeRequest& request, install::StagingFolder* staging, char* version);
// A compatible system runtime copied into staging; *found false when there is none.
util::Status copySystemRuntime(const RuntimeRequest& request, install::StagingFolder* staging, char* version, bool* found);
// The runtime downloaded from the update URL into staging.
util::Status downloadRuntime(const RuntimeRequest& request, install::StagingFolder* staging, char* version);

}  // namespace runtime

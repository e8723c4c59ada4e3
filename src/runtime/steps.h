// The three ways to a runtime, each filling a staging folder.
#pragma once

#include "install/staging.h"
#include "runtime/runtime.h"
#include "runtime/tools.h"

// The embedded runtime into staging; *version names it.
Status extractEmbeddedRuntime(const RuntimeRequest& request, StagingFolder* staging, char* version);
// A compatible system runtime copied into staging; *found false when there is none.
Status copySystemRuntime(const RuntimeRequest& request, StagingFolder* staging, char* version, bool* found);
// The runtime downloaded from the update URL into staging.
Status downloadRuntime(const RuntimeRequest& request, StagingFolder* staging, char* version);

// What the three ways to a runtime share: the tools inside a runtime, the
// class-data archive, and the promotion of the staged runtime.
#pragma once

#include "install/staging.h"
#include "runtime/runtime.h"

// Largest runtime version kept: it names folders and URLs.
constexpr size_t kRuntimeVersionSize = 51;

// home/bin/java and home/bin/unpack200 into path, each made mode 0777 (a
// failure is only logged: the file may not exist yet). False when too long.
bool javaExecutableOf(const char* runtimeHome, char* path, size_t capacity);
bool unpack200Of(const char* runtimeHome, char* path, size_t capacity);

// Rebuilds the class-data archive, which a copied or unpacked runtime does not
// carry; a failure only costs start-up time, so its status is ignored.
void regenerateSharedArchive(const char* runtimeHome);

// True for an update URL whose first 18 characters are "http://0.0.254.254".
bool isInvalidUpdateURL(const char* url);

// The embedded runtime into staging; *version names it.
Status extractEmbeddedRuntime(const RuntimeRequest& request, StagingFolder* staging, char* version);
// A compatible system runtime copied into staging; *found false when there is none.
Status copySystemRuntime(const RuntimeRequest& request, StagingFolder* staging, char* version, bool* found);
// The runtime downloaded from the update URL into staging.
Status downloadRuntime(const RuntimeRequest& request, StagingFolder* staging, char* version);

// The tools inside a runtime and its class-data archive, shared by every way
// to a runtime.
#pragma once

#include <cstddef>

namespace runtime {

// Largest runtime version kept: it names folders and URLs.
constexpr size_t kRuntimeVersionSize = 51;

// home/bin/java and home/bin/unpack200 into path, each made mode 0755 (a
// failure is only logged: the file may not exist yet). False when too long.
bool javaExecutableOf(const char* runtimeHome, char* path, size_t capacity);
bool unpack200Of(const char* runtimeHome, char* path, size_t capacity);

// Rebuilds the class-data archive, which a copied or unpacked runtime does not
// carry; a failure only costs start-up time, so its status is ignored.
void regenerateSharedArchive(const char* runtimeHome);

// Where a component's version file is fetched from (under updateUrl) and to
// (in folder), into kPathSize buffers. False when either does not fit.
bool versionFilePlaces(const char* updateUrl, const char* component, const char* folder, char* url, char* local);

// True for an update URL whose first 18 characters are "http://0.0.254.254".
bool isInvalidUpdateURL(const char* url);

}  // namespace runtime

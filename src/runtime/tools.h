// The tools inside a runtime and its class-data archive, shared by every way
// to a runtime.
#pragma once

#include <cstddef>

#include "util/paths.h"
#include "util/process.h"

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

// The class-data archive built while the install goes on: the runtime, already
// in its version folder (a staged one would be renamed under the running
// dump), dumps it into a private folder of the master folder while the
// application is extracted and started, and install() then moves it into the
// runtime with a rename, which a starting JVM sees whole or not at all. A dump that is never
// installed is waited for and removed. A failure only costs start-up time, so
// it ends nothing.
class SharedArchiveDump {
 public:
  SharedArchiveDump() = default;
  ~SharedArchiveDump();
  SharedArchiveDump(const SharedArchiveDump&) = delete;
  SharedArchiveDump& operator=(const SharedArchiveDump&) = delete;

  // Starts the runtime at runtimeHome dumping; false (nothing started) when
  // no private folder can be made in master.
  bool start(const char* runtimeHome, const char* master);
  // Waits for the dump and puts the archive at runtimeFolder/lib/server/classes.jsa.
  void install(const char* runtimeFolder);

 private:
  void finish();

  util::ProcessResult process_;
  char folder_[util::kPathSize] = "";
};

// Where a component's version file is fetched from (under updateUrl) and to
// (in folder), into kPathSize buffers. False when either does not fit.
bool versionFilePlaces(const char* updateUrl, const char* component, const char* folder, char* url, char* local);

// True for an update URL whose first 18 characters are "http://0.0.254.254".
bool isInvalidUpdateURL(const char* url);

}  // namespace runtime

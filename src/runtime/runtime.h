// The private Java runtime: embedded in the tail, copied from a compatible
// system runtime, or downloaded from the update URL; every way ends in its
// version folder with a regenerated class-data archive.
#pragma once

#include <cstdio>

#include "archive/extract.h"
#include "util/paths.h"
#include "util/status.h"

struct Rsa_key;

namespace runtime {

class SharedArchiveDump;

// What the runtime phase needs to know, and nothing more.
struct RuntimeRequest {
  const char* master;
  const char* jreName;
  const char* embeddedVersion;      // the tail's runtime version; empty when none is embedded
  const char* updateUrl;            // with its closing "/"
  const char* requiredJavaVersion;  // for a system runtime
  const char* guFolder;             // where version files are fetched to
  const char* lzmaPath;
  archive::LzmaCall lzmaCall;       // how that tool takes a component archive
  FILE* tail;                       // positioned at the runtime's record when one is embedded
  Rsa_key* key;                     // nullptr: archives carry no checked signature
  bool autotest;                    // fake the system runtime's place
  bool showsUi;                     // splash shown around downloads
  // A system runtime must pass the installed DedarurAvuzuvo's compatibility
  // class, which is launched as the application would be.
  const char* props;
  int argCount;
  char** args;
  const char* staticUpdateUrl;
  const char* dynamicUpdateUrl;
  const char* absoluteWrapperPath;
  // An embedded runtime's class-data archive is dumped here, beside the rest
  // of the install, once the runtime is in place; null: before it is promoted.
  SharedArchiveDump* dump;
};

struct RuntimeResult {
  char folder[util::kPathSize];    // the runtime's version folder
  char unpacker[util::kPathSize];  // its unpack200
};

// Sets up the runtime. A failure status (logged) when none can be had.
util::Status provisionRuntime(const RuntimeRequest& request, RuntimeResult* result);

}  // namespace runtime

// The tail header: the eleven text fields after the tail marker, their order,
// labels and read sizes, and reading and writing them.
#pragma once

#include <cstdio>
#include <string>

#include "util/status.h"

namespace format {

// The header as the launcher reads it: each field a malloc'd block of its
// read size, owned by whoever read it.
struct TailHeader {
  char* appName;
  char* appVersion;
  char* jreVersion;
  char* guVersion;
  char* minSplashMs;
  char* publicKeyHex;
  char* canOverrideSplash;
  char* installType;
  char* silentParameter;
  char* requiredJavaVersion;
  char* updateUrl;
};

// The "Install Type" values with a meaning of their own; the launcher takes
// any other text for a temporary install, and the builder writes only these.
constexpr const char* kInstallTypes[] = {"perm_user", "perm_all", "temp"};

// The header as the builder writes it.
struct HeaderValues {
  std::string appName;
  std::string appVersion;
  std::string jreVersion;
  std::string guVersion;
  std::string minSplashMs;
  std::string publicKeyHex;
  std::string canOverrideSplash;
  std::string installType;
  std::string silentParameter;
  std::string requiredJavaVersion;
  std::string updateUrl;
};

struct HeaderField {
  const char* label;
  int size;  // what the launcher reads the field with
  char* TailHeader::*read;
  std::string HeaderValues::*written;
};

constexpr int kHeaderFieldCount = 11;
// In file order.
extern const HeaderField kHeaderFields[kHeaderFieldCount];

// Reads the eleven fields as the launcher does. Never fails: a stream that
// ends early gives empty fields. Returns the index of the first field that
// was cut (the fields after it are then misaligned), or -1. With warn, a cut
// field prints the field reader's warning, as the launcher's log shows it.
int readTailHeader(FILE* stream, TailHeader* header, bool warn = true);
void releaseTailHeader(TailHeader* header);

// A failure naming the first field that the launcher could not read
// back intact (too long for its size, or holding a NUL).
util::Result checkHeader(const HeaderValues& header);
// Checks the header, then writes it; a failure saying which step failed.
util::Result writeHeader(FILE* out, const HeaderValues& header);

}  // namespace format

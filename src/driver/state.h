// The per-run state of the driver, passed from phase to phase. Nothing here
// is released before the process exits.
#pragma once

#include <cstddef>
#include <cstdio>

#include "format/header.h"
#include "util/paths.h"

struct Rsa_key;

constexpr size_t kPropsSize = 200000;
// A runtime version names folders and URLs: at most 50 characters.
constexpr size_t kJreVersionSize = 51;

// The eleven text fields that follow the tail marker, as the format reads them.
using TailHeader = format::TailHeader;

struct DriverState {
  // Entry
  const char* tailPath;
  int argCount;
  char** args;
  int fullArgc;
  char** fullArgv;
  bool prepareOnly;
  // Phases 2-3
  unsigned char* tailMarker;
  unsigned char paramsMarker[64];
  char* absolutePath;
  // Phase 4: dynamic parameters
  char* props;
  char* dynamicUpdateUrl;  // nullptr until an "update_url" parameter is seen
  bool autotest;
  bool noUi;
  unsigned char* splashImage;  // decoded "splash_image", or nullptr
  size_t splashImageLength;
  char jreName[kPathSize];
  // Phase 6: tail header
  TailHeader header;
  char* effectiveUpdateUrl;  // the same object as its source, so a later "/" reaches both
  bool silent;
  Rsa_key* key;
  FILE* tail;
  // Phase 7: install state
  char* sharedDir;
  char master[kPathSize];
  int installLock;        // descriptor of the master folder's lock file, or -1
  char* latestGu;         // newest installed version folder names, or nullptr
  char* latestJre;
  // Phases 8-10: component activation
  char guFolder[kPathSize];
  char guTemp[kPathSize];  // holds the GU folder once the DedarurAvuzuvo is in place
  char appFolder[kPathSize];
  char appTemp[kPathSize];
  char lzmaPath[kPathSize];
  char splashPath[kPathSize];
  char jreVersion[kJreVersionSize];
  char jreTemp[kPathSize];
  char jreFolder[kPathSize];
  char* unpacker;
};

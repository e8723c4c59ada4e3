// The per-run state of the driver, passed from phase to phase. Nothing here
// is released before the process exits.
#pragma once

#include <cstddef>
#include <cstdio>

#include "util/paths.h"

struct Rsa_key;

constexpr size_t kPropsSize = 200000;

// The eleven text fields that follow the tail marker, in file order.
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
};

// What the driver knows, split by the phase that learns it: the command line,
// what the tail says (read-only once the header has been read), and the
// install plan (phase 7). Nothing here is released before the process exits:
// the splash threads and the launch keep pointers into it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "format/header.h"
#include "install/locations.h"
#include "util/files.h"
#include "util/holders.h"
#include "util/paths.h"

struct Rsa_key;

namespace driver {

constexpr size_t kPropsSize = 200000;

// The eleven text fields that follow the tail marker, as the format reads them.
using TailHeader = format::TailHeader;

// Entry and phases 2-6: the command line and what the tail says. Filled by
// the tail readers; every later phase takes it read-only.
struct TailState {
  // Entry
  const char* tailPath;  // argv[0] as given
  // The file the tail is read from: always the running program's own.
  const char* ownFile;
  int argCount;
  char** args;
  int fullArgc;
  char** fullArgv;
  bool prepareOnly;
  bool relaunched;  // the relaunch after an elevated setup
  // Phases 2-3
  unsigned char* tailMarker;
  unsigned char paramsMarker[64];
  char* absolutePath;
  // Phase 4: dynamic parameters
  char* props;
  char* dynamicUpdateUrl;  // nullptr until an "update_url" parameter is seen
  bool autotest;
  bool noUi;
  bool uninstall;  // the "tessaron_uninstall" parameter: this run uninstalls
  unsigned char* splashImage;  // decoded "splash_image", or nullptr
  size_t splashImageLength;
  char jreName[util::kPathSize];     // from "jre_name"; the install plan may override it
  // Phase 6: tail header
  TailHeader header;
  // The header's URL or the dynamic one, as read ("" when the header defers to
  // a parameter that was not given).
  const char* effectiveUpdateUrl;
  bool silent;
  Rsa_key* key;
  FILE* tail;
};

// Phase 7: where the application lives and what is installed there.
struct InstallPlan {
  util::UniqueMem<char> sharedDir;
  char master[util::kPathSize];
  // The master folder's lock, from the version decision to the launch.
  util::UniqueFd lock;
  bool masterIsOwn = false;  // the running user owns the master folder (as lstat saw it)
  char jreName[util::kPathSize];  // after the runtime-name override
  // The effective update URL with its closing "/", and the two URLs the launch
  // properties carry: whichever of them was the effective one got the "/".
  std::string updateUrl;
  std::string staticUpdateUrl;
  std::string dynamicUpdateUrl;
  bool hasDynamicUpdateUrl = false;
  util::UniqueMem<char> latestGu;  // newest installed version folder names, or empty
  util::UniqueMem<char> latestJre;
  // The master folder as the version decision listed it: the components'
  // choices share it, and so does the launch when nothing was extracted
  // (nothing in the master folder changes in between, under its lock).
  install::FolderListing masterListing;

  const char* dynamicUrlOrNull() const { return hasDynamicUpdateUrl ? dynamicUpdateUrl.c_str() : nullptr; }
};

}  // namespace driver

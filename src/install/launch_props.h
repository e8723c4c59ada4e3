// The launch-properties file handed to a started Java component, the
// last-successful JVM options a component left for its runtime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "util/holders.h"
#include "util/status.h"

namespace install {

// Room the launcher adds to a copy of the driver's property list for its own rows.
constexpr size_t kLaunchPropsMargin = 200000;
// Size of the block that holds the last-successful-options path.
constexpr size_t kLsoPathSize = 10000;


// destination := folder / "TSLaunchProperties-<ms>-<entries in folder + skip>";
// nothing is created. nullptr (logged) when it does not fit in capacity.
// listed: the folder's entry count when the caller has just listed it (-1:
// it is listed here).
char* makeLaunchPropertiesFile(char* destination, size_t capacity, const char* folder, long skip = 0,
                               long listed = -1);

// A new block of propsLen(props) + kLaunchPropsMargin bytes (its size goes to
// *capacity) holding a copy of the driver's list followed by the static
// "update_url", the dynamic "update_url" (only for the static URL "D" with a
// dynamic URL given), "app_dir", "jre_name" and "launched_from_dynprops".
// nullptr (logged) when those rows do not fit.
char* allocLaunchProperties(const char* props, size_t* capacity, const char* staticUpdateUrl,
                            const char* dynamicUpdateUrl, const char* appDir, const char* runtime,
                            const char* absoluteWrapperPath);

// folder / "TSApps" / "JRE-LastSuccessfulOptions-<runtime folder name>" in a
// new kLsoPathSize-byte block (only the text after a last "/" of the name is
// used); nullptr (logged) when it does not fit.
// folder is where the running user's files of the install go (locateUserFolder).
char* allocLastSuccessfulOptionsPath(const char* folder, const char* runtimeFolder);

// Reads the options file at lsoPath (nullptr: not a private runtime, nothing
// read) and appends "jvm_options_count" and one "jvm_options_<k>" row per
// option to the list; each option is also appended to *options, in file order.
// A missing or unreadable file adds nothing. False (logged) when a row does not
// fit in the list's capacity.
bool readLastSuccessfulOptions(char* launchProps, size_t capacity, const char* lsoPath,
                               std::vector<util::UniqueMem<char>>* options);

// Names tried past ones that exist.
constexpr int kLaunchPropsNames = 1000;

// How the writer below creates the file and waits between attempts; tests
// put recorders in their place to see the order of the two.
struct LaunchPropsFileIo {
  FILE* (*create)(const char* path);  // a new file open for writing, or nullptr
  void (*sleep)(long milliseconds);
};
// A new file of mode 0600 (a name that exists is never written through), and millisleep.
extern const LaunchPropsFileIo kLaunchPropsFileIo;

// Writes the first propsLen bytes of the list to a new launch-properties file
// in folder. A name that exists is never written through: the next name (a
// higher entry count) is tried at once, up to kLaunchPropsNames names. Any
// other failure is retried five times with a new name, each failed retry
// followed by a 500 ms sleep. The written path is left in destination.
// kFailed when the path does not fit in capacity, kPropsUnwritable when no
// attempt could create the file (both logged).
util::Status writeLaunchPropertiesFile(char* destination, size_t capacity, const char* folder,
                                       const char* launchProps, const LaunchPropsFileIo& io = kLaunchPropsFileIo);

}  // namespace install

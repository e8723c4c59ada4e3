// Starting a Java component from its version folder's launch file
// ("TessaronLaunch"): the Java command line, the launch-properties file and
// the process start.
#pragma once

#include <cstddef>

#include "install/locations.h"
#include "util/status.h"

namespace install {

struct GuClassData;

// The application name that a component folder's launch file gives, into
// name; false when there is no launch file or the name cannot name a file.
// The runtime's copy of java carries this name.
bool readLaunchAppName(const char* componentFolder, char* name, size_t capacity);

// Launch class 0 starts the component with the newest trusted private
// runtime's copy of java named after the application (java itself when the
// runtime has no such copy) and does not wait: *outcome is 0
// when started, else the error number. Launch class 1 runs the component's
// compatibility class on the candidate java given as runtime and waits:
// *outcome is its exit status, or -1. A failure status (logged) when the launch
// file cannot be opened or no private runtime exists (class 0), kPropsUnwritable
// when no launch-properties file can be written, and kFailed when the command
// line would exceed its limits.
util::Status launchFromLaunchFile(const char* masterFolder, const char* props, int argCount, char** args,
                            const char* componentFolder, const char* staticUpdateUrl, const char* dynamicUpdateUrl,
                            const char* runtime, int launchClass, const char* absoluteWrapperPath, int* outcome);

// Launch class 0; a java that cannot be started is a failure (logged). The
// runtime is chosen from masterListing when one still current is given. With
// classData, the component starts with its own class-data archive, or records
// its classes for one, as chooseGuClassData decides; a kMake step left in it
// carries the java and class path the archive is to be made for.
util::Status launchApp(const char* masterFolder, const char* props, int argCount, char** args, const char* componentFolder,
                 const char* staticUpdateUrl, const char* dynamicUpdateUrl, const char* jreName,
                 const char* absoluteWrapperPath, const FolderListing* masterListing = nullptr,
                 GuClassData* classData = nullptr);

// *compatible exactly when the compatibility class exits with status 72 on javaPath.
util::Status checkAppJreCompatibility(const char* masterFolder, const char* props, int argCount, char** args,
                                const char* componentFolder, const char* staticUpdateUrl,
                                const char* dynamicUpdateUrl, const char* javaPath, const char* absoluteWrapperPath,
                                bool* compatible);

}  // namespace install

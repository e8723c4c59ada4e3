// Starting a Java component from its version folder's launch file
// ("TessaronLaunch"): the Java command line, the launch-properties file and
// the process start.
#pragma once

// Launch class 0 starts the component with a copy of the newest private
// runtime's java named after the application and does not wait: 0 when started,
// else the error number. Launch class 1 runs the component's compatibility class
// on the candidate java given as runtime and waits: its exit status, or -1.
// Ends the process with status 1 when the launch file cannot be opened or no
// private runtime exists (class 0), with 99 when no launch-properties file can
// be written, and with 1 when the command line would exceed its limits.
int launchFromLaunchFile(const char* masterFolder, const char* props, int argCount, char** args,
                         const char* componentFolder, const char* staticUpdateUrl, const char* dynamicUpdateUrl,
                         const char* runtime, int launchClass, const char* absoluteWrapperPath);

void launchApp(const char* masterFolder, const char* props, int argCount, char** args, const char* componentFolder,
               const char* staticUpdateUrl, const char* dynamicUpdateUrl, const char* jreName,
               const char* absoluteWrapperPath);

// True exactly when the compatibility class exits with status 72 on javaPath.
bool checkAppJreCompatibility(const char* masterFolder, const char* props, int argCount, char** args,
                              const char* componentFolder, const char* staticUpdateUrl,
                              const char* dynamicUpdateUrl, const char* javaPath, const char* absoluteWrapperPath);

#include "install/launch.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "format/fields.h"
#include "util/spawner.h"
#include "install/launch_props.h"
#include "install/locations.h"
#include "util/files.h"
#include "util/holders.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/process.h"

using namespace util;

namespace install {

namespace {

constexpr size_t kClasspathSize = 50000;

// The Java command line: at most kSpawnerSlots - 1 arguments, so the
// terminating null always has its slot.
struct JavaCommand {
  const char* slot[kSpawnerSlots];
  int count;
};

// A command line that does not fit is refused outright: cutting it would start
// the component with arguments it was never meant to get.
bool addArg(JavaCommand* command, const char* arg) {
  if (command->count >= kSpawnerSlots - 1) {
    logError("[Extractor] ERROR - the Java command line needs more than %d arguments; not launching\n",
             kSpawnerSlots - 1);
    return false;
  }
  command->slot[command->count++] = arg;
  return true;
}

// Path pieces that do not fit their buffer end the launch.
bool launchPathFits(const char* result) {
  if (pathFits(result)) return true;
  logError("[Extractor] ERROR - a launch path exceeds %zu bytes; not launching\n", kPathSize - 1);
  return false;
}

// Strings read from the launch file live until the launch is over.
struct Fields {
  FILE* file;
  std::vector<UniqueMem<char>> kept;
  const char* string(const char* label) {
    kept.emplace_back(format::readString(file, label, 1024));
    return kept.back().get();
  }
};

bool appendClasspath(char* classpath, const char* folder, const char* entry) {
  size_t len = strlen(classpath);
  size_t folderLen = strlen(folder);
  bool slash = folderLen == 0 || folder[folderLen - 1] != '/';
  size_t need = (len ? 1 : 0) + folderLen + (slash ? 1 : 0) + strlen(entry);
  if (len + need >= kClasspathSize) {
    logError("[Extractor] ERROR - the class path exceeds %zu bytes; not launching\n", kClasspathSize - 1);
    return false;
  }
  char* at = classpath + len;
  if (len) *at++ = ':';
  memcpy(at, folder, folderLen);
  at += folderLen;
  if (slash) *at++ = '/';
  strcpy(at, entry);
  return true;
}

}  // namespace

bool readLaunchAppName(const char* componentFolder, char* name, size_t capacity) {
  char path[kPathSize];
  if (!pathFits(setPath(path, sizeof path, componentFolder, "TessaronLaunch"))) return false;
  UniqueFile file(fopen(path, "rbe"));
  if (!file) return false;
  format::readInt(file.get(), "LaunchFile VER");
  Fields in{file.get(), {}};
  in.string("Class");
  in.string("Class OnUpdate");
  const char* appName = in.string("App Name");
  if (!isValidAppName(appName) || strlen(appName) >= capacity) return false;
  strcpy(name, appName);
  return true;
}

Status launchFromLaunchFile(const char* masterFolder, const char* props, int argCount, char** args,
                            const char* componentFolder, const char* staticUpdateUrl, const char* dynamicUpdateUrl,
                            const char* runtime, int launchClass, const char* absoluteWrapperPath, int* outcome) {
  *outcome = -1;
  logStartSection("Launching");
  logMessage("[Extractor] Launching '%s' from master folder '%s' of class %d using JRE '%s'\n", componentFolder,
             masterFolder, launchClass, runtime);

  char folder[kPathSize];
  char launchFilePath[kPathSize];
  if (!launchPathFits(setPath(folder, sizeof folder, masterFolder, componentFolder))) return Status::kFailed;
  if (!launchPathFits(setPath(launchFilePath, sizeof launchFilePath, folder, "TessaronLaunch"))) return Status::kFailed;
  UniqueFile launchFile(fopen(launchFilePath, "rbe"));
  if (!launchFile) {
    logError("Unable to open launch file %s\n", launchFilePath);
    return Status::kFailed;
  }
  Fields in{launchFile.get(), {}};

  long version = format::readInt(in.file, "LaunchFile VER");
  const char* mainClass = in.string("Class");
  in.string("Class OnUpdate");
  const char* appName = in.string("App Name");
  in.string("OS ICNS");
  format::readBoolean(in.file, "URL Required");
  int jvmMem = static_cast<int>(format::readInt(in.file, "jvmMem (old)"));
  int jvmStack = static_cast<int>(format::readInt(in.file, "jvmStack (old)"));

  char ownFolder[kPathSize];  // where this user's files of the install go
  if (!locateUserFolder(ownFolder, sizeof ownFolder, masterFolder)) return Status::kFailed;
  char executable[kPathSize];
  char runtimeFolder[kPathSize] = "";
  UniqueMem<char> lsoPath;
  if (launchClass == 0) {
    UniqueMem<char> jre(pickAndAllocLatestFromMaster(masterFolder, runtime));
    if (!jre) {
      logError("No private JRE available!\n");
      return Status::kFailed;
    }
    logMessage("[Extractor] Using private JRE %s\n", jre.get());
    char java[kPathSize];
    if (!launchPathFits(setPath(runtimeFolder, sizeof runtimeFolder, masterFolder, jre.get()))) return Status::kFailed;
    if (!launchPathFits(setPath(java, sizeof java, runtimeFolder, "bin", "java"))) return Status::kFailed;
    // The copy of java under the application's name, made when the runtime
    // was installed, shows the application's name as the process name. A
    // launch never writes into the runtime: without the copy, java runs.
    if (!isValidAppName(appName) ||
        !setPath(executable, sizeof executable, runtimeFolder, "bin", appName) ||
        !isRegularFile(executable)) {
      logMessage("[Extractor] No copy of java named after the application in %s; running java\n", jre.get());
      strcpy(executable, java);
    }
    lsoPath.reset(allocLastSuccessfulOptionsPath(ownFolder, jre.get()));
    if (!lsoPath) return Status::kFailed;
    logMessage("[Extractor] JRE LSO file is %s\n", lsoPath.get());
  } else {
    if (!launchPathFits(setPath(executable, sizeof executable, runtime))) return Status::kFailed;
    logMessage("[Extractor] Checking for existing system JRE %s\n", executable);
  }

  JavaCommand command{};
  if (!addArg(&command, executable)) return Status::kFailed;
  char xmx[100];
  char xms[100];
  if (jvmMem > 0) {
    snprintf(xmx, sizeof xmx, "-Xmx%dm", jvmMem);
    if (!addArg(&command, xmx)) return Status::kFailed;
  }
  if (jvmStack > 0) {
    snprintf(xms, sizeof xms, "-Xms%dm", jvmStack);
    if (!addArg(&command, xms)) return Status::kFailed;
  }
  if (!addArg(&command, "-cp")) return Status::kFailed;

  logMessage("[Extractor] Building classpath\n");
  UniqueMem<char> classpath(static_cast<char*>(calloc(kClasspathSize, 1)));
  long classpathCount = format::readInt(in.file, "Classpath Count");
  for (long i = 0; i < classpathCount; ++i) {
    UniqueMem<char> entry(format::readString(in.file, "Classpath Entry", 1024));
    if (!appendClasspath(classpath.get(), folder, entry.get())) return Status::kFailed;
  }
  if (!addArg(&command, classpath.get())) return Status::kFailed;

  size_t capacity = 0;
  UniqueMem<char> launchProps(allocLaunchProperties(props, &capacity, staticUpdateUrl, dynamicUpdateUrl, folder,
                                                    runtime, absoluteWrapperPath));
  if (!launchProps) return Status::kFailed;
  std::vector<UniqueMem<char>> options;
  if (!readLastSuccessfulOptions(launchProps.get(), capacity, launchClass == 0 ? lsoPath.get() : nullptr,
                                 &options))
    return Status::kFailed;
  for (const UniqueMem<char>& option : options)
    if (!addArg(&command, option.get())) return Status::kFailed;
  int mainClassSlot = command.count;
  if (!addArg(&command, nullptr)) return Status::kFailed;

  char propertiesPath[kPathSize];
  // A run of someone else's tree writes nothing into it.
  const char* propertiesFolder = strcmp(ownFolder, masterFolder) == 0 ? folder : ownFolder;
  int written =
      writeLaunchPropertiesFile(propertiesPath, sizeof propertiesPath, propertiesFolder, launchProps.get());
  if (written == 99) return Status::kPropsUnwritable;
  if (written != 0) return Status::kFailed;
  if (!addArg(&command, propertiesPath)) return Status::kFailed;

  long extraCount = format::readInt(in.file, "Extra Args Count");
  logMessage("[Extractor] Reading %ld extra args\n", extraCount);
  for (long i = 0; i < extraCount; ++i)
    if (!addArg(&command, in.string("Extra Args Entry"))) return Status::kFailed;

  const char* compatibilityClass = nullptr;
  if (version >= 3) {
    compatibilityClass = in.string("Main Class JRECompatibility");
    logMessage("[Extractor] Read JRE compatibility class %s\n", compatibilityClass);
  }
  if (version >= 4) {
    in.string("Main Class PostInstall");
    in.string("Main Class PreUninstall");
  }
  if (version >= 5) {
    long optionCount = format::readInt(in.file, "App JVM Option Count");
    // Unused here; past the end of the file every further entry is empty, so
    // a huge count must not keep the launch reading.
    for (long i = 0; i < optionCount && !feof(in.file); ++i) {
      UniqueMem<char> unused(format::readString(in.file, "App JVM Option Entry", 1024));
    }
  }
  if (version >= 6) format::readBoolean(in.file, "Must Fork");

  // Without a compatibility class (format before 3) the slot stays null, so
  // a check run gets no class and nothing after it.
  command.slot[mainClassSlot] = launchClass == 0 ? mainClass : compatibilityClass;

  logMessage("[Extractor] Appending %d command line args\n", argCount);
  for (int i = 0; i < argCount; ++i)
    if (!addArg(&command, args[i])) return Status::kFailed;
  command.slot[command.count] = nullptr;

  logMessage("[Extractor] Executable: %s\n", executable);
  for (int i = 0; i < command.count; ++i)
    logMessage("[Extractor] Argument %d: %s\n", i, command.slot[i] ? command.slot[i] : "(null)");
  logMessage("[Extractor] This is a newer extractor... launchclass is %d\n", launchClass);
  launchFile.reset();
  in.file = nullptr;

  ProcessOptions spawnOptions;
  spawnOptions.wait = launchClass != 0;
  if (launchClass == 0) {
    logMessage("[Extractor] JRE folder is %s\n", runtimeFolder);
    logMessage("[Extractor] Attempting spawn launch\n");
    logStartSection("Spawn launch\n");
  } else if (launchClass != 1) {
    return Status::kOk;
  }
  closeLoggedFile();
  ProcessResult child = runProcess(command.slot, spawnOptions);
  if (!child.started) {
    logError("Launch Error %d.\n", child.startError);
    *outcome = launchClass == 0 ? child.startError : -1;
    return Status::kOk;
  }
  // A compatibility class that a signal ended has not answered.
  *outcome = launchClass == 0 ? 0 : (WIFEXITED(child.waitStatus) ? child.status : -1);
  return Status::kOk;
}

Status launchApp(const char* masterFolder, const char* props, int argCount, char** args, const char* componentFolder,
                 const char* staticUpdateUrl, const char* dynamicUpdateUrl, const char* jreName,
                 const char* absoluteWrapperPath) {
  int startError = 0;
  Status status = launchFromLaunchFile(masterFolder, props, argCount, args, componentFolder, staticUpdateUrl,
                                       dynamicUpdateUrl, jreName, 0, absoluteWrapperPath, &startError);
  if (!ok(status) || startError == 0) return status;
  // Nothing runs: the user must not be told that all went well.
  logError("[Extractor] ERROR - java could not be started (error %d); the application was not launched\n",
           startError);
  return Status::kFailed;
}

Status checkAppJreCompatibility(const char* masterFolder, const char* props, int argCount, char** args,
                                const char* componentFolder, const char* staticUpdateUrl,
                                const char* dynamicUpdateUrl, const char* javaPath, const char* absoluteWrapperPath,
                                bool* compatible) {
  int exitStatus = -1;
  Status status = launchFromLaunchFile(masterFolder, props, argCount, args, componentFolder, staticUpdateUrl,
                                       dynamicUpdateUrl, javaPath, 1, absoluteWrapperPath, &exitStatus);
  *compatible = ok(status) && exitStatus == 72;
  return status;
}

}  // namespace install

#include "install/launch.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "archive/spawner.h"
#include "format/fields.h"
#include "install/launch_props.h"
#include "install/locations.h"
#include "util/files.h"
#include "util/holders.h"
#include "util/log.h"
#include "util/paths.h"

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
void addArg(JavaCommand* command, const char* arg) {
  if (command->count >= kSpawnerSlots - 1) {
    logError("[Extractor] ERROR - the Java command line needs more than %d arguments; not launching\n",
             kSpawnerSlots - 1);
    exit(1);
  }
  command->slot[command->count++] = arg;
}

// Path pieces that do not fit their buffer end the launch; setPath has
// already said which path it was.
void requirePath(const char* result) {
  if (!result) {
    logError("[Extractor] ERROR - a launch path exceeds %zu bytes; not launching\n", kPathSize - 1);
    exit(1);
  }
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

void appendClasspath(char* classpath, const char* folder, const char* entry) {
  size_t len = strlen(classpath);
  size_t folderLen = strlen(folder);
  bool slash = folderLen == 0 || folder[folderLen - 1] != '/';
  size_t need = (len ? 1 : 0) + folderLen + (slash ? 1 : 0) + strlen(entry);
  if (len + need >= kClasspathSize) {
    logError("[Extractor] ERROR - the class path exceeds %zu bytes; not launching\n", kClasspathSize - 1);
    exit(1);
  }
  char* at = classpath + len;
  if (len) *at++ = ':';
  memcpy(at, folder, folderLen);
  at += folderLen;
  if (slash) *at++ = '/';
  strcpy(at, entry);
}

}  // namespace

int launchFromLaunchFile(const char* masterFolder, const char* props, int argCount, char** args,
                         const char* componentFolder, const char* staticUpdateUrl, const char* dynamicUpdateUrl,
                         const char* runtime, int launchClass, const char* absoluteWrapperPath) {
  logStartSection("Launching");
  logMessage("[Extractor] Launching '%s' from master folder '%s' of class %d using JRE '%s'\n", componentFolder,
             masterFolder, launchClass, runtime);

  char folder[kPathSize];
  char launchFilePath[kPathSize];
  requirePath(setPath(folder, sizeof folder, masterFolder, componentFolder));
  requirePath(setPath(launchFilePath, sizeof launchFilePath, folder, "TessaronLaunch"));
  UniqueFile launchFile(fopen(launchFilePath, "rbe"));
  if (!launchFile) {
    logError("Unable to open launch file %s\n", launchFilePath);
    exit(1);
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

  char executable[kPathSize];
  char runtimeFolder[kPathSize] = "";
  UniqueMem<char> lsoPath;
  if (launchClass == 0) {
    UniqueMem<char> jre(pickAndAllocLatestFromMaster(masterFolder, runtime));
    if (!jre) {
      logError("No private JRE available!\n");
      exit(1);
    }
    logMessage("[Extractor] Using private JRE %s\n", jre.get());
    char java[kPathSize];
    requirePath(setPath(runtimeFolder, sizeof runtimeFolder, masterFolder, jre.get()));
    requirePath(setPath(java, sizeof java, runtimeFolder, "bin", "java"));
    requirePath(setPath(executable, sizeof executable, runtimeFolder, "bin", appName));
    // The copy makes the process run under the application's name; once made
    // it is reused as it is.
    if (!doesFileExist(executable)) {
      copyFile(java, executable);
      if (chmod(executable, 0777) != 0) logError("Error setting app binary executable!\n");
    }
    lsoPath.reset(allocLastSuccessfulOptionsPath(masterFolder, jre.get()));
    if (!lsoPath) exit(1);
    logMessage("[Extractor] JRE LSO file is %s\n", lsoPath.get());
  } else {
    requirePath(setPath(executable, sizeof executable, runtime));
    logMessage("[Extractor] Checking for existing system JRE %s\n", executable);
  }

  JavaCommand command{};
  addArg(&command, executable);
  char xmx[100];
  char xms[100];
  if (jvmMem > 0) {
    snprintf(xmx, sizeof xmx, "-Xmx%dm", jvmMem);
    addArg(&command, xmx);
  }
  if (jvmStack > 0) {
    snprintf(xms, sizeof xms, "-Xms%dm", jvmStack);
    addArg(&command, xms);
  }
  addArg(&command, "-cp");

  logMessage("[Extractor] Building classpath\n");
  UniqueMem<char> classpath(static_cast<char*>(calloc(kClasspathSize, 1)));
  long classpathCount = format::readInt(in.file, "Classpath Count");
  for (long i = 0; i < classpathCount; ++i) {
    UniqueMem<char> entry(format::readString(in.file, "Classpath Entry", 1024));
    appendClasspath(classpath.get(), folder, entry.get());
  }
  addArg(&command, classpath.get());

  size_t capacity = 0;
  UniqueMem<char> launchProps(allocLaunchProperties(props, &capacity, staticUpdateUrl, dynamicUpdateUrl, folder,
                                                    runtime, absoluteWrapperPath));
  if (!launchProps) exit(1);
  std::vector<UniqueMem<char>> options;
  if (!readLastSuccessfulOptions(launchProps.get(), capacity, launchClass == 0 ? lsoPath.get() : nullptr,
                                 &options))
    exit(1);
  for (const UniqueMem<char>& option : options) addArg(&command, option.get());
  int mainClassSlot = command.count;
  addArg(&command, nullptr);

  char propertiesPath[kPathSize];
  int written = writeLaunchPropertiesFile(propertiesPath, sizeof propertiesPath, folder, launchProps.get());
  if (written != 0) exit(written);
  addArg(&command, propertiesPath);

  long extraCount = format::readInt(in.file, "Extra Args Count");
  logMessage("[Extractor] Reading %ld extra args\n", extraCount);
  for (long i = 0; i < extraCount; ++i) addArg(&command, in.string("Extra Args Entry"));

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
  for (int i = 0; i < argCount; ++i) addArg(&command, args[i]);
  command.slot[command.count] = nullptr;

  logMessage("[Extractor] Executable: %s\n", executable);
  for (int i = 0; i < command.count; ++i)
    logMessage("[Extractor] Argument %d: %s\n", i, command.slot[i] ? command.slot[i] : "(null)");
  logMessage("[Extractor] This is a newer extractor... launchclass is %d\n", launchClass);
  launchFile.reset();
  in.file = nullptr;

  char* const* argv = const_cast<char* const*>(command.slot);
  pid_t pid;
  if (launchClass == 0) {
    logMessage("[Extractor] JRE folder is %s\n", runtimeFolder);
    logMessage("[Extractor] Attempting spawn launch\n");
    logStartSection("Spawn launch\n");
    closeLoggedFile();
    int rc = posix_spawn(&pid, executable, nullptr, nullptr, argv, getEnvP());
    if (rc != 0) {
      logError("Launch Error %d.\n", rc);
      return rc;
    }
    return 0;
  }
  if (launchClass != 1) return -1;
  closeLoggedFile();
  int rc = posix_spawn(&pid, executable, nullptr, nullptr, argv, getEnvP());
  if (rc != 0) {
    logError("Launch Error %d.\n", rc);
    return -1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void launchApp(const char* masterFolder, const char* props, int argCount, char** args, const char* componentFolder,
               const char* staticUpdateUrl, const char* dynamicUpdateUrl, const char* jreName,
               const char* absoluteWrapperPath) {
  // A failed start has been logged; the driver ends the run either way.
  launchFromLaunchFile(masterFolder, props, argCount, args, componentFolder, staticUpdateUrl, dynamicUpdateUrl,
                       jreName, 0, absoluteWrapperPath);
}

bool checkAppJreCompatibility(const char* masterFolder, const char* props, int argCount, char** args,
                              const char* componentFolder, const char* staticUpdateUrl,
                              const char* dynamicUpdateUrl, const char* javaPath, const char* absoluteWrapperPath) {
  return launchFromLaunchFile(masterFolder, props, argCount, args, componentFolder, staticUpdateUrl,
                              dynamicUpdateUrl, javaPath, 1, absoluteWrapperPath) == 72;
}

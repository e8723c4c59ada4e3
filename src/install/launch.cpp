#include "install/launch.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "format/launch_file.h"
#include "install/gu_class_data.h"
#include "util/spawner.h"
#include "install/launch_props.h"
#include "install/locations.h"
#include "util/files.h"
#include "util/holders.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/process.h"

using util::ProcessOptions;
using util::ProcessResult;
using util::Status;
using util::UniqueFile;
using util::UniqueMem;
using util::closeLoggedFile;
using util::isRegularFile;
using util::kPathSize;
using util::kSpawnerSlots;
using util::logError;
using util::logMessage;
using util::logStartSection;
using util::ok;
using util::pathFits;
using util::runProcess;
using util::setPath;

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

// One launch's inputs, as launchFromLaunchFile takes them.
struct LaunchRequest {
  const char* masterFolder;
  const char* props;
  int argCount;
  char** args;
  const char* componentFolder;
  const char* staticUpdateUrl;
  const char* dynamicUpdateUrl;
  const char* runtime;
  int launchClass;
  const char* absoluteWrapperPath;
  // A listing of the master folder that is still current, or nullptr.
  const FolderListing* masterListing = nullptr;
  // The component's own class-data archive (launch class 0), or nullptr.
  GuClassData* classData = nullptr;
};

// The launch file read into *file; logged when it cannot be opened.
Status readLaunchFileIn(const char* folder, format::LaunchFile* file) {
  char path[kPathSize];
  if (!launchPathFits(setPath(path, sizeof path, folder, format::kLaunchFileName))) return Status::kFailed;
  UniqueFile in(fopen(path, "rbe"));
  if (!in) {
    logError("Unable to open launch file %s\n", path);
    return Status::kFailed;
  }
  format::readLaunchFile(in.get(), file);
  return Status::kOk;
}

// What a launch runs and which runtime it belongs to.
struct Executable {
  char path[kPathSize];
  char runtimeFolder[kPathSize] = "";  // launch class 0 only
  UniqueMem<char> lsoPath;             // launch class 0 only
};

// Launch class 0: the newest private runtime's copy of java named after the
// application, and its options file. Launch class 1: the candidate java.
Status chooseExecutable(const char* masterFolder, const FolderListing* masterListing, const char* userFolder,
                        const char* runtime, int launchClass, const std::string& appName, Executable* out) {
  if (launchClass != 0) {
    if (!launchPathFits(setPath(out->path, sizeof out->path, runtime))) return Status::kFailed;
    logMessage("[Extractor] Checking for existing system JRE %s\n", out->path);
    return Status::kOk;
  }
  // A runtime the application failed on, as the DedarurAvuzuvo judged it, is never started again.
  UniqueMem<char> jre(masterListing ? pickAndAllocLatestFromListing(masterFolder, *masterListing, runtime, userFolder)
                                    : pickAndAllocLatestFromMaster(masterFolder, runtime, userFolder));
  if (!jre) {
    logError("No private JRE available!\n");
    return Status::kFailed;
  }
  logMessage("[Extractor] Using private JRE %s\n", jre.get());
  char java[kPathSize];
  if (!launchPathFits(setPath(out->runtimeFolder, sizeof out->runtimeFolder, masterFolder, jre.get())) ||
      !launchPathFits(setPath(java, sizeof java, out->runtimeFolder, "bin", "java")))
    return Status::kFailed;
  // The copy of java under the application's name, made when the runtime
  // was installed, shows the application's name as the process name. A
  // launch never writes into the runtime: without the copy, java runs.
  if (!isValidAppName(appName.c_str()) ||
      !setPath(out->path, sizeof out->path, out->runtimeFolder, "bin", appName.c_str()) ||
      !isRegularFile(out->path)) {
    logMessage("[Extractor] No copy of java named after the application in %s; running java\n", jre.get());
    strcpy(out->path, java);
  }
  out->lsoPath.reset(allocLastSuccessfulOptionsPath(userFolder, jre.get()));
  if (!out->lsoPath) return Status::kFailed;
  logMessage("[Extractor] JRE LSO file is %s\n", out->lsoPath.get());
  return Status::kOk;
}

// Everything a command line points into, kept until the launch is over.
struct CommandText {
  char xmx[100];
  char xms[100];
  UniqueMem<char> classpath;
  std::vector<UniqueMem<char>> options;
  char propertiesPath[kPathSize];
};

// The executable, the memory options, "-cp" and the class path.
Status addJavaOptions(const format::LaunchFile& file, const char* folder, const char* executable,
                      JavaCommand* command, CommandText* text) {
  if (!addArg(command, executable)) return Status::kFailed;
  int jvmMem = static_cast<int>(file.jvmMem);
  int jvmStack = static_cast<int>(file.jvmStack);
  if (jvmMem > 0) {
    snprintf(text->xmx, sizeof text->xmx, "-Xmx%dm", jvmMem);
    if (!addArg(command, text->xmx)) return Status::kFailed;
  }
  if (jvmStack > 0) {
    snprintf(text->xms, sizeof text->xms, "-Xms%dm", jvmStack);
    if (!addArg(command, text->xms)) return Status::kFailed;
  }
  if (!addArg(command, "-cp")) return Status::kFailed;

  logMessage("[Extractor] Building classpath\n");
  text->classpath.reset(static_cast<char*>(calloc(kClasspathSize, 1)));
  if (!text->classpath) return Status::kFailed;
  long count = format::entryCount(file.classpath, file.classpathCount);
  // Entries past the end of a short file are empty.
  for (long i = 0; i < count; ++i) {
    const char* entry = i < static_cast<long>(file.classpath.size()) ? file.classpath[i].c_str() : "";
    if (!appendClasspath(text->classpath.get(), folder, entry)) return Status::kFailed;
  }
  return addArg(command, text->classpath.get()) ? Status::kOk : Status::kFailed;
}

// The class-data options go before the options file's, whose own choice wins.
Status addClassDataOptions(const GuClassData* data, JavaCommand* command) {
  if (!data || !data->option[0]) return Status::kOk;
  if (!addArg(command, data->option)) return Status::kFailed;
  // An archive the JVM cannot map (another runtime's) costs the start its
  // classes, never the start itself. Only the header is judged before; a body
  // damaged on disk would abort every start without the checksums' check,
  // which reads the whole archive: it is left out while the archive is the
  // very file whose checksums were checked when it was made.
  if (data->step != GuClassData::Step::kUse) return Status::kOk;
  if (!addArg(command, "-Xshare:auto")) return Status::kFailed;
  return data->sealed || addArg(command, "-XX:+VerifySharedSpaces") ? Status::kOk : Status::kFailed;
}

// Writes the launch-properties file into propertiesFolder, with the options
// file's options on the command line before a slot left for the main class
// (*mainClassSlot) and the file's path after it.
Status addLaunchProperties(const LaunchRequest& request, const char* folder, const char* propertiesFolder,
                           const char* lsoPath, JavaCommand* command, CommandText* text, int* mainClassSlot) {
  size_t capacity = 0;
  UniqueMem<char> launchProps(allocLaunchProperties(request.props, &capacity, request.staticUpdateUrl,
                                                    request.dynamicUpdateUrl, folder, request.runtime,
                                                    request.absoluteWrapperPath));
  if (!launchProps) return Status::kFailed;
  if (!readLastSuccessfulOptions(launchProps.get(), capacity, lsoPath, &text->options)) return Status::kFailed;
  for (const UniqueMem<char>& option : text->options)
    if (!addArg(command, option.get())) return Status::kFailed;
  *mainClassSlot = command->count;
  if (!addArg(command, nullptr)) return Status::kFailed;

  Status written = writeLaunchPropertiesFile(text->propertiesPath, sizeof text->propertiesPath, propertiesFolder,
                                             launchProps.get());
  if (!ok(written)) return written;
  return addArg(command, text->propertiesPath) ? Status::kOk : Status::kFailed;
}

// The extra arguments, the main class of the launch class and the program's
// own arguments.
Status addArguments(const format::LaunchFile& file, const LaunchRequest& request, int mainClassSlot,
                    JavaCommand* command) {
  long count = format::entryCount(file.extraArgs, file.extraArgsCount);
  logMessage("[Extractor] Reading %ld extra args\n", count);
  for (long i = 0; i < count; ++i)
    if (!addArg(command, i < static_cast<long>(file.extraArgs.size()) ? file.extraArgs[i].c_str() : ""))
      return Status::kFailed;

  const char* compatibilityClass = nullptr;
  if (file.formatVersion >= 3) {
    compatibilityClass = file.compatibilityClass.c_str();
    logMessage("[Extractor] Read JRE compatibility class %s\n", compatibilityClass);
  }
  // Without a compatibility class (format before 3) the slot stays null, so
  // a check run gets no class and nothing after it.
  command->slot[mainClassSlot] = request.launchClass == 0 ? file.mainClass.c_str() : compatibilityClass;

  logMessage("[Extractor] Appending %d command line args\n", request.argCount);
  for (int i = 0; i < request.argCount; ++i)
    if (!addArg(command, request.args[i])) return Status::kFailed;
  command->slot[command->count] = nullptr;
  return Status::kOk;
}

// Starts the command: class 0 without waiting (*outcome 0, or the error
// number), class 1 waiting for its exit status (*outcome, or -1).
void start(const JavaCommand& command, const Executable& executable, int launchClass, int* outcome) {
  logMessage("[Extractor] Executable: %s\n", executable.path);
  for (int i = 0; i < command.count; ++i)
    logMessage("[Extractor] Argument %d: %s\n", i, command.slot[i] ? command.slot[i] : "(null)");
  logMessage("[Extractor] This is a newer extractor... launchclass is %d\n", launchClass);

  ProcessOptions spawnOptions;
  spawnOptions.wait = launchClass != 0;
  if (launchClass == 0) {
    logMessage("[Extractor] JRE folder is %s\n", executable.runtimeFolder);
    logMessage("[Extractor] Attempting spawn launch\n");
    logStartSection("Spawn launch\n");
  } else if (launchClass != 1) {
    return;
  }
  closeLoggedFile();
  ProcessResult child = runProcess(command.slot, spawnOptions);
  if (!child.started) {
    logError("Launch Error %d.\n", child.startError);
    *outcome = launchClass == 0 ? child.startError : -1;
    return;
  }
  // A compatibility class that a signal ended has not answered.
  *outcome = launchClass == 0 ? 0 : (WIFEXITED(child.waitStatus) ? child.status : -1);
}

}  // namespace

bool readLaunchAppName(const char* componentFolder, char* name, size_t capacity) {
  char path[kPathSize];
  if (!pathFits(setPath(path, sizeof path, componentFolder, format::kLaunchFileName))) return false;
  UniqueFile in(fopen(path, "rbe"));
  if (!in) return false;
  format::LaunchFile file;
  format::readLaunchFile(in.get(), &file, format::launchFieldIndex(&format::LaunchFile::appName) + 1);
  if (!isValidAppName(file.appName.c_str()) || file.appName.size() >= capacity) return false;
  strcpy(name, file.appName.c_str());
  return true;
}

namespace {

Status launchRequest(const LaunchRequest& request, int* outcome) {
  *outcome = -1;
  logStartSection("Launching");
  logMessage("[Extractor] Launching '%s' from master folder '%s' of class %d using JRE '%s'\n",
             request.componentFolder, request.masterFolder, request.launchClass, request.runtime);
  char folder[kPathSize];
  if (!launchPathFits(setPath(folder, sizeof folder, request.masterFolder, request.componentFolder)))
    return Status::kFailed;
  format::LaunchFile file;
  Status status = readLaunchFileIn(folder, &file);
  char userFolder[kPathSize];  // where this user's files of the install go
  if (ok(status) && !locateUserFolder(userFolder, sizeof userFolder, request.masterFolder)) status = Status::kFailed;
  Executable executable;
  if (ok(status))
    status = chooseExecutable(request.masterFolder, request.masterListing, userFolder, request.runtime,
                              request.launchClass, file.appName, &executable);
  JavaCommand command{};
  CommandText text{};
  int mainClassSlot = 0;
  if (ok(status) && request.classData && request.launchClass == 0)
    chooseGuClassData(folder, executable.runtimeFolder, request.classData);
  if (ok(status)) status = addJavaOptions(file, folder, executable.path, &command, &text);
  if (ok(status)) status = addClassDataOptions(request.launchClass == 0 ? request.classData : nullptr, &command);
  if (ok(status)) {
    const char* lsoPath = request.launchClass == 0 ? executable.lsoPath.get() : nullptr;
    // A run of someone else's tree writes nothing into it.
    const char* propertiesFolder = strcmp(userFolder, request.masterFolder) == 0 ? folder : userFolder;
    status = addLaunchProperties(request, folder, propertiesFolder, lsoPath, &command, &text, &mainClassSlot);
  }
  if (ok(status)) status = addArguments(file, request, mainClassSlot, &command);
  if (ok(status)) start(command, executable, request.launchClass, outcome);
  // Without a launch there is no java and class path to make the archive for.
  GuClassData* data = request.launchClass == 0 ? request.classData : nullptr;
  if (data && data->step == GuClassData::Step::kMake) {
    if (ok(status) && *outcome == 0 &&
        pathFits(setPath(data->java, sizeof data->java, executable.runtimeFolder, "bin", "java")))
      data->classPath = text.classpath.get();
    else
      data->step = GuClassData::Step::kNone;
  }
  return status;
}

}  // namespace

Status launchFromLaunchFile(const char* masterFolder, const char* props, int argCount, char** args,
                            const char* componentFolder, const char* staticUpdateUrl, const char* dynamicUpdateUrl,
                            const char* runtime, int launchClass, const char* absoluteWrapperPath, int* outcome) {
  const LaunchRequest request{masterFolder,    props,           argCount, args,        componentFolder,
                              staticUpdateUrl, dynamicUpdateUrl, runtime,  launchClass, absoluteWrapperPath};
  return launchRequest(request, outcome);
}

Status launchApp(const char* masterFolder, const char* props, int argCount, char** args, const char* componentFolder,
                 const char* staticUpdateUrl, const char* dynamicUpdateUrl, const char* jreName,
                 const char* absoluteWrapperPath, const FolderListing* masterListing, GuClassData* classData) {
  int startError = 0;
  const LaunchRequest request{masterFolder,    props,           argCount, args,        componentFolder, staticUpdateUrl,
                              dynamicUpdateUrl, jreName,        0,        absoluteWrapperPath, masterListing, classData};
  Status status = launchRequest(request, &startError);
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

#include "runtime/tools.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "format/names.h"
#include "util/files.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/spawner.h"

using namespace util;

namespace runtime {

bool javaExecutableOf(const char* runtimeHome, char* path, size_t capacity) {
  if (!pathFits(setPath(path, capacity, runtimeHome, "bin", "java"))) return false;
  if (chmod(path, 0755) != 0) logError("Error setting java to executable!\n");
  return true;
}

bool unpack200Of(const char* runtimeHome, char* path, size_t capacity) {
  if (!pathFits(setPath(path, capacity, runtimeHome))) return false;
  logMessage("[Locating UP200] %s\n", path);
  if (!pathFits(pathcat(path, capacity, "bin"))) return false;
  logMessage("[Locating UP200] %s\n", path);
  if (!pathFits(pathcat(path, capacity, "unpack200"))) return false;
  if (chmod(path, 0755) != 0) logError("Error setting unpack200 to executable!\n");
  logMessage("[Locating UP200] Result is %s\n", path);
  return true;
}

void regenerateSharedArchive(const char* runtimeHome) {
  char java[kPathSize];
  if (!javaExecutableOf(runtimeHome, java, sizeof java)) return;
  const char* args[] = {"-Xshare:dump", nullptr};
  spawnAndWait(java, args);
}

bool versionFilePlaces(const char* updateUrl, const char* component, const char* folder, char* url, char* local) {
  char name[kPathSize];
  return format::versionFileName(name, kPathSize, component) < static_cast<int>(kPathSize) &&
         snprintf(url, kPathSize, "%s%s", updateUrl, name) < static_cast<int>(kPathSize) &&
         setPath(local, kPathSize, folder, name);
}

bool isInvalidUpdateURL(const char* url) { return url && strncmp(url, "http://0.0.254.254", 18) == 0; }

}  // namespace runtime

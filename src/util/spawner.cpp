/*
 * Wraps runProcess in a fixed array of argument slots. createSpawner zeroes every slot.
 * setSpawnerExe must come first so that slot 0 is the program, and addSpawnerArg fills the next
 * empty slot. runSpawnerAndWait runs the vector and waits, and spawnAndWait does all of this and
 * frees the spawner.
 */
#include "util/spawner.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/wait.h>

#include "util/log.h"
#include "util/process.h"

namespace util {

Spawner* createSpawner() {
  logMessage("[Spawner] Creating spawner\n");
  return static_cast<Spawner*>(calloc(1, sizeof(Spawner)));
}

void setSpawnerExe(Spawner* spawner, const char* path) {
  logMessage("[Spawner] Setting spawner exe to %s\n", path);
  fflush(stdout);
  addSpawnerArg(spawner, path);
}

bool addSpawnerArg(Spawner* spawner, const char* arg) {
  // Stopping one short of the end keeps the last slot null, so the vector is always terminated.
  for (int i = 0; i < kSpawnerSlots - 1; ++i) {
    if (spawner->slot[i] == nullptr) {
      spawner->slot[i] = arg;
      logMessage("[Spawner] Appended argument %s\n", arg);
      return true;
    }
  }
  logMessage("[Spawner] WARNING: couldn't append argument %s\n", arg);
  return false;
}

int runSpawnerAndWait(Spawner* spawner) {
  ProcessResult result = runProcess(spawner->slot);
  if (!result.started) {
    logMessage("Launch Error %d.\n", result.startError);
    return -1;
  }
  logMessage("Spawn call returned %d.\n", 0);
  logMessage("Spawn call done %d %d.\n", result.pid, result.waitStatus);
  // Only a child that did not exit normally is logged here, for example 137 after SIGKILL.
  if (!WIFEXITED(result.waitStatus)) logMessage("[Spawner] runSpawnerAndWait returned %d\n", result.status);
  return result.status;
}

void deleteSpawner(Spawner* spawner) { free(spawner); }

int spawnAndWait(const char* path, const char* const* args) {
  // The custom deleter frees the spawner on every return path.
  std::unique_ptr<Spawner, void (*)(Spawner*)> spawner(createSpawner(), deleteSpawner);
  setSpawnerExe(spawner.get(), path);
  for (const char* const* arg = args; *arg; ++arg) addSpawnerArg(spawner.get(), *arg);
  return runSpawnerAndWait(spawner.get());
}

}  // namespace util

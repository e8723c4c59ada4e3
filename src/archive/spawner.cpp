/*
 * Collects a program path and its arguments in a zero-filled Spawner block, then launches them
 * with posix_spawn using this process's environment and waits for the child to end. Callers create
 * the spawner, set the program, append arguments, run it, then delete it.
 */
#include "archive/spawner.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>

#include "util/log.h"

extern char** environ;

Spawner* createSpawner() {
  logMessage("[Spawner] Creating spawner\n");
  // calloc zero-fills every slot, so the vector is always null-terminated and the first null slot
  // is the next free entry.
  return static_cast<Spawner*>(calloc(1, sizeof(Spawner)));
}

void setSpawnerExe(Spawner* spawner, const char* path) {
  logMessage("[Spawner] Setting spawner exe to %s\n", path);
  fflush(stdout);
  addSpawnerArg(spawner, path);
}

bool addSpawnerArg(Spawner* spawner, const char* arg) {
  // Stopping one short of kSpawnerSlots keeps the last slot null.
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
  pid_t pid;
  // slot[0] is taken as a path as it stands, with no PATH search.
  int rc = posix_spawn(&pid, spawner->slot[0], nullptr, nullptr,
                       const_cast<char* const*>(spawner->slot), getEnvP());
  if (rc != 0) {
    logMessage("Launch Error %d.\n", rc);
    return -1;
  }
  logMessage("Spawn call returned %d.\n", 0);
  int status = 0;
  // A wait interrupted by a signal is retried.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  logMessage("Spawn call done %d %d.\n", pid, status);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  logMessage("[Spawner] runSpawnerAndWait returned %d\n", 0);
  return 0;
}

void deleteSpawner(Spawner* spawner) { free(spawner); }

char** getEnvP() { return environ; }

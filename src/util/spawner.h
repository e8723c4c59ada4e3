// The spawner: an argument vector built slot by slot and logged as it grows,
// run through the process runner and waited for.
#pragma once

namespace util {

constexpr int kSpawnerSlots = 500;

// Slot 0 is the program path and the child's argument zero; the first null
// slot ends the vector. Strings stay owned by the caller until the run ends.
struct Spawner {
  const char* slot[kSpawnerSlots];
};

// A spawner for path with the given arguments (nullptr ends the list), run
// and waited for: the child's status as runSpawnerAndWait gives it.
int spawnAndWait(const char* path, const char* const* args);

Spawner* createSpawner();
// Must be the first entry; logged, then appended like an argument.
void setSpawnerExe(Spawner* spawner, const char* path);
// A full spawner (499 entries) logs a warning, drops the argument and returns
// false; the vector stays terminated.
bool addSpawnerArg(Spawner* spawner, const char* arg);
// The child's exit status (0-255), 128 + the signal for a child a signal
// ended (a failure, never 0); -1 when it could not be started.
int runSpawnerAndWait(Spawner* spawner);
void deleteSpawner(Spawner* spawner);

}  // namespace util

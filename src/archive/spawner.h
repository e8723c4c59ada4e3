// Runs external programs from an argument vector (never through a shell) and
// waits for them.
#pragma once

constexpr int kSpawnerSlots = 500;

// Slot 0 is the program path and the child's argument zero; the first null
// slot ends the vector. Strings stay owned by the caller until the run ends.
struct Spawner {
  const char* slot[kSpawnerSlots];
};

Spawner* createSpawner();
// Must be the first entry; logged, then appended like an argument.
void setSpawnerExe(Spawner* spawner, const char* path);
// A full spawner (499 entries) logs a warning, drops the argument and returns
// false; the vector stays terminated.
bool addSpawnerArg(Spawner* spawner, const char* arg);
// The child's exit status (0-255); 0 when a signal ended it; -1 when it could
// not be started.
int runSpawnerAndWait(Spawner* spawner);
void deleteSpawner(Spawner* spawner);
char** getEnvP();

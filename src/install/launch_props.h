// The launch-properties file handed to a started Java component, the
// last-successful JVM options a component left for its runtime, and the time
// helpers both use.
#pragma once

#include <cstddef>
#include <cstdint>

uint64_t getCurrentTimeMillis();
void millisleep(long milliseconds);

// destination := folder / "TSLaunchProperties-<ms>-<entries in folder>";
// nothing is created. nullptr (logged) when it does not fit in capacity.
char* makeLaunchPropertiesFile(char* destination, size_t capacity, const char* folder);

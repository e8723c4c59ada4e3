// Checks of the builder's inputs, each with an error that names the input
// and the file, so that every mistake is reported before any compression.
#pragma once

#include <cstdint>
#include <string>

#include "util/status.h"

namespace pack {

// what: how the error names the input, e.g. "the application folder (--app)".
util::Result checkFolder(const std::string& what, const std::string& path);
util::Result checkReadableFile(const std::string& what, const std::string& path);
// A PNG that decodes completely (libpng), as the splash window will need it.
util::Result checkPng(const std::string& what, const std::string& path);
// Component names form folder names split at "-", so they may hold no "-" or "/".
util::Result checkComponentName(const std::string& what, const std::string& name);
// Versions are 1 to 18 decimal digits, the launcher's rule; shorter ones are
// written with eleven digits and leading zeros.
util::Result normaliseVersion(const std::string& what, const std::string& version, std::string* written);
// At most limit bytes from the start of a small file the vendor gave (a key
// text, a launch file); false when it cannot be opened.
bool readSmallFile(const std::string& path, size_t limit, std::string* out);
// The bytes of the regular files below a folder (links counted as their targets).
uint64_t folderBytes(const std::string& path);

}  // namespace pack

// Shared by the fuzz targets: the entry point every target defines, a private
// scratch folder for the targets that read files, and small file helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

// A folder of this process's own (mkdtemp under TMPDIR, or /tmp), made on
// first use and removed with everything in it when the process exits.
const std::string& scratchFolder();
// Writes the bytes to path (truncating); false when it cannot.
bool writeFile(const std::string& path, const uint8_t* data, size_t size);
// The bytes as a read-only stream of their own; nullptr when it cannot be made.
FILE* openBytes(const uint8_t* data, size_t size);
// Removes path and everything below it, links as links; missing is fine.
void removeTree(const std::string& path);

}  // namespace fuzz

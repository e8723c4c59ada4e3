// Reading an installer back: its header, its records and its parameters, and
// whether each component archive's signature holds under the header's key.
#pragma once

#include <cstdio>
#include <string>

namespace pack {

// Prints a description of the installer to out. With verify, each component
// archive is decompressed into a scratch folder and its signature checked.
// False when the file is not a readable installer or a signature fails.
bool inspectInstaller(const std::string& path, bool verify, FILE* out, std::string* error);

}  // namespace pack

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
// One line per component archive: verified, unsigned or FAILED. With
// expectedKey (a file holding the public key text keygen prints, or the
// private key file), the header's key must also be that key. False on any
// failure: a failed or missing signature under a key, a wrong key, a damaged
// installer or bytes appended after its end.
bool verifyInstaller(const std::string& path, const std::string& expectedKey, FILE* out, std::string* error);
// Writes the installer's plain records into folder (a new or empty folder)
// and unpacks each component archive into a subfolder named after it, with
// the launcher's own extraction and path checks. False when an archive fails
// its signature check (its subfolder is left empty) or cannot be read.
bool extractInstaller(const std::string& path, const std::string& folder, FILE* out, std::string* error);

}  // namespace pack

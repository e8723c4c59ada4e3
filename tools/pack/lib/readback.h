// Reading an installer back: its header, its records and its parameters, and
// the launcher's own verdict on each component archive it carries. Text from
// the installer is shown escaped (printable()); each result carries the
// message the caller prints.
#pragma once

#include <cstdio>
#include <string>

#include "util/status.h"

namespace pack {

// Prints a description of the installer to out. With verify, each component
// archive is judged as the launcher judges it, in a scratch folder, its
// decoding bounded before it starts. A failure when the file is not a readable
// installer or an archive would not be installed.
util::Result inspectInstaller(const std::string& path, bool verify, FILE* out);
// One line per component archive: verified, unsigned or FAILED, by the
// launcher's verdict. With expectedKey (a file holding the public key text
// keygen prints, or the private key file), the header's key must also be that
// key. A failure on anything the launcher would refuse, a wrong key, a
// damaged installer or bytes appended after its end.
util::Result verifyInstaller(const std::string& path, const std::string& expectedKey, FILE* out);
// Creates folder (or takes an existing empty one that the caller owns and no
// one else can write) and writes into it only through descriptors held from
// it: the installer's plain records, and each component archive unpacked by
// the launcher's extraction code into a subfolder named after it. Nothing is
// written through a link, over an existing name, or outside the folder. A
// failure when an archive fails its check (its subfolder is left empty) or
// the installer cannot be read.
util::Result extractInstaller(const std::string& path, const std::string& folder, FILE* out);

}  // namespace pack

// Writing component archives: folder and file records for a folder tree,
// closed by a signature block, and compressed to ".p2.l2".
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "util/status.h"

namespace pack {

// Writes one file record (type 0, or the given type) with the content of
// sourcePath under recordPath. A failure, with its reason, on a read or write
// error or for a record path the installer could not read back.
util::Result writeFileRecord(FILE* out, const std::string& recordPath, const std::string& sourcePath, int type = 0);
// Writes a file record whose content is the given bytes.
util::Result writeBytesRecord(FILE* out, const std::string& recordPath, const std::string& bytes, int type = 0);
util::Result writeFolderRecord(FILE* out, const std::string& recordPath);

// A file made by the builder (a launch file) that goes into an archive in
// place of, or in addition to, the folder's file of that record path.
struct GeneratedFile {
  std::string recordPath;
  std::string bytes;
};

// A component archive of everything below folder (records in a stable,
// sorted order; links stored as their targets, refused when they lead outside
// folder). With a non-empty privateKeyPath the archive is closed by a
// signature block; otherwise it has none. Records carry no times, owners or
// modes, so the same tree always gives the same records.
util::Result writeComponentArchive(const std::string& folder, const std::string& archivePath,
                                   const std::string& privateKeyPath, const std::vector<GeneratedFile>& generated = {});
// Appends a signature block over the archive's current bytes.
util::Result signArchive(const std::string& archivePath, const std::string& privateKeyPath);

}  // namespace pack

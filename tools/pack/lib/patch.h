// Patches between published versions of a component: what a client that has
// an earlier version installed downloads instead of the whole archive.
//
// "Tessaron-NAME-FROM-to-TO-patch.p2.l2" is a signed, LZMA-compressed
// component archive like the full one. Its record "TessaronPatch.txt" lists
// the whole new version folder, and the records under "files/" hold the files
// that are new or changed since FROM. The list has one "FIELD VALUE" line a
// field, the path last on its line:
//   name NAME / from FROM / to TO
//   folder PATH              every folder of the new version
//   file SHA256 BYTES PATH   every file of the new version
//   removed PATH             a file or folder of FROM that TO no longer has
// A client copies the files it does not find in the patch from its installed
// FROM folder and checks every file against this list before using any.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "util/status.h"

namespace pack {

constexpr char kPatchRecord[] = "TessaronPatch.txt";
constexpr char kPatchFilesPrefix[] = "files/";

// An earlier published archive of the component.
struct EarlierArchive {
  std::string version;  // as in its name
  std::string path;
};

// The archives of component older than version in the given folders (their
// "Tessaron-NAME-VERSION-archive.p2.l2" files), newest first, at most count;
// a version found in more than one folder is taken from the first.
std::vector<EarlierArchive> earlierArchives(const std::string& component, const std::string& version,
                                            const std::vector<std::string>& folders, int count);

struct PatchSummary {
  std::string from;
  uint64_t length = 0;    // of the compressed patch
  std::string sha256Hex;  // of the compressed patch
  int changed = 0, added = 0, removed = 0;
};

// Writes to patchPath the signed patch that turns the content of the
// compressed archive fromArchive (version from) into that of toArchive
// (version to), and fills summary.
util::Result writePatch(const std::string& component, const EarlierArchive& from, const std::string& to,
                        const std::string& toArchive, const std::string& privateKey, const std::string& patchPath,
                        PatchSummary* summary);

}  // namespace pack

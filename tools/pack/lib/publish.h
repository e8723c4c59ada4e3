// Publishing a component to an update folder that any static web server can
// serve: "Tessaron-<name>-<version>-archive.p2.l2", the signed update metadata
// "Tessaron-<name>-update.p2" and "Tessaron-<name>-version.txt", plus the
// signed list of trusted keys.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "patch.h"
#include "util/status.h"

namespace pack {

struct PublishSettings {
  std::string name;        // the component name: application, runtime or "Tessaron"
  std::string version;     // 1 to 18 digits, published with at least eleven
  std::string from;        // the folder that becomes the version folder's content
  std::string privateKey;  // signs the archive; required
  std::string out;         // the update folder, created when missing
  int expiresDays = 30;    // how long clients accept the update metadata
  // Written into the archive in place of the folder's own files of those
  // names (the launch file a config's [app.launch] makes); the folder itself
  // is never written to.
  std::vector<GeneratedFile> generated = {};
  // Folders holding earlier published archives besides out itself; a patch
  // from each of the newest `patches` earlier versions is written too.
  std::vector<std::string> previous = {};
  int patches = 3;
};

struct WrapperSettings;

// The settings that publish a component of a build config ("app", "gu" or
// "runtime"): its name, version and folder, the config's key and the launch
// file, as build packs them; each missing or wrong value is named with its key
// and the file.
util::Result publishSettingsFromConfig(const WrapperSettings& config, const std::string& component,
                                       PublishSettings* out);

// What the signed update metadata states about one published version. The
// archive's own signature binds neither its component nor its version; this
// does, and the length bounds what a client downloads.
struct UpdateMetadata {
  std::string name;       // the component
  std::string version;    // as in the archive's name
  uint64_t length = 0;    // of the compressed archive, in bytes
  std::string sha256Hex;  // of the compressed archive, lower-case
  time_t expires = 0;     // clients refuse the metadata from this time on
  std::vector<PatchSummary> patches = {};  // each a line "patch-FROM LENGTH SHA256"
};

// "Tessaron-<name>-update.p2": a signed archive whose one record
// "TessaronUpdate.txt" holds "FIELD VALUE" lines (name, version, length,
// sha256, expires as a UTC time such as 2030-01-31T12:00:00Z), and a line
// "patch-FROM LENGTH SHA256" for each patch from an earlier version (one field
// name a patch, as clients that know no patches refuse a field given twice).
std::string updateMetadataName(const std::string& component);
constexpr char kUpdateMetadataRecord[] = "TessaronUpdate.txt";

// Writes the metadata, signed with privateKey, to path.
util::Result writeUpdateMetadata(const UpdateMetadata& metadata, const std::string& privateKey,
                                 const std::string& path);
// The SHA-256 of a file as lower-case hexadecimal.
util::Result sha256OfFile(const std::string& path, std::string* hex);

// Packs, signs and compresses the folder, then puts the archive in place, then
// the patches from earlier versions, then its signed metadata (expiring after
// expiresDays), and only then the version file, each written beside its final
// name and renamed over it: a client never sees a version file before its
// archive, nor half a file. On failure the folder's earlier content stays. A
// folder without a launch file (and none generated) is refused unless it is a
// runtime (bin/java): clients could not start it. A patch that cannot be made,
// or is no smaller than the archive, is left out with a line on progress.
util::Result publishComponent(const PublishSettings& settings, FILE* progress = nullptr);

// Writes the key list (format::kKeyListName) naming publicKeysHex, signed with privateKey (a key the
// clients already trust), into the folder out; replaced by rename. Clients
// refuse a list whose sequence is older than one they accepted; a negative
// sequence stands for the current time in seconds.
util::Result publishKeyList(const std::vector<std::string>& publicKeysHex, const std::string& privateKey,
                            const std::string& out, long long sequence = -1);

}  // namespace pack

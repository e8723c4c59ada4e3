// Publishing a component to an update folder that any static web server can
// serve: "Tessaron-<name>-<version>-archive.p2.l2" and
// "Tessaron-<name>-version.txt", plus the signed list of trusted keys.
#pragma once

#include <string>
#include <vector>

#include "util/status.h"

namespace pack {

struct PublishSettings {
  std::string name;        // the component name: application, runtime or "Tessaron"
  std::string version;     // 1 to 18 digits, published with at least eleven
  std::string from;        // the folder that becomes the version folder's content
  std::string privateKey;  // signs the archive; required
  std::string out;         // the update folder, created when missing
};

// Packs, signs and compresses the folder, then puts the archive in place and
// only then the version file, each written beside its final name and renamed
// over it: a client never sees a version file before its archive, nor half a
// file. On failure (message in *error) the folder's earlier content stays.
util::Status publishComponent(const PublishSettings& settings, std::string* error);

// The name of the signed key list in an update folder.
constexpr char kKeyListName[] = "Tessaron-keys.p2";
// The record inside the key list: one public key text (hexadecimal DER) a line.
constexpr char kKeyListRecord[] = "TessaronKeys.txt";

// Writes the key list naming publicKeysHex, signed with privateKey (a key the
// clients already trust), into the folder out; replaced by rename.
util::Status publishKeyList(const std::vector<std::string>& publicKeysHex, const std::string& privateKey,
                            const std::string& out, std::string* error);

}  // namespace pack

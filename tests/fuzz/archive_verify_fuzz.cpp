// A whole component archive as a download or an embedded archive arrives:
// records into a folder, the signature block found on the way, the second
// reading of that block and the hash and signature check under a fixed key,
// then the verdict (a rejected archive empties its destination). No
// unpack200 is named, so nothing runs.
#include <tomcrypt.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "archive/extract.h"
#include "crypto/verify.h"
#include "fuzz_keys.h"
#include "fuzz_support.h"
#include "util/text.h"

namespace {

Rsa_key* fixedKey() {
  static Rsa_key* key = [] {
    std::string hex = fuzz::kSeedPublicKeyHex;
    std::string der(hex.size() / 2 + 2, '\0');
    int n = util::hexToBytes(reinterpret_cast<unsigned char*>(der.data()), static_cast<int>(der.size()), hex.c_str());
    Rsa_key* loaded = crypto::loadDEREncodedPublicKey(reinterpret_cast<const unsigned char*>(der.data()), n);
    if (!loaded) abort();
    return loaded;
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& scratch = fuzz::scratchFolder();
  const std::string archivePath = scratch + "/archive.p2";
  const std::string destination = scratch + "/out";
  fuzz::removeTree(destination);
  if (mkdir(destination.c_str(), 0700) != 0 || !fuzz::writeFile(archivePath, data, size)) abort();
  archive::ArchiveVerdict verdict = archive::ArchiveVerdict::kNone;
  util::Status status =
      archive::extractArchive(nullptr, archivePath.c_str(), destination.c_str(), fixedKey(), &verdict).status();
  (void)status;
  remove(archivePath.c_str());
  return 0;
}

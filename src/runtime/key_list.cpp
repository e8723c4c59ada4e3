#include "runtime/key_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/extract.h"
#include "format/names.h"
#include "install/locations.h"
#include "install/staging.h"
#include "net/download.h"
#include "runtime/key_list_text.h"
#include "util/files.h"
#include "util/holders.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"

using util::Result;
using util::UniqueFile;
using util::kPathSize;
using util::logError;
using util::logMessage;
using util::setPath;

namespace runtime {

namespace {

// The names the DedarurAvuzuvo uses: the master folder's private downloads
// folder and the accepted list kept in it.
constexpr char kDownloads[] = "TessaronDownloads";
constexpr char kKeptName[] = "TrustedKeys.txt";
// A key list is a few keys.
constexpr long kMaxKeyList = 1L << 20;

// The whole of a small file that can be trusted (see openTrustedFile); false
// when it is missing, untrusted (logged) or larger than kMaxKeyList.
bool readSmallTrustedFile(const char* path, const char* what, std::string* text) {
  Result refusal;
  UniqueFile in(util::openTrustedFile(path, what, &refusal));
  if (!refusal.ok()) logError("[JREDownload] WARNING - %s\n", refusal.message().c_str());
  if (!in) return false;
  text->clear();
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, in.get())) > 0;) {
    text->append(buffer, n);
    if (text->size() > static_cast<size_t>(kMaxKeyList)) return false;
  }
  return !ferror(in.get());
}

// The signed list from the server, fetched into downloads and checked
// against ring in a private folder of master: its text, or false (said why).
bool fetchSignedList(const char* master, const char* downloads, const char* updateUrl, const crypto::KeyRing& ring,
                     std::string* text) {
  char url[kPathSize];
  char local[kPathSize];
  if (snprintf(url, sizeof url, "%s%s", updateUrl, format::kKeyListName) >= static_cast<int>(sizeof url) ||
      !setPath(local, sizeof local, downloads, "TessaronKeyList-XXXXXX"))
    return false;
  // A name of its own: another start, or the DedarurAvuzuvo, may be fetching
  // the list into the same folder right now.
  int made = mkostemp(local, O_CLOEXEC);
  if (made < 0) {
    logError("[JREDownload] WARNING - cannot create a file in %s: %s\n", downloads, strerror(errno));
    return false;
  }
  close(made);
  if (!net::downloadFresh(url, local, kMaxKeyList)) {
    remove(local);
    logMessage("[JREDownload] No signed key list at %s\n", url);
    return false;
  }
  install::StagingFolder staging;
  char folder[kPathSize];
  if (!install::makeAppTempFolder(folder, sizeof folder, master)) {
    remove(local);
    return false;
  }
  staging.hold(folder);
  archive::ArchiveVerdict verdict = archive::ArchiveVerdict::kRejected;
  Result extracted = archive::extractArchive("", local, folder, ring, &verdict);
  remove(local);
  char record[kPathSize];
  if (!extracted.ok() || verdict != archive::ArchiveVerdict::kVerified) {
    logError("[JREDownload] REFUSED the key list %s: %s\n", url,
             extracted.ok() ? "it is not signed by a trusted key" : extracted.message().c_str());
    return false;
  }
  if (!setPath(record, sizeof record, folder, format::kKeyListRecord) ||
      !readSmallTrustedFile(record, "key list's record", text)) {
    logError("[JREDownload] REFUSED the key list %s: it holds no %s\n", url, format::kKeyListRecord);
    return false;
  }
  return true;
}

// Keeps text as the accepted list, whole or not at all.
void keepList(const char* downloads, const std::string& text) {
  Result written = util::writeFileAtomically(downloads, kKeptName, 0600, [&](FILE* out, std::string* why) {
    if (fwrite(text.data(), 1, text.size(), out) == text.size()) return true;
    *why = strerror(errno);
    return false;
  });
  if (!written.ok()) logError("[JREDownload] WARNING - the key list is not kept: %s\n", written.message().c_str());
}

}  // namespace

TrustedKeys::TrustedKeys(Rsa_key* installerKey) {
  if (installerKey) keys_.push_back(installerKey);
}

TrustedKeys::~TrustedKeys() {
  for (size_t i = 1; i < keys_.size(); ++i) crypto::releasePublicKey(keys_[i]);
}

void TrustedKeys::replaceListKeys(std::vector<Rsa_key*> keys) {
  for (size_t i = 1; i < keys_.size(); ++i) crypto::releasePublicKey(keys_[i]);
  keys_.resize(1);
  keys_.insert(keys_.end(), keys.begin(), keys.end());
}

void TrustedKeys::load(const char* master, const char* updateUrl) {
  if (keys_.empty()) return;
  char downloads[kPathSize];
  char kept[kPathSize];
  if (!setPath(downloads, sizeof downloads, master, kDownloads) || !setPath(kept, sizeof kept, downloads, kKeptName) ||
      !install::makePrivateFolder(downloads))
    return;
  std::string keptText;
  KeyListText keptList;
  struct stat st;
  bool keptThere = lstat(kept, &st) == 0 || errno != ENOENT;
  if (keptThere) {
    if (readSmallTrustedFile(kept, "kept key list", &keptText)) keptList = parseKeyList(keptText);
    // Its sequence number is what stops an old list from being replayed:
    // without it no list can be told new, and the file stays for its owner
    // to look at.
    if (!keptList.ok) {
      logError("[JREDownload] REFUSED every key list: the kept list %s is untrusted, too large or malformed; "
               "trusting %zu key(s)\n",
               kept, keys_.size());
      return;
    }
    replaceListKeys(keptList.keys);
  }
  std::string offeredText;
  if (!fetchSignedList(master, downloads, updateUrl, ring(), &offeredText) || offeredText == keptText) {
    logMessage("[JREDownload] Trusting %zu key(s)\n", keys_.size());
    return;
  }
  KeyListText offered = parseKeyList(offeredText);
  if (!offered.ok || (keptThere && offered.sequence <= keptList.sequence)) {
    logError("[JREDownload] REFUSED the key list: %s; trusting %zu key(s)\n",
             offered.ok ? "its sequence number is not newer than the kept list's (an old list replayed?)"
                        : "its sequence line is malformed or repeated",
             keys_.size());
    releaseKeys(&offered.keys);
    return;
  }
  keepList(downloads, offeredText);
  replaceListKeys(offered.keys);
  logMessage("[JREDownload] Accepted the key list with sequence number %lld; trusting %zu key(s)\n",
             offered.sequence, keys_.size());
}

}  // namespace runtime

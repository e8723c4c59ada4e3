/*
 * Builds a signed patch between two versions of a component archive. writePatch decompresses both
 * archives into a scratch folder, and listArchive with readListing maps each path to its folder
 * flag, length, content offset and SHA-256. manifestText turns the two listings into the text list
 * and the summary counts. writePlainPatch writes that list, then copies the bytes of each new or
 * changed file out of the decompressed new archive. The result is signed, LZMA-compressed and
 * hashed. earlierArchives finds older archives by reading version digits out of file names with
 * versionInName.
 */
#include "patch.h"

#include <dirent.h>
#include <sys/stat.h>
#include <tomcrypt.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "archive/lzma.h"
#include "archive_writer.h"
#include "format/names.h"
#include "format/records.h"
#include "publish.h"
#include "temp_folder.h"
#include "util/holders.h"
#include "util/text.h"

namespace pack {

namespace {

struct Entry {
  bool folder = false;
  std::string sha256Hex;
  long long length = 0;
  // Kept so writePlainPatch can seek straight back to the file's bytes without reparsing the
  // archive.
  long offset = 0;  // of the content in the decompressed archive
};

// Every path of a decompressed component archive, in name order.
using Listing = std::map<std::string, Entry>;

std::string hexOf(const unsigned char* bytes, int count) {
  // Two characters per byte plus one more.
  std::vector<char> text(2 * static_cast<size_t>(count) + 1);
  util::bytesToHex(text.data(), bytes, count);
  return text.data();
}

util::Result hashContent(FILE* in, long long length, std::string* hex) {
  hash_state state;
  sha256_init(&state);
  std::vector<unsigned char> buffer(1 << 16);
  // Hashes in 64 KiB pieces; a short read means the record claims more bytes than the archive
  // holds.
  for (long long left = length; left > 0;) {
    size_t want = static_cast<size_t>(std::min<long long>(left, static_cast<long long>(buffer.size())));
    if (fread(buffer.data(), 1, want, in) != want) return util::Result::failed("the archive ends inside a record");
    sha256_process(&state, buffer.data(), static_cast<unsigned long>(want));
    left -= static_cast<long long>(want);
  }
  unsigned char digest[32];
  sha256_done(&state, digest);
  *hex = hexOf(digest, sizeof digest);
  return {};
}

util::Result readListing(const std::string& plain, Listing* listing) {
  util::UniqueFile in(fopen(plain.c_str(), "rb"));
  if (!in) return util::Result::failed("cannot open " + plain + ": " + strerror(errno));
  for (;;) {
    format::RecordHeader record;
    if (format::readRecordHeader(in.get(), &record) != format::RecordRead::kOk)
      return util::Result::failed("a record of " + plain + " is damaged");
    // The listing stops at the end record or the signature record, so neither they nor anything
    // after them is listed.
    if (record.kind == format::RecordKind::kEnd || record.kind == format::RecordKind::kSignature) return {};
    const std::string path = record.path.get();
    if (record.kind == format::RecordKind::kFolder) {
      (*listing)[path].folder = true;
      continue;
    }
    if (record.kind != format::RecordKind::kFile)
      return util::Result::failed("the record " + path + " of " + plain + " is not a file or folder");
    Entry& entry = (*listing)[path];
    entry.length = record.length;
    // Read right after the header, which is where the content starts.
    entry.offset = ftell(in.get());
    // Hashing consumes the content, leaving the stream at the next record header.
    if (util::Result r = hashContent(in.get(), record.length, &entry.sha256Hex); !r.ok()) return r;
  }
}

util::Result listArchive(const std::string& compressed, const std::string& scratch, Listing* listing) {
  struct stat st;
  if (stat(compressed.c_str(), &st) != 0) return util::Result::failed("cannot read " + compressed);
  util::UniqueFile in(fopen(compressed.c_str(), "rb"));
  util::UniqueFile out(fopen(scratch.c_str(), "w+b"));
  if (!in || !out) return util::Result::failed("cannot decompress " + compressed + ": " + strerror(errno));
  // The decoded output is bounded by a cap derived from the compressed size before decoding
  // starts.
  const uint64_t length = static_cast<uint64_t>(st.st_size);
  if (util::Result r = archive::decompressLzmaStream(in.get(), length, out.get(), archive::decodedSizeCap(length));
      !r.ok())
    return util::Result::failed(compressed + ": " + r.message());
  // Closing flushes the scratch file before readListing reopens it by name.
  if (out.close() != 0) return util::Result::failed("cannot write " + scratch);
  return readListing(scratch, listing);
}

// The list of the new version and what left the old one, counting changes in summary.
util::Result manifestText(const std::string& component, const std::string& from, const std::string& to,
                          const Listing& before, const Listing& after, PatchSummary* summary, std::string* text) {
  *text = "name " + component + "\nfrom " + from + "\nto " + to + "\n";
  // A std::map walks paths in name order, so the same two versions always give the same list.
  for (const auto& [path, entry] : after) {
    if (path.find('\n') != std::string::npos)
      return util::Result::failed("the path \"" + path.substr(0, path.find('\n')) + "...\" holds a line break");
    if (entry.folder) {
      *text += "folder " + path + "\n";
      continue;
    }
    *text += "file " + entry.sha256Hex + " " + std::to_string(entry.length) + " " + path + "\n";
    // A file that is missing before, or was a folder before, counts as added. A differing hash
    // counts as changed. An identical hash is listed but counted nowhere.
    auto old = before.find(path);
    if (old == before.end() || old->second.folder)
      ++summary->added;
    else if (old->second.sha256Hex != entry.sha256Hex)
      ++summary->changed;
  }
  for (const auto& [path, entry] : before) {
    // Listed as removed when the path is gone or its kind changed: a file "a" that became a folder
    // appears as "removed a" and as "folder a", and only the old file adds to the removed count.
    if (after.count(path) != 0 && after.at(path).folder == entry.folder) continue;
    if (path.find('\n') != std::string::npos) return util::Result::failed("a removed path holds a line break");
    *text += "removed " + path + "\n";
    if (!entry.folder) ++summary->removed;
  }
  return {};
}

util::Result writePlainPatch(const std::string& plainPatch, const std::string& manifest, const std::string& newPlain,
                             const Listing& before, const Listing& after) {
  util::UniqueFile out(fopen(plainPatch.c_str(), "wb"));
  util::UniqueFile in(fopen(newPlain.c_str(), "rb"));
  if (!out || !in) return util::Result::failed("cannot write " + plainPatch + ": " + strerror(errno));
  if (util::Result r = format::writeBytesRecord(out.get(), kPatchRecord, manifest, format::kRecordFile); !r.ok())
    return r;
  for (const auto& [path, entry] : after) {
    auto old = before.find(path);
    // Skips folders and unchanged files: the same test under which manifestText counted a file as
    // neither added nor changed.
    if (entry.folder || (old != before.end() && !old->second.folder && old->second.sha256Hex == entry.sha256Hex))
      continue;
    // Seeks to the content offset recorded by readListing in the decompressed new archive.
    if (fseek(in.get(), entry.offset, SEEK_SET) != 0) return util::Result::failed("cannot read " + newPlain);
    util::Result r = format::writeStreamRecord(out.get(), kPatchFilesPrefix + path, in.get(), entry.length,
                                               format::kRecordFile);
    if (!r.ok()) return r;
  }
  if (out.close() != 0) return util::Result::failed("cannot write " + plainPatch + ": " + strerror(errno));
  return {};
}

// The version digits of name when it is the archive name of component for
// them, or empty. The digits are where name leaves the archive name for no
// version, and only the one definition of the name decides.
std::string versionInName(const std::string& name, const std::string& component) {
  // Suppose the versionless name is P+S and name is P+"12"+S. The common-prefix scan stops after
  // P, the digit scan takes "12", and the rebuilt P+"12"+S must equal name exactly.
  const std::string unversioned = format::archiveName(component, "");
  size_t at = 0;
  while (at < name.size() && at < unversioned.size() && name[at] == unversioned[at]) ++at;
  size_t end = at;
  while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
  const std::string digits = name.substr(at, end - at);
  // At most 18 digits keeps the value below 10^18, inside unsigned long long for the stoull calls
  // in earlierArchives.
  return !digits.empty() && digits.size() <= 18 && name == format::archiveName(component, digits) ? digits : "";
}

}  // namespace

std::vector<EarlierArchive> earlierArchives(const std::string& component, const std::string& version,
                                            const std::vector<std::string>& folders, int count) {
  std::map<unsigned long long, EarlierArchive> found;
  // std::stoull throws if version does not start with digits.
  const unsigned long long newest = std::stoull(version);
  for (const std::string& folder : folders) {
    util::UniqueDir dir(opendir(folder.c_str()));
    if (!dir) continue;
    while (dirent* entry = readdir(dir.get())) {
      std::string digits = versionInName(entry->d_name, component);
      // Skips versions that are not older than the new one, and versions already found, so the
      // first folder listing a version wins.
      if (digits.empty() || std::stoull(digits) >= newest || found.count(std::stoull(digits)) != 0) continue;
      struct stat st;
      std::string path = folder + "/" + entry->d_name;
      // Only regular files count; a folder or other entry with a matching name is ignored.
      if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) found[std::stoull(digits)] = {digits, path};
    }
  }
  std::vector<EarlierArchive> newestFirst;
  // Reverse map order is the highest version first; the loop stops after count entries.
  for (auto it = found.rbegin(); it != found.rend() && static_cast<int>(newestFirst.size()) < count; ++it)
    newestFirst.push_back(it->second);
  return newestFirst;
}

util::Result writePatch(const std::string& component, const EarlierArchive& from, const std::string& to,
                        const std::string& toArchive, const std::string& privateKey, const std::string& patchPath,
                        PatchSummary* summary) {
  // Beside the patch, on the output's file system: the decompressed archives can be large.
  const size_t slash = patchPath.rfind('/');
  TempFolder scratch(slash == std::string::npos ? "." : patchPath.substr(0, slash), ".tessaron-patch");
  if (scratch.path().empty()) return util::Result::failed(std::string("cannot create a scratch folder: ") + strerror(errno));
  Listing before, after;
  const std::string newPlain = scratch.path() + "/new.p2", plainPatch = scratch.path() + "/patch.p2";
  if (util::Result r = listArchive(from.path, scratch.path() + "/old.p2", &before); !r.ok()) return r;
  if (util::Result r = listArchive(toArchive, newPlain, &after); !r.ok()) return r;
  *summary = PatchSummary{};
  summary->from = from.version;
  std::string manifest;
  if (util::Result r = manifestText(component, from.version, to, before, after, summary, &manifest); !r.ok()) return r;
  // The list must fit the text-record limit with one byte to spare, which the error message
  // reports as the limit minus one.
  if (manifest.size() >= static_cast<size_t>(format::kTextRecordLimit))
    return util::Result::failed("its list of the version's files would be " + std::to_string(manifest.size()) +
                                " bytes, more than clients read (" + std::to_string(format::kTextRecordLimit - 1) +
                                ")");
  if (util::Result r = writePlainPatch(plainPatch, manifest, newPlain, before, after); !r.ok()) return r;
  // The plain patch is signed before compression, like a full archive; length and hash below
  // describe the compressed file.
  if (util::Result r = signArchive(plainPatch, privateKey); !r.ok()) return r;
  if (util::Result r = archive::compressLzma(plainPatch, patchPath); !r.ok()) return r;
  struct stat st;
  if (stat(patchPath.c_str(), &st) != 0) return util::Result::failed("cannot read back " + patchPath);
  summary->length = static_cast<uint64_t>(st.st_size);
  return sha256OfFile(patchPath, &summary->sha256Hex);
}

}  // namespace pack

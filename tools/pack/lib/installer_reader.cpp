/*
 * Opens a built installer and walks its tail: a tail marker, a header of fixed fields, the
 * records, and a Params section found by its own marker. openInstaller opens the file twice,
 * locates both markers and reads the header, leaving OpenedInstaller ready for forEachRecord.
 * forEachRecord passes each record, with its printable name and length, to a visitor and then
 * moves past its content. judgeComponent decodes a component archive into a scratch file, counts
 * its records, extracts it, judges it against the installer's key and gives a verdict text.
 * QuietExtraction silences console logging and field warnings while it lives.
 */
#include "installer_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "archive/lzma.h"
#include "crypto/verify.h"
#include "format/fields.h"
#include "format/header.h"
#include "format/markers.h"
#include "util/log.h"
#include "util/text.h"

namespace pack {

using util::Result;

namespace {

constexpr char kArchiveSuffix[] = "-archive.p2.l2";

// The size from fstat, or -1 when fstat fails.
long sizeOf(FILE* in) {
  struct stat st;
  return fstat(fileno(in), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Text for each failed read; kOk gives an empty string.
std::string recordProblem(format::RecordRead result, const format::RecordHeader& record) {
  switch (result) {
    case format::RecordRead::kTruncatedHeader:
      return "the file ends inside the header of the record at " + std::to_string(record.start);
    case format::RecordRead::kTruncatedSignature:
      return "the file ends inside the signature block";
    case format::RecordRead::kNegativeLength:
      return "the record " + printable(record.path ? record.path.get() : "") + " declares a negative length " +
             std::to_string(record.length);
    case format::RecordRead::kOk:
      break;
  }
  return "";
}

// Lets unique_ptr free the key through crypto::releasePublicKey.
struct KeyRelease {
  void operator()(Rsa_key* key) const { crypto::releasePublicKey(key); }
};
using KeyHolder = std::unique_ptr<Rsa_key, KeyRelease>;

// No key text gives a null key. The buffer holds half the hex length plus two bytes, and only the
// n bytes hexToBytes reports are handed to the DER loader.
KeyHolder keyOf(const std::string& hex) {
  if (hex.empty()) return nullptr;
  std::vector<unsigned char> der(hex.size() / 2 + 2);
  int n = util::hexToBytes(der.data(), static_cast<int>(der.size()), hex.c_str());
  return KeyHolder(crypto::loadDEREncodedPublicKey(der.data(), n));
}

Result locateTail(const std::string& path, OpenedInstaller* o) {
  util::UniqueMem<unsigned char> tail(format::allocAndInitMarker());
  o->tailAt = format::locateTailMarker(o->in.get(), tail.get());
  // A negative position means the marker was not found.
  if (o->tailAt < 0)
    return Result::failed(path + " has no installer tail (no tail marker): not an installer, or cut before its tail");
  unsigned char params[format::kParamsMarkerSize];
  format::initParamsMarker(params);
  o->paramsAt = format::locateParamsMarker(o->params.get(), params);
  // The Params marker is searched on the second stream and must lie after the tail marker.
  if (o->paramsAt < 0 || o->paramsAt < o->tailAt)
    return Result::failed(path + " has no Params section: the file is cut short");
  // end lies kParamsRegionSize plus kParamsMarkerSize bytes past paramsAt, and the file must reach
  // it.
  o->end = o->paramsAt + format::kParamsRegionSize + format::kParamsMarkerSize;
  if (o->end > o->fileSize) return Result::failed(path + " ends inside its Params section: the file is cut short");
  return Result();
}

void printHeader(FILE* out, const format::TailHeader& header) {
  for (const format::HeaderField& f : format::kHeaderFields) {
    const char* value = header.*f.read;
    // The key is shown by size only: 588 hex characters print as "RSA, 294 bytes of DER", and an
    // empty key prints "(none)".
    if (f.read == &format::TailHeader::publicKeyHex)
      fprintf(out, "%-22s %s\n", f.label,
              *value ? ("RSA, " + std::to_string(strlen(value) / 2) + " bytes of DER").c_str() : "(none)");
    else
      fprintf(out, "%-22s %s\n", f.label, printable(value).c_str());
  }
}

Result readHeader(OpenedInstaller* o, FILE* out) {
  format::TailHeader header{};
  // cut is the index in kHeaderFields of the first field too long to read, or negative when every
  // field fits.
  int cut = format::readTailHeader(o->in.get(), &header, false);
  if (out) {
    // The stub's length is taken as tailAt less the tail marker's size.
    fprintf(out, "Launcher stub: %ld bytes\n", o->tailAt - format::kTailMarkerSize);
    printHeader(out, header);
  }
  // Copied before releaseTailHeader frees the header's strings.
  o->keyHex = header.publicKeyHex ? header.publicKeyHex : "";
  format::releaseTailHeader(&header);
  if (cut < 0) return Result();
  const format::HeaderField& f = format::kHeaderFields[cut];
  return Result::failed(std::string("the header field \"") + f.label + "\" is longer than the installer reads (" +
                        std::to_string(format::longestField(f.size)) +
                        " characters); the fields after it are misaligned");
}

// The decoded archive in a new file at path, never more than the cap for
// its compressed length: a crafted archive that expands without end stops there.
util::Result decodeTo(FILE* in, long length, const std::string& path) {
  // O_EXCL and O_NOFOLLOW make creation fail when anything, a link included, already has that
  // name.
  util::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  FILE* out = fd ? fdopen(fd.get(), "wb") : nullptr;
  if (!out) return Result::failed("cannot create " + path + ": " + strerror(errno));
  // The FILE now owns the descriptor, so fclose alone closes it.
  fd.release();
  // The cap is computed from the compressed length alone.
  uint64_t cap = archive::decodedSizeCap(static_cast<uint64_t>(length));
  Result decoded = archive::decompressLzmaStream(in, static_cast<uint64_t>(length), out, cap);
  // A close failure replaces the result only when decoding itself succeeded, so the first cause is
  // kept.
  if (fclose(out) != 0 && decoded.ok()) decoded = Result::failed("cannot write " + path + ": " + strerror(errno));
  if (decoded.ok()) return decoded;
  // Partial output is removed on any failure.
  unlink(path.c_str());
  // The codec names its input as the LZMA tool sees it; here it is the record.
  const std::string toolsName = "standard input: ";
  const std::string& why = decoded.message();
  // "standard input: X" is reported as just "X".
  if (why.compare(0, toolsName.size(), toolsName) == 0) return Result::failed(why.substr(toolsName.size()));
  return decoded;
}

// Folder, file and pack200 records before the end or the signature block,
// and whether a signature block ends them: only shown, never judged (the
// extraction code judges).
long countRecords(const std::string& path, bool* signedBlock) {
  // A separate stream, so the caller's position is untouched; a failed read or seek ends the count
  // with what was counted so far.
  util::UniqueFile in(fopen(path.c_str(), "rbe"));
  long count = 0;
  *signedBlock = false;
  while (in) {
    format::RecordHeader record;
    if (format::readRecordHeader(in.get(), &record) != format::RecordRead::kOk) break;
    *signedBlock = record.kind == format::RecordKind::kSignature;
    if (record.kind == format::RecordKind::kEnd || *signedBlock) break;
    ++count;
    // Folder records have no content to skip; every other kind is skipped by its length.
    if (record.kind != format::RecordKind::kFolder && fseek(in.get(), record.length, SEEK_CUR) != 0) break;
  }
  return count;
}

std::string verdictText(archive::ArchiveVerdict verdict, bool signedBlock) {
  switch (verdict) {
    case archive::ArchiveVerdict::kVerified:
      return "verified";
    case archive::ArchiveVerdict::kUnsigned:
      return signedBlock ? "unsigned (signed, but the installer carries no key)" : "unsigned (no signature block)";
    case archive::ArchiveVerdict::kNone:
      return "REJECTED (no component archive)";
    case archive::ArchiveVerdict::kRejected:
      break;
  }
  return "REJECTED (damaged, or its signature does not hold)";
}

}  // namespace

// Escapes a backslash as two and each byte below 0x20 or from 0x7F up as \xHH, so "a", a newline,
// "b" prints as a\x0Ab.
std::string printable(const std::string& text) {
  std::string shown;
  for (unsigned char c : text) {
    if (c == '\\') {
      shown += "\\\\";
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

// Records stop kParamsMarkerSize bytes before paramsAt.
long OpenedInstaller::recordsEnd() const { return paramsAt - format::kParamsMarkerSize; }

Result openInstaller(const std::string& path, OpenedInstaller* o, FILE* out) {
  // in reads the tail marker, header and records in sequence; the Params marker is searched on
  // params, so in stays where locating the tail marker left it when readTailHeader reads from it.
  o->in.reset(fopen(path.c_str(), "rbe"));
  o->params.reset(fopen(path.c_str(), "rbe"));
  if (!o->in || !o->params) return Result::failed("cannot open " + path + ": " + strerror(errno));
  o->fileSize = sizeOf(o->in.get());
  Result located = locateTail(path, o);
  if (!located.ok()) return located;
  return readHeader(o, out);
}

Result forEachRecord(FILE* in, long recordsEnd, const RecordVisit& visit) {
  // After each visit the stream is set to that record's contentEnd, so how far the visitor read
  // does not matter.
  while (ftell(in) < recordsEnd) {
    format::RecordHeader record;
    format::RecordRead result = format::readRecordHeader(in, &record);
    // An overlong name is reported before any other read result, naming where the record starts.
    if (record.pathCut)
      return Result::failed("the record at " + std::to_string(record.start) + ": record name too long (more than " +
                            std::to_string(format::kLongestRecordPath) + " characters)");
    if (result != format::RecordRead::kOk) return Result::failed(recordProblem(result, record));
    // An end record is a failure here because the records must run up to the Params section.
    if (record.kind == format::RecordKind::kEnd)
      return Result::failed("the records end at " + std::to_string(record.start) + ", before the Params section");
    std::string name = printable(record.path.get());
    if (record.kind == format::RecordKind::kUnknown) return Result::failed("record " + name + " is of no known type");
    // A folder record carries no content, so its declared length is ignored.
    long length = record.kind == format::RecordKind::kFolder ? 0 : record.length;
    // A signature record, or content running past recordsEnd, stops the walk: length 100 with 60
    // bytes left before recordsEnd fails.
    if (record.kind == format::RecordKind::kSignature || length > recordsEnd - ftell(in))
      return Result::failed("record " + name + " is cut short");
    // Taken before the visit, from the position just after the header.
    long contentEnd = ftell(in) + length;
    Result visited = visit(record, name, length);
    if (!visited.ok()) return visited;
    if (fseek(in, contentEnd, SEEK_SET) != 0) return Result::failed("record " + name + " is cut short");
  }
  return Result();
}

bool isComponentArchive(const std::string& name) {
  const size_t n = sizeof kArchiveSuffix - 1;
  // Needs at least one character before the suffix, so "-archive.p2.l2" alone is not a component
  // archive.
  return name.size() > n && name.compare(name.size() - n, n, kArchiveSuffix) == 0;
}

ComponentVerdict judgeComponent(FILE* in, long length, const std::string& keyHex, const std::string& content) {
  ComponentVerdict v;
  const std::string plain = content + ".p2";
  // content must not exist yet; mkdir fails on an existing folder.
  if (mkdir(content.c_str(), 0700) != 0) {
    v.said = "FAILED";
    v.result = Result::failed("cannot create the scratch folder " + content + ": " + strerror(errno));
    return v;
  }
  // A record that cannot be decoded is a refusal shown through said, with result left as it was,
  // so the caller can carry on to later records.
  if (Result decoded = decodeTo(in, length, plain); !decoded.ok()) {
    v.said = "REJECTED (cannot be decompressed: " + printable(decoded.message()) + ")";
    return v;
  }
  bool signedBlock = false;
  // Counted before extraction, since the decoded file is gone afterwards.
  v.entries = countRecords(plain, &signedBlock);
  KeyHolder key = keyOf(keyHex);
  // extractArchive deletes the decoded file once it has read it.
  Result extracted = archive::extractArchive(nullptr, plain.c_str(), content.c_str(), key.get(), &v.verdict);
  // Removed here too, whatever extractArchive did with it.
  unlink(plain.c_str());
  if (!extracted.ok()) {
    v.said = "FAILED";
    v.result =
        Result::failed("cannot extract the archive into the scratch folder " + content + ": " + extracted.message());
    return v;
  }
  // As the launcher judges it: an installer whose key text cannot be loaded accepts nothing.
  v.accepted = archive::isAcceptable(v.verdict, !keyHex.empty());
  // signedBlock only changes the wording of an unsigned verdict.
  v.said = verdictText(v.verdict, signedBlock);
  return v;
}

// The destructor turns both back on rather than restoring whatever state they had before.
QuietExtraction::QuietExtraction() {
  util::setConsoleLogging(false);
  format::setFieldWarnings(false);
}

QuietExtraction::~QuietExtraction() {
  util::setConsoleLogging(true);
  format::setFieldWarnings(true);
}

}  // namespace pack

/*
 * Reads and writes archive records as text fields. Reading splits a header into name, length and
 * signature steps, which readRecordHeader chains: it stops after the name for the end and for
 * folders, and after the length for all but the signature block. Writers check the path, write
 * type, path and length through writeField, then the content. writeSignatureBlock writes the
 * special record whose length counts its own two fields.
 */
#include "format/records.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "format/fields.h"

using util::UniqueFile;
using util::UniqueMem;

namespace format {

namespace {

// sizeof counts the terminating NUL, so one is taken off to get the prefix's characters.
constexpr size_t kSpecialPrefixLength = sizeof kSpecialPrefix - 1;
constexpr size_t kCopyChunk = 1 << 16;

bool ended(FILE* stream) { return feof(stream) || ferror(stream); }

// Only the digits of a known type make a kind; a sign, a letter or a number
// that does not fit is no type the writer produces.
RecordKind kindOf(const char* typeText) {
  // readRecordName calls this only with a non-empty field; an empty one has already meant kEnd.
  for (const char* c = typeText; *c; ++c)
    if (*c < '0' || *c > '9') return RecordKind::kUnknown;
  errno = 0;
  long type = strtol(typeText, nullptr, 10);
  // Digits too many for a long, such as twenty nines, set ERANGE and make no kind.
  if (errno == ERANGE) return RecordKind::kUnknown;
  switch (type) {
    case kRecordFile:
      return RecordKind::kFile;
    case kRecordFolder:
      return RecordKind::kFolder;
    case kRecordPack200:
      return RecordKind::kPack200;
    default:
      return RecordKind::kUnknown;
  }
}

util::Result writeHeader(FILE* out, long type, const std::string& path, long long length) {
  if (util::Result r = checkRecordPath(path); !r.ok()) return r;
  if (!writeField(out, std::to_string(type)) || !writeField(out, path) || !writeField(out, std::to_string(length)))
    return util::Result::failed("cannot write the record " + path);
  return {};
}

}  // namespace

bool isSpecialBlock(const char* path) { return strncmp(path, kSpecialPrefix, kSpecialPrefixLength) == 0; }

RecordRead readRecordName(FILE* stream, RecordHeader* record) {
  record->start = ftell(stream);
  UniqueMem<char> typeText(readString(stream, "Archive File Type"));
  // A missing or empty type field ends the archive with kOk, so a stream ending right after its
  // last record reads as a clean end.
  if (!typeText || typeText.get()[0] == '\0') {
    record->kind = RecordKind::kEnd;
    return RecordRead::kOk;
  }
  // atol keeps the leading number even where kindOf rejects the text: "2x" gives type 2 but
  // kUnknown.
  record->type = atol(typeText.get());
  record->path.reset(readString(stream, "Archive File Path", kRecordPathSize));
  // Set before the null check, so a failed read leaves it false.
  record->pathCut = record->path && strlen(record->path.get()) > kLongestRecordPath;
  if (!record->path) return RecordRead::kTruncatedHeader;
  record->kind = kindOf(typeText.get());
  // The stream ending inside the path field makes a truncated header, whatever was read.
  return ended(stream) ? RecordRead::kTruncatedHeader : RecordRead::kOk;
}

RecordRead readRecordLength(FILE* stream, RecordHeader* record) {
  record->length = readInt(stream, "Archive File Length");
  if (ended(stream)) return RecordRead::kTruncatedHeader;
  // Only a known type qualifies; a record of type 0 named kSignatureBlockName becomes kSignature
  // and skips the negative-length check below.
  if (record->kind != RecordKind::kUnknown && isSpecialBlock(record->path.get()) &&
      strcmp(record->path.get() + kSpecialPrefixLength, kSignatureBlockKind) == 0) {
    record->kind = RecordKind::kSignature;
    return RecordRead::kOk;
  }
  return record->length < 0 ? RecordRead::kNegativeLength : RecordRead::kOk;
}

RecordRead readSignatureFields(FILE* stream, RecordHeader* record) {
  record->signedLength = readInt(stream, "Signature Length");
  record->signature.reset(readString(stream, "Signature Hex", kFirstSignatureSize));
  return ended(stream) ? RecordRead::kTruncatedSignature : RecordRead::kOk;
}

RecordRead readRecordHeader(FILE* stream, RecordHeader* record) {
  RecordRead result = readRecordName(stream, record);
  // A folder record has no length field, so reading one would consume the next record's type.
  if (result != RecordRead::kOk || record->kind == RecordKind::kEnd || record->kind == RecordKind::kFolder)
    return result;
  result = readRecordLength(stream, record);
  if (result != RecordRead::kOk || record->kind != RecordKind::kSignature) return result;
  return readSignatureFields(stream, record);
}

void readSignatureCheck(FILE* stream, SignatureCheck* check) {
  check->type.reset(readString(stream, "Signature Check File Type"));
  check->name.reset(readString(stream, "Signature Check ASB name"));
  // The ASB length is read and dropped only to keep the stream in step with the fields after it.
  readInt(stream, "ASB Length");
  check->signedLength = readInt(stream, "Signature Length");
  check->signature.reset(readString(stream, "Signature Hex", kSecondSignatureSize));
}

util::Result checkRecordPath(const std::string& path) {
  if (path.empty()) return util::Result::failed("a record path is empty");
  // kLongestRecordPath is kRecordPathSize - 2, the longest path the extractor reads intact.
  if (path.size() > kLongestRecordPath)
    return util::Result::failed("the record path \"" + path.substr(0, 64) + "...\" has " + std::to_string(path.size()) +
                                " characters; the installer reads at most " + std::to_string(kLongestRecordPath));
  if (path.find('\0') != std::string::npos) return util::Result::failed("the record path \"" + path + "\" holds a NUL");
  return {};
}

util::Result writeFolderRecord(FILE* out, const std::string& path) {
  if (util::Result r = checkRecordPath(path); !r.ok()) return r;
  // Type and path only, matching readRecordHeader, which stops after the name for folders.
  if (!writeField(out, std::to_string(kRecordFolder)) || !writeField(out, path))
    return util::Result::failed("cannot write the folder record " + path);
  return {};
}

util::Result writeBytesRecord(FILE* out, const std::string& path, const std::string& bytes, long type) {
  if (util::Result r = writeHeader(out, type, path, static_cast<long long>(bytes.size())); !r.ok()) return r;
  if (fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size())
    return util::Result::failed("cannot write the record " + path);
  return {};
}

util::Result writeStreamRecord(FILE* out, const std::string& path, FILE* in, long long length, long type) {
  if (util::Result r = writeHeader(out, type, path, length); !r.ok()) return r;
  std::vector<char> buffer(kCopyChunk);
  for (long long remaining = length; remaining > 0;) {
    // Copies in chunks of at most kCopyChunk: a length of 150000 goes as 65536, 65536 and 18928
    // bytes.
    size_t want = static_cast<size_t>(std::min<long long>(remaining, static_cast<long long>(buffer.size())));
    size_t got = fread(buffer.data(), 1, want, in);
    // A short read, as when the source ends before length bytes, fails the record.
    if (got != want || fwrite(buffer.data(), 1, got, out) != got)
      return util::Result::failed("cannot copy the content of the record " + path);
    remaining -= static_cast<long long>(got);
  }
  return {};
}

util::Result writeFileRecord(FILE* out, const std::string& path, const std::string& sourcePath, long type) {
  UniqueFile in(fopen(sourcePath.c_str(), "rb"));
  struct stat st;
  // Only a regular file's size is known up front; fstat is taken once, before any copying, and
  // gives the length field.
  if (!in || fstat(fileno(in.get()), &st) != 0 || !S_ISREG(st.st_mode))
    return util::Result::failed("cannot read " + sourcePath + " for the record " + path);
  // A file that shrinks while it is copied fails here rather than leave a short record.
  return writeStreamRecord(out, path, in.get(), static_cast<long long>(st.st_size), type);
}

util::Result writeSignatureBlock(FILE* out, long long signedLength, const std::string& signatureHex) {
  // Checked against the smaller read size, the one used when the block is read again for
  // verification.
  if (signatureHex.size() > longestField(kSecondSignatureSize))
    return util::Result::failed("the signature has " + std::to_string(signatureHex.size()) +
                                " characters; the installer reads at most " +
                                std::to_string(longestField(kSecondSignatureSize)));
  // For signed length 12345 and a 512-character hex text, the block length is 5 + 1 + 512 + 1 =
  // 519.
  std::string lengthText = std::to_string(signedLength);
  // The block's length field counts the two fields after it, terminators included.
  size_t blockLength = lengthText.size() + 1 + signatureHex.size() + 1;
  // Written with type kRecordFile so readRecordLength, seeing a known type and the special name,
  // turns it into kSignature.
  if (!writeField(out, std::to_string(kRecordFile)) || !writeField(out, kSignatureBlockName) ||
      !writeField(out, std::to_string(blockLength)) || !writeField(out, lengthText) || !writeField(out, signatureHex))
    return util::Result::failed("cannot write the signature block");
  return {};
}

}  // namespace format

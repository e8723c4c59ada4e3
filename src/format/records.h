// Archive records, the unit of both the installer tail and a component
// archive: their layout, reading a record header and writing records.
#pragma once

#include <cstdio>
#include <string>

#include "util/holders.h"
#include "util/status.h"

namespace format {

constexpr long kRecordFile = 0;
constexpr long kRecordFolder = 1;
constexpr long kRecordPack200 = 2;

constexpr int kRecordPathSize = 1024;
// The longest record path the extractor reads intact and accepts.
constexpr size_t kLongestRecordPath = kRecordPathSize - 2;
// A text record a client reads whole (update metadata, a key list, a patch's
// list of files) is shorter than this; the GU ignores a longer one.
constexpr long kTextRecordLimit = 1L << 20;
constexpr char kSpecialPrefix[] = "tsArcSpBlock_";
constexpr char kSignatureBlockKind[] = "DigitalSignature1";
constexpr char kSignatureBlockName[] = "tsArcSpBlock_DigitalSignature1";
// The signature text is read with 8192 while extracting and with 4096 when
// the block is read again for verification.
constexpr int kFirstSignatureSize = 8192;
constexpr int kSecondSignatureSize = 4096;

// kUnknown: a type field that is not one of the three types above, written as
// plain decimal digits. Such a record has a length field like a file but is
// never extracted: the archive is damaged or made by something else.
enum class RecordKind { kEnd, kFolder, kFile, kPack200, kSignature, kUnknown };

enum class RecordRead {
  kOk,
  kTruncatedHeader,     // the stream ends inside the type, path or length field
  kTruncatedSignature,  // the stream ends inside the signature block
  kNegativeLength,
};

struct RecordHeader {
  RecordKind kind = RecordKind::kEnd;
  long type = 0;
  long start = -1;  // offset of the record's first byte
  util::UniqueMem<char> path;
  bool pathCut = false;    // the path field was longer than kLongestRecordPath: only its start was read
  long length = 0;         // content bytes; not read for folders
  long signedLength = -1;  // signature block only
  util::UniqueMem<char> signature;
};

// A record header in three steps, so the extractor can act between them.
// The name: type and path (kEnd on an empty type field). Folders are complete
// after it. type holds the field's leading number whatever the kind.
RecordRead readRecordName(FILE* stream, RecordHeader* record);
// The length field; a record of a known type named as the signature block
// becomes kSignature (its length is not checked: it counts the block's own fields).
RecordRead readRecordLength(FILE* stream, RecordHeader* record);
// The signed length and signature text that follow a signature block's length.
RecordRead readSignatureFields(FILE* stream, RecordHeader* record);
// All three steps as they apply; the stream is left at the record's content.
RecordRead readRecordHeader(FILE* stream, RecordHeader* record);
// True for a path beginning with the special prefix.
bool isSpecialBlock(const char* path);

// The signature block as verification reads it again, at its signed offset.
struct SignatureCheck {
  util::UniqueMem<char> type;
  util::UniqueMem<char> name;
  long signedLength = -1;
  util::UniqueMem<char> signature;
};
void readSignatureCheck(FILE* stream, SignatureCheck* check);

// A failure saying why when the extractor would refuse or cut the path.
util::Result checkRecordPath(const std::string& path);
// Writers; each checks the path first. A file that shrinks while it is copied
// fails the write rather than leave a record shorter than its length field.
util::Result writeFolderRecord(FILE* out, const std::string& path);
util::Result writeBytesRecord(FILE* out, const std::string& path, const std::string& bytes, long type);
util::Result writeFileRecord(FILE* out, const std::string& path, const std::string& sourcePath, long type);
// A file record whose length bytes of content are read from in (another archive's record).
util::Result writeStreamRecord(FILE* out, const std::string& path, FILE* in, long long length, long type);
util::Result writeSignatureBlock(FILE* out, long long signedLength, const std::string& signatureHex);

}  // namespace format

#include "archive/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/hashed_stream.h"
#include "crypto/verify.h"
#include "format/lzma_tool.h"
#include "format/records.h"
#include "util/files.h"
#include "util/holders.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/process.h"
#include "util/spawner.h"
#include "util/text.h"

using crypto::KeyRing;
using crypto::findSigningKey;
using util::ProcessOptions;
using util::ProcessResult;
using util::Result;
using util::Spawner;
using util::Status;
using util::UniqueFd;
using util::UniqueFile;
using util::UniqueMem;
using util::addSpawnerArg;
using util::bytesToHex;
using util::chmodR755;
using util::createSpawner;
using util::deleteSpawner;
using util::doesFileExist;
using util::emptyFolder;
using util::hexToBytes;
using util::isRegularFile;
using util::kPathSize;
using util::logError;
using util::logMessage;
using util::makeDir;
using util::ok;
using util::pathFits;
using util::runProcess;
using util::runSpawnerAndWait;
using util::setPath;
using util::setSpawnerExe;
using util::spawnAndWait;
using util::toNativePath;
using util::waitForProcess;
using crypto::HashState;
using crypto::doFinal;
using crypto::initHash;
using crypto::updateHash;

namespace archive {

unsigned char archive_buffer[kArchiveBufferSize];

namespace {

// One key (or none) as the ring a signature is checked against.
KeyRing ringOf(Rsa_key* const* key) { return KeyRing{key, *key ? 1 : 0}; }

constexpr int kPathFieldSize = format::kRecordPathSize;
constexpr long kHashChunk = 50000;
constexpr char kSeparator[] = "***********************************************************************\n";

enum class RecordResult {
  kNext,        // a folder or file was written; more may follow
  kEnd,         // empty type field: the stream is over
  kSignature,   // the signature block was read
  kFailed,      // refused or broken record; nothing after it is trusted
  kUnwritable,  // a file could not be created: the run cannot go on (logged)
  kNoUnpack,    // unpack200 produced nothing: the run cannot go on (logged)
};

// What a step of a record's extraction came to. A refused or broken record
// (kFailed) says why; the pass that meets it logs that once, where it decides
// what the failure means (record mode stops, whole-archive mode rejects).
struct Step {
  Step(RecordResult result) : result(result) {}  // most steps have nothing to say
  Step(RecordResult result, std::string why) : result(result), why(std::move(why)) {}
  RecordResult result;
  std::string why;
};

Step refused(std::string why) { return Step(RecordResult::kFailed, std::move(why)); }

void logRefusal(const Step& step) {
  if (step.result == RecordResult::kFailed && !step.why.empty())
    logError("[ExtractArchiveFile] ERROR - %s\n", step.why.c_str());
}

Step streamComponentArchive(const char* lzma, const char* unpack200, const char* destination, FILE* stream,
                            const char* outPath, const char* recordPath, long length, Rsa_key* key,
                            ArchiveVerdict* verdict);

// The failures that end the run at once: no verdict is given.
bool isFatal(RecordResult result) { return result == RecordResult::kUnwritable || result == RecordResult::kNoUnpack; }

Status statusOf(RecordResult result) {
  if (result == RecordResult::kNoUnpack) return Status::kNoUnpackOutput;
  return result == RecordResult::kUnwritable || result == RecordResult::kFailed ? Status::kFailed : Status::kOk;
}

// Where a signature block lands. signature may be null when the caller keeps
// no text; blockOffset (may be null) receives the block's first byte.
struct SignatureSlots {
  long* signedLength;
  char** signature;
  long* blockOffset;
};

// What one pass over a record stream works with.
struct Pass {
  const char* lzma;  // null in whole-archive mode: no name conversions
  LzmaCall lzmaCall;
  const char* unpack200;
  const char* destination;
  Rsa_key* key;
  SignatureSlots slots;
  ArchiveVerdict* verdict;  // record mode: the verdict of an archive a record held (may be null)
  // Whole-archive mode: the final paths of pack200 records, whose ".p2" files
  // wait for the archive's verdict. unpack200 is one of the archive's own
  // files, so it must not run before the signature has been checked. Null in
  // record mode, where the caller names an unpacker that was verified before.
  std::vector<std::string>* deferred;
};

bool endsWith(const char* text, const char* suffix) {
  size_t n = strlen(text), m = strlen(suffix);
  return n >= m && strcmp(text + n - m, suffix) == 0;
}

// The path a ".l2" record decodes to: outPath without its suffix, into a
// buffer of kPathSize bytes.
void withoutLzmaSuffix(const char* outPath, char* decoded) {
  size_t length = strlen(outPath);
  length = length >= 3 ? length - 3 : 0;
  if (length >= kPathSize) length = kPathSize - 1;
  memcpy(decoded, outPath, length);
  decoded[length] = '\0';
}

bool isLink(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

// A record path must name something below the destination. Refuse, never
// repair: an absolute path or a ".." component means a damaged or hostile archive.
Step checkRecordPath(const char* path) {
  if (strlen(path) >= static_cast<size_t>(kPathFieldSize - 1))
    return refused("record path longer than " + std::to_string(kPathFieldSize - 2) +
                   " characters, refused: " + std::string(path, 64) + "...");
  if (path[0] == '/') return refused(std::string("absolute record path refused: ") + path);
  for (const char* part = path;;) {
    const char* slash = strchr(part, '/');
    size_t length = slash ? static_cast<size_t>(slash - part) : strlen(part);
    if (length == 2 && part[0] == '.' && part[1] == '.')
      return refused(std::string("record path with a \"..\" component refused: ") + path);
    if (!slash) return RecordResult::kNext;
    part = slash + 1;
  }
}

// A link already in the destination could carry a write anywhere; such paths
// are refused rather than followed. The refusal of recordPath for the link at path.
Step refusedLink(const char* recordPath, const char* path) {
  return refused(std::string(recordPath) + " leads through the symbolic link " + path + ", refused");
}

// A folder of the record's, made unless a link is in its place.
Step makeRecordFolder(const char* folder, const char* recordPath) {
  if (isLink(folder)) return refusedLink(recordPath, folder);
  Result made = makeDir(folder);
  if (!made.ok()) return refused(made.message());
  return RecordResult::kNext;
}

// Creates destination/<prefix> for every "/" in recordPath, left to right.
// Refused when a level is a symbolic link or cannot be made; kFailed (logged)
// when a path is too long.
Step makeParentFolders(const char* destination, const char* recordPath) {
  char prefix[kPathFieldSize];
  char folder[kPathSize];
  for (size_t i = 0; recordPath[i] != '\0'; ++i) {
    if (recordPath[i] != '/') continue;
    memcpy(prefix, recordPath, i);
    prefix[i] = '\0';
    if (!pathFits(setPath(folder, sizeof folder, destination, prefix))) return RecordResult::kFailed;
    Step made = makeRecordFolder(folder, recordPath);
    if (made.result != RecordResult::kNext) return made;
  }
  return RecordResult::kNext;
}

Step failTruncated(const char* what) { return refused(std::string("the archive stream ends inside ") + what); }

// Copies exactly length bytes of the stream to path. Refused when the stream
// ends early or the file cannot be written; RecordResult::kUnwritable (logged)
// when it cannot even be created, as every caller needs the file.
Step copyContent(FILE* stream, const char* outPath, const char* recordPath, long length) {
  // O_NOFOLLOW: a link planted at the final name is never written through.
  int fd = open(outPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  UniqueFile out(fd >= 0 ? fdopen(fd, "wb") : nullptr);
  if (fd >= 0 && !out) close(fd);
  logMessage("\t[ExtractArchiveFile] Extracting to %s\n", outPath);
  if (!out) {
    logMessage(
        "\t[ExtractArchiveFile] *************************** Unable to extract archive file %s (%ld), unable to "
        "open file for writing\n",
        recordPath, length);
    return RecordResult::kUnwritable;
  }
  long remaining = length;
  bool written = true;
  while (remaining > 0) {
    size_t want = static_cast<size_t>(remaining < kArchiveBufferSize ? remaining : kArchiveBufferSize);
    size_t got = fread(archive_buffer, 1, want, stream);
    if (got > 0 && fwrite(archive_buffer, 1, got, out.get()) != got) written = false;
    remaining -= static_cast<long>(got);
    if (got < want) break;
  }
  if (fflush(out.get()) != 0) written = false;
  if (out.close() != 0) written = false;
  if (remaining > 0)
    return refused(std::string("the archive stream ends inside ") + recordPath + ": " +
                   std::to_string(length - remaining) + " of " + std::to_string(length) + " bytes present");
  if (!written) return refused(std::string("could not write ") + outPath + ": " + strerror(errno));
  return RecordResult::kNext;
}

// Reads the two fields that follow a signature block's length field.
Step readSignatureBlock(FILE* stream, const char* kind, format::RecordHeader* record, const SignatureSlots& slots) {
  logMessage("[ExtractArchiveFile] Found signature block %s\n", kind);
  format::RecordRead read = format::readSignatureFields(stream, record);
  *slots.signedLength = record->signedLength;
  if (slots.signature) {
    free(*slots.signature);
    *slots.signature = record->signature.release();
  }
  if (read != format::RecordRead::kOk) return failTruncated("the signature block");
  return RecordResult::kSignature;
}

// unpack200's own status says nothing reliable; only its output file counts.
RecordResult runUnpack200(const char* unpack200, const char* outPath, const char* finalPath) {
  if (unpack200) {
    const char* args[] = {outPath, finalPath, nullptr};
    spawnAndWait(unpack200, args);
  }
  if (!doesFileExist(finalPath)) {
    logMessage("\t[ExtractArchiveFile] ERROR: unpack200 (%s) does not exist!\n", finalPath);
    return RecordResult::kNoUnpack;
  }
  remove(outPath);
  return RecordResult::kNext;
}

// The ".l2" and ".p2" conventions, applied only when an LZMA tool was named.
Step convertByName(const char* lzma, const char* unpack200, const char* destination, char* outPath,
                   const char* recordPath, Rsa_key* key, ArchiveVerdict* verdict) {
  if (strlen(outPath) <= 3) {
    logMessage("\t[ExtractArchiveFile] Path to file too short to check for LZMA\n");
    return RecordResult::kNext;
  }
  if (endsWith(outPath, ".l2")) {
    logMessage("\t[ExtractArchiveFile] Requires un-LZMA\n");
    char decompressed[kPathSize];
    withoutLzmaSuffix(outPath, decompressed);
    if (isLink(decompressed)) return refusedLink(recordPath, decompressed);
    Spawner* spawner = createSpawner();
    setSpawnerExe(spawner, lzma);
    addSpawnerArg(spawner, "d");
    addSpawnerArg(spawner, outPath);
    logMessage("\t[ExtractArchiveFile] Created outpath %s and spawning\n", decompressed);
    addSpawnerArg(spawner, decompressed);
    runSpawnerAndWait(spawner);
    deleteSpawner(spawner);
    remove(outPath);
    memcpy(outPath, decompressed, strlen(decompressed) + 1);
    logMessage("\t[ExtractArchiveFile] Finished decompressing\n");
  }
  if (endsWith(outPath, ".p2")) {
    if (!isRegularFile(outPath)) {
      // The decompressor failed: there is no archive, so there is nothing to install.
      logError("[ExtractArchiveFile] ERROR - %s was not produced, nothing to unpack\n", outPath);
      if (verdict) *verdict = ArchiveVerdict::kRejected;
      return RecordResult::kNext;
    }
    logMessage("\t[ExtractArchiveFile] Starting un-p2Archiving\n");
    ArchiveVerdict result = ArchiveVerdict::kRejected;
    Status status = extractArchive(unpack200, outPath, destination, key, &result).status();
    if (status == Status::kNoUnpackOutput) return RecordResult::kNoUnpack;
    if (!ok(status)) return RecordResult::kUnwritable;
    if (verdict) *verdict = result;
    logMessage("\t[ExtractArchiveFile] Finished un-archiving\n");
  }
  return RecordResult::kNext;
}

// Reads a record's type and path and judges the path: RecordResult::kNext when the
// record may be extracted.
Step readName(FILE* stream, format::RecordHeader* record) {
  format::RecordRead read = format::readRecordName(stream, record);
  if (record->kind == format::RecordKind::kEnd) return RecordResult::kEnd;
  char* path = record->path.get();
  toNativePath(path);
  logMessage("[ExtractArchiveFile] Extracting %s (::%ld)\n", path, record->type);
  if (read != format::RecordRead::kOk) return failTruncated("a record header");
  // Fail closed: a type this extractor does not know could mean anything.
  if (record->kind == format::RecordKind::kUnknown)
    return refused(std::string("record ") + path + " is of no known type, refused");
  return checkRecordPath(path);
}

// Where the record goes: finalPath, and outPath (with ".p2" for a pack200
// record, which is unpacked from there); its parent folders are made.
Step placeRecord(const char* destination, const char* path, bool packed, char* outPath, char* finalPath) {
  if (!setPath(finalPath, kPathSize, destination, path) || !setPath(outPath, kPathSize, finalPath) ||
      (packed && strlen(outPath) + 3 >= kPathSize))
    return refused("record path refused, too long for " + std::to_string(kPathSize) + " bytes: " + path);
  if (packed) strcat(outPath, ".p2");
  return makeParentFolders(destination, path);
}

Step makeFolderRecord(const char* outPath, const char* path) {
  Step made = makeRecordFolder(outPath, path);
  if (made.result != RecordResult::kNext) return made;
  logMessage("\t[ExtractArchiveFile] Created folder %s\n", outPath);
  return RecordResult::kNext;
}

// The length field, and the signature block when the record is one:
// RecordResult::kNext when content of record->length bytes follows.
Step readLength(FILE* stream, format::RecordHeader* record, const SignatureSlots& slots) {
  format::RecordRead read = format::readRecordLength(stream, record);
  if (read == format::RecordRead::kTruncatedHeader) return failTruncated("a record header");
  const char* path = record->path.get();
  if (format::isSpecialBlock(path)) {
    logMessage("[ExtractArchiveFile] Found special block %s\n", path);
    if (record->kind == format::RecordKind::kSignature) {
      if (slots.blockOffset) *slots.blockOffset = record->start;
      return readSignatureBlock(stream, path + strlen(format::kSpecialPrefix), record, slots);
    }
  }
  if (read == format::RecordRead::kNegativeLength)
    return refused(std::string("record ") + path + " declares a negative length " + std::to_string(record->length));
  return RecordResult::kNext;
}

// A file or pack200 record's content: written out, then unpacked or
// converted by its name as the pass says.
Step writeContent(const Pass& pass, FILE* stream, const char* path, long length, bool packed, char* outPath,
                  const char* finalPath) {
  if (isLink(outPath)) return refusedLink(path, outPath);
  if (packed && isLink(finalPath)) return refusedLink(path, finalPath);
  // With a tool that declares it, a compressed component archive is decoded
  // where it lies in the stream and extracted from the decoder's output: it
  // is never copied out. Any other tool gets the files of "d IN OUT" below.
  if (pass.lzma && pass.lzmaCall == LzmaCall::kStream && !packed && endsWith(outPath, ".p2.l2"))
    return streamComponentArchive(pass.lzma, pass.unpack200, pass.destination, stream, outPath, path, length,
                                  pass.key, pass.verdict);
  Step copied = copyContent(stream, outPath, path, length);
  if (copied.result != RecordResult::kNext) return copied;
  if (!ok(chmodR755(outPath))) return RecordResult::kFailed;

  if (packed && pass.deferred) {
    pass.deferred->emplace_back(finalPath);
    return RecordResult::kNext;
  }
  if (packed) {
    RecordResult unpacked = runUnpack200(pass.unpack200, outPath, finalPath);
    if (unpacked != RecordResult::kNext) return unpacked;
    memcpy(outPath, finalPath, strlen(finalPath) + 1);
  }
  if (!pass.lzma) return RecordResult::kNext;
  return convertByName(pass.lzma, pass.unpack200, pass.destination, outPath, path, pass.key, pass.verdict);
}

Step processRecord(const Pass& pass, FILE* stream) {
  format::RecordHeader record;
  Step named = readName(stream, &record);
  if (named.result != RecordResult::kNext) return named;
  const char* path = record.path.get();
  const bool packed = record.kind == format::RecordKind::kPack200;
  char outPath[kPathSize];
  char finalPath[kPathSize];
  Step placed = placeRecord(pass.destination, path, packed, outPath, finalPath);
  if (placed.result != RecordResult::kNext) return placed;
  if (record.kind == format::RecordKind::kFolder) return makeFolderRecord(outPath, path);
  Step measured = readLength(stream, &record, pass.slots);
  if (measured.result != RecordResult::kNext) return measured;
  return writeContent(pass, stream, path, record.length, packed, outPath, finalPath);
}

// The second half of a pack200 record in whole-archive mode, once the
// archive has been accepted: each ".p2" file left by the first pass is
// unpacked to its final path.
RecordResult unpackDeferred(const char* unpack200, const std::vector<std::string>& deferred) {
  if (deferred.empty()) return RecordResult::kNext;
  logMessage("[ExtractArchive] Unpacking %zu pack200 records\n", deferred.size());
  char outPath[kPathSize];
  for (const std::string& finalPath : deferred) {
    // The first pass refused names too long for the suffix.
    snprintf(outPath, sizeof outPath, "%s.p2", finalPath.c_str());
    RecordResult unpacked = runUnpack200(unpack200, outPath, finalPath.c_str());
    if (unpacked != RecordResult::kNext) return unpacked;
  }
  return RecordResult::kNext;
}

// Record mode serves the wrapper tail: nothing after a broken record can be
// trusted, and the driver has no way back, so the run must end.
Status finishRecordCall(const Step& step, bool* more) {
  *more = step.result == RecordResult::kNext;
  if (step.result == RecordResult::kFailed) {
    logRefusal(step);
    logMessage("[ExtractArchiveFile] Stopping: the archive stream cannot be extracted safely.\n");
  }
  return statusOf(step.result);
}

ArchiveVerdict reject(const char* archivePath, const char* destination, bool signatureFailed) {
  logMessage("%s", kSeparator);
  if (signatureFailed)
    logMessage("[ExtractArchive] ERROR - unable to verify signature of hash of archive.\n");
  else
    logMessage("[ExtractArchive] ERROR - archive %s is damaged or unsafe and was not extracted.\n", archivePath);
  logMessage("[ExtractArchive] Tessaron will disregard this update.\n");
  emptyFolder(destination);
  logMessage("%s", kSeparator);
  remove(archivePath);
  return ArchiveVerdict::kRejected;
}

FILE* openArchive(const char* archivePath) {
  FILE* in = fopen(archivePath, "rbe");
  if (!in) logMessage("[ExtractArchive] Failed to extract archive - couldn't open file %s\n", archivePath);
  return in;
}

// Hashes bytes 0 to signedLength - 1 through a small buffer; false when the
// file ends first.
bool hashSignedRange(FILE* in, long signedLength, unsigned char* buffer, UniqueMem<unsigned char>* digest) {
  logMessage("[ExtractArchive] Starting hash...\n");
  HashState state;
  if (!initHash(&state)) {
    logError("[ExtractArchive] ERROR - the hash could not be started\n");
    return false;
  }
  bool ok = true;
  logMessage("[ExtractArchive] Seeking to start of data...\n");
  fflush(in);
  if (fseek(in, 0, SEEK_SET) != 0) {
    logMessage("[ExtractArchive] fseek() Error?!\n");
    ok = false;
  } else {
    logMessage("[ExtractArhive] At start of file.\n");
  }
  long remaining = signedLength;
  while (ok && remaining > 0) {
    size_t want = static_cast<size_t>(remaining < kHashChunk ? remaining : kHashChunk);
    size_t got = fread(buffer, 1, want, in);
    if (got == 0) {
      logError("[ExtractArchive] ERROR - the archive ends %ld bytes before its signed length %ld\n", remaining,
               signedLength);
      return false;
    }
    ok = updateHash(&state, buffer, static_cast<int>(got));
    remaining -= static_cast<long>(got);
  }
  logMessage("[ExtractArchive] Completed hash\n");
  digest->reset(doFinal(&state));
  if (!digest->get()) return false;
  char hex[65];
  bytesToHex(hex, digest->get(), 32);
  logMessage("[ExtractArchive] Produced hash: %s\n", hex);
  return ok;
}

// The block must sit exactly where the signed length ends: otherwise records
// outside the signed range could have been extracted.
bool blockWhereSigned(long blockOffset, long signedLength) {
  if (blockOffset == signedLength) return true;
  logMessage("[ExtractArchive] Archive INVALID.  Signature block found at %ld, signed length is %ld\n", blockOffset,
             signedLength);
  return false;
}

// The signature's bytes from its hexadecimal text, or null when no memory.
UniqueMem<unsigned char> decodeSignature(const char* text, int* length) {
  int capacity = static_cast<int>(strlen(text) / 2 + 2);
  UniqueMem<unsigned char> signature(static_cast<unsigned char*>(malloc(static_cast<size_t>(capacity))));
  if (!signature) return signature;
  *length = hexToBytes(signature.get(), capacity, text);
  logMessage("[ExtractArchive] Produced a signature of length %d\n", *length);
  return signature;
}

// The second pass: reads the block again where its signed length says it
// is, and checks the signature over every byte before it. The block must sit
// exactly there: otherwise records outside the signed range could have been
// extracted. *verified stays false unless the signature holds; a failure
// status only when the archive cannot be opened again.
Status verifySignedArchive(const char* archivePath, long signedLength, long blockOffset, const char* firstSignature,
                           const KeyRing& ring, bool* verified) {
  *verified = false;
  logMessage("[ExtractArchive] Pre-Alloc\n");
  UniqueMem<unsigned char> buffer(static_cast<unsigned char*>(malloc(kHashChunk)));
  logMessage("[ExtractArchive] Post-Alloc\n");
  UniqueFile in(openArchive(archivePath));
  if (!in) return Status::kFailed;
  if (!buffer) return Status::kOk;

  bool placed = signedLength >= 0 && fseek(in.get(), signedLength, SEEK_SET) == 0;
  format::SignatureCheck check;
  format::readSignatureCheck(in.get(), &check);
  long length = check.signedLength;
  UniqueMem<char> text(std::move(check.signature));
  if (strcmp(check.name.get(), format::kSignatureBlockName) != 0) {
    logMessage(
        "[ExtractArchive] Archive INVALID.  Archive signature did not match place in file (asb name mismatch)\n");
    placed = false;
  }
  if (length != signedLength) {
    logMessage("[ExtractArchive] Archive INVALID.  Archive signature did not match place in file (len mismatch)\n");
    placed = false;
  }
  if (strcmp(text.get(), firstSignature ? firstSignature : "") != 0) {
    logMessage("[ExtractArchive] Archive INVALID.  Archive signature did not match place in file (sig mismatch)\n");
    placed = false;
  }
  if (!blockWhereSigned(blockOffset, signedLength)) placed = false;

  int signatureLength = 0;
  UniqueMem<unsigned char> signature = decodeSignature(text.get(), &signatureLength);
  if (!signature) return Status::kOk;

  UniqueMem<unsigned char> digest;
  bool hashed = placed && hashSignedRange(in.get(), signedLength, buffer.get(), &digest);
  in.reset();
  *verified = hashed && findSigningKey(signature.get(), signatureLength, digest.get(), ring) >= 0;
  return Status::kOk;
}

// The second pass's checks for an archive that was hashed while it was read:
// the block sat where its signed length says (the bytes were read once, so
// the block read again would be the same one), and the signature holds over
// the digest of every byte before it.
// Nothing is allocated, sought or hashed here: the digest was made while the
// archive was read, and its lines were logged then.
void verifyStreamedArchive(const unsigned char* digest, long signedLength, long blockOffset,
                           const char* firstSignature, const KeyRing& ring, bool* verified) {
  *verified = false;
  const char* text = firstSignature ? firstSignature : "";
  bool placed = signedLength >= 0;
  // The second reading keeps no longer a text than this.
  if (strlen(text) >= static_cast<size_t>(format::kSecondSignatureSize - 1)) {
    logMessage("[ExtractArchive] Archive INVALID.  Archive signature did not match place in file (sig mismatch)\n");
    placed = false;
  }
  if (!blockWhereSigned(blockOffset, signedLength)) placed = false;
  int signatureLength = 0;
  UniqueMem<unsigned char> signature = decodeSignature(text, &signatureLength);
  if (!signature) return;
  if (!placed) return;
  if (!digest) {
    logError("[ExtractArchive] ERROR - the archive's hash could not be made\n");
    return;
  }
  *verified = findSigningKey(signature.get(), signatureLength, digest, ring) >= 0;
}

// The one rule behind isAcceptable, without its log line.
bool mayInstall(ArchiveVerdict verdict, bool haveKey) {
  if (verdict == ArchiveVerdict::kRejected) return false;
  return !haveKey || verdict == ArchiveVerdict::kVerified;
}

// Judges an archive whose first pass has ended with result: by its signature
// when it has one and a key is given. The verdict alone; nothing is removed.
// streamed: the archive was hashed while it was read, into digest (which may
// be null when that failed), and cannot be read again.
Status judgeArchive(RecordResult result, const char* archivePath, long signedLength, long blockOffset,
                    const char* firstSignature, const KeyRing& ring, ArchiveVerdict* verdict, bool streamed = false,
                    const unsigned char* digest = nullptr) {
  *verdict = ArchiveVerdict::kRejected;
  if (result == RecordResult::kFailed) return Status::kOk;
  if (result == RecordResult::kEnd) {
    *verdict = ArchiveVerdict::kUnsigned;
    return Status::kOk;
  }
  if (ring.count == 0) {
    logMessage("[ExtractArchive] WARNING - no public key: the archive's signature was not checked.\n");
    *verdict = ArchiveVerdict::kUnsigned;
    return Status::kOk;
  }
  bool verified = false;
  if (streamed) {
    verifyStreamedArchive(digest, signedLength, blockOffset, firstSignature, ring, &verified);
  } else {
    Status status = verifySignedArchive(archivePath, signedLength, blockOffset, firstSignature, ring, &verified);
    if (!ok(status)) return status;
  }
  if (verified) {
    logMessage("[ExtractArchive] Archive signature verified.\n");
    *verdict = ArchiveVerdict::kVerified;
  }
  return Status::kOk;
}


// What the first pass over a whole archive found.
struct FirstPass {
  RecordResult result = RecordResult::kFailed;
  long signedLength = -1;
  long blockOffset = -1;
  UniqueMem<char> signature;
  std::vector<std::string> deferred;
};

// Writes plain records and leaves pack200 records packed. With hashed, each
// record's start is marked, so the signed range's digest is known whichever
// record turns out to be the signature block.
void readArchiveRecords(const char* unpack200, FILE* in, const char* destination, Rsa_key* key,
                        HashedStream* hashed, FirstPass* first) {
  char* signature = nullptr;
  Pass pass{nullptr, LzmaCall::kFiles, unpack200, destination, key,
            {&first->signedLength, &signature, &first->blockOffset}, nullptr, &first->deferred};
  Step step = RecordResult::kNext;
  do {
    if (hashed) hashed->markRecordStart(ftell(in));
    step = processRecord(pass, in);
  } while (step.result == RecordResult::kNext);
  // A refused record rejects the archive: why comes before the rejection.
  logRefusal(step);
  first->result = step.result;
  first->signature.reset(signature);
}

// After the verdict: a rejected archive, or an unsigned one where a key is
// given, leaves nothing behind; an accepted one has its pack200 records
// unpacked (by the unpack200 it carries itself, for a runtime).
Status settleArchive(const char* unpack200, const char* archivePath, const char* destination, bool haveKey,
                     const FirstPass& first, ArchiveVerdict judged, ArchiveVerdict* verdict) {
  if (judged == ArchiveVerdict::kRejected) {
    *verdict = reject(archivePath, destination, first.result != RecordResult::kFailed);
    return Status::kOk;
  }
  if (!mayInstall(judged, haveKey)) {
    // Unsigned while a key is given: the caller refuses it, and nothing it
    // carries may stay behind or run.
    logError("[ExtractArchive] ERROR - archive %s carries no signature; nothing of it is kept\n", archivePath);
    emptyFolder(destination);
    remove(archivePath);
    *verdict = judged;
    return Status::kOk;
  }
  RecordResult result = unpackDeferred(unpack200, first.deferred);
  if (isFatal(result)) return statusOf(result);
  remove(archivePath);
  *verdict = judged;
  return Status::kOk;
}

// The LZMA tool started on a record of stream: it reads the record in place
// (its standard input is the stream's own file, placed at the record) and
// writes the decoded archive into a pipe, whose reading end *pipeEnd gets.
ProcessResult startDecoder(const char* lzma, FILE* stream, long start, long length, int* pipeEnd) {
  ProcessResult decoder;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return decoder;
  UniqueFd writeEnd(fds[1]);
  *pipeEnd = fds[0];
  if (lseek(fileno(stream), start, SEEK_SET) != start) return decoder;
  char lengthText[32];
  snprintf(lengthText, sizeof lengthText, "%ld", length);
  const char* argv[] = {lzma, "s", lengthText, nullptr};
  ProcessOptions options;
  options.wait = false;
  options.inputFd = fileno(stream);
  options.outputFd = writeEnd.get();
  decoder = runProcess(argv, options);
  if (!decoder.started) logMessage("Launch Error %d.\n", decoder.startError);
  return decoder;
}

// The digest of a streamed archive's signed range, made once its signature
// block has been read; null (and nothing logged) when there is none.
UniqueMem<unsigned char> finishStreamedHash(HashedStream* hashed, const FirstPass& first) {
  if (first.result != RecordResult::kSignature) return UniqueMem<unsigned char>();
  UniqueMem<unsigned char> digest(hashed->digestBefore(first.blockOffset));
  if (!digest) return digest;
  logMessage("[ExtractArchive] Completed hash\n");
  char hex[65];
  bytesToHex(hex, digest.get(), 32);
  logMessage("[ExtractArchive] Produced hash: %s\n", hex);
  return digest;
}

// A ".p2.l2" record in record mode: decoded by the LZMA tool while the
// decoded archive is extracted and hashed, in one pass and on two cores, the
// way extractArchive would extract the decoded file. The stream is left
// after the record. Neither the record nor the decoded archive is ever a
// file, so the log tells of no file written, sought or read again, and the
// decoding is finished only once the tool has exited.
Step streamComponentArchive(const char* lzma, const char* unpack200, const char* destination, FILE* stream,
                            const char* outPath, const char* recordPath, long length, Rsa_key* key,
                            ArchiveVerdict* verdict) {
  logMessage("\t[ExtractArchiveFile] Requires un-LZMA\n");
  char archivePath[kPathSize];
  withoutLzmaSuffix(outPath, archivePath);
  if (isLink(archivePath)) return refusedLink(recordPath, archivePath);
  long start = ftell(stream);
  if (start < 0 || length > LONG_MAX - start) return failTruncated("a component archive");
  logMessage("\t[ExtractArchiveFile] Created outpath %s and spawning\n", archivePath);
  int pipeEnd = -1;
  ProcessResult decoder = startDecoder(lzma, stream, start, length, &pipeEnd);
  HashedStream hashed;
  bool opened = hashed.open(pipeEnd);

  ArchiveVerdict result = ArchiveVerdict::kRejected;
  FirstPass first;
  if (decoder.started && opened) {
    logMessage("\t[ExtractArchiveFile] Starting un-p2Archiving\n");
    logMessage("[ExtractArchive] Extracting archive %s into %s\n", archivePath, destination);
    logMessage("[ExtractArchive] Starting hash...\n");
    readArchiveRecords(unpack200, hashed.file(), destination, key, &hashed, &first);
  }
  UniqueMem<unsigned char> digest = finishStreamedHash(&hashed, first);
  hashed.drain();
  waitForProcess(&decoder);
  if (decoder.started) logMessage("\t[ExtractArchiveFile] Finished decompressing\n");
  bool positioned = fseek(stream, start + length, SEEK_SET) == 0;
  if (!decoder.started || !opened || (decoder.status != 0 && hashed.bytesRead() == 0)) {
    // No decoder or no decoded byte, no archive: there is nothing to install.
    logError("[ExtractArchiveFile] ERROR - %s was not produced, nothing to unpack\n", archivePath);
    if (verdict) *verdict = ArchiveVerdict::kRejected;
    return positioned ? RecordResult::kNext : RecordResult::kFailed;
  }
  if (isFatal(first.result)) return first.result;
  logMessage("[ExtractArchive] Done extracting archive.\n");
  if (decoder.status != 0) {
    // A record that does not decode cleanly is damaged, whatever was read from it.
    logError("[ExtractArchive] ERROR - the LZMA tool could not decode %s (status %d)\n", recordPath,
             decoder.status);
    first.result = RecordResult::kFailed;
  }
  ArchiveVerdict judged = ArchiveVerdict::kRejected;
  Status status = judgeArchive(first.result, archivePath, first.signedLength, first.blockOffset,
                               first.signature.get(), ringOf(&key), &judged, true, digest.get());
  if (ok(status)) status = settleArchive(unpack200, archivePath, destination, key != nullptr, first, judged, &result);
  if (status == Status::kNoUnpackOutput) return RecordResult::kNoUnpack;
  if (!ok(status)) return RecordResult::kUnwritable;
  if (verdict) *verdict = result;
  logMessage("\t[ExtractArchiveFile] Finished un-archiving\n");
  return positioned ? RecordResult::kNext : RecordResult::kFailed;
}

// Whether the file at path holds text anywhere in its first kMaxScanned
// bytes. An LZMA tool is small; a file far larger is no tool of ours.
bool carriesText(const char* path, const char* text) {
  constexpr size_t kChunk = 64 * 1024;
  constexpr long long kMaxScanned = 64LL * 1024 * 1024;
  const size_t length = strlen(text);
  UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  // Each chunk is read behind the last length - 1 bytes of the one before,
  // so the text is found where it straddles two reads.
  std::vector<char> buffer(kChunk + length);
  size_t kept = 0;
  for (long long scanned = 0; scanned < kMaxScanned;) {
    ssize_t got = read(fd.get(), buffer.data() + kept, kChunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    scanned += got;
    size_t filled = kept + static_cast<size_t>(got);
    if (memmem(buffer.data(), filled, text, length)) return true;
    kept = filled < length - 1 ? filled : length - 1;
    memmove(buffer.data(), buffer.data() + filled - kept, kept);
  }
  return false;
}

}  // namespace

// Two steps, so that nothing the archive carries runs before it is judged:
// the first pass writes plain records and leaves pack200 records packed, the
// signature is checked, and only an archive that may be installed gets its
// pack200 records unpacked (by the unpack200 it carries itself, for a runtime).
namespace {

// What a whole archive's extraction that cannot go on tells its caller.
Result extractionFailure(Status status, const char* destination) {
  if (status == Status::kNoUnpackOutput)
    return Result::failed(std::string("unpack200 produced nothing in ") + destination, status);
  return Result::failed(std::string("cannot create a file of the archive in ") + destination, status);
}

}  // namespace

Result extractArchive(const char* unpack200, const char* archivePath, const char* destination, Rsa_key* key,
                      ArchiveVerdict* verdict) {
  return extractArchive(unpack200, archivePath, destination, ringOf(&key), verdict);
}

Result extractArchive(const char* unpack200, const char* archivePath, const char* destination, const KeyRing& ring,
                      ArchiveVerdict* verdict) {
  // Nested archives of pack200 records are checked against the installer's key alone.
  Rsa_key* key = ring.count > 0 ? ring.keys[0] : nullptr;
  *verdict = ArchiveVerdict::kRejected;
  logMessage("[ExtractArchive] Extracting archive %s into %s\n", archivePath, destination);
  UniqueFile in(openArchive(archivePath));
  if (!in) return Result::failed(std::string("cannot open the archive ") + archivePath);
  FirstPass first;
  readArchiveRecords(unpack200, in.get(), destination, key, nullptr, &first);
  if (isFatal(first.result)) return extractionFailure(statusOf(first.result), destination);
  logMessage("[ExtractArchive] Done extracting archive.\n");
  in.reset();

  ArchiveVerdict judged = ArchiveVerdict::kRejected;
  Status status = judgeArchive(first.result, archivePath, first.signedLength, first.blockOffset,
                               first.signature.get(), ring, &judged);
  if (!ok(status)) return Result::failed(std::string("cannot read the archive ") + archivePath + " again");
  status = settleArchive(unpack200, archivePath, destination, key != nullptr, first, judged, verdict);
  if (!ok(status)) return extractionFailure(status, destination);
  return Result();
}

Status extractArchiveFileCheckSignature(const char* lzma, const char* unpack200, const char* destination, FILE* stream,
                                        long* signedLength, char** signature, Rsa_key* key, bool* more,
                                        ArchiveVerdict* verdict, LzmaCall lzmaCall) {
  *more = false;
  if (verdict) *verdict = ArchiveVerdict::kNone;
  if (*signedLength != -1) return Status::kOk;
  Pass pass{lzma, lzmaCall, unpack200, destination, key, {signedLength, signature, nullptr}, verdict, nullptr};
  return finishRecordCall(processRecord(pass, stream), more);
}

Status extractArchiveFileIgnoreSignature(const char* lzma, const char* unpack200, const char* destination, FILE* stream,
                                         Rsa_key* key, ArchiveVerdict* verdict, LzmaCall lzmaCall) {
  long signedLength = -1;
  bool more = false;
  if (verdict) *verdict = ArchiveVerdict::kNone;
  Pass pass{lzma, lzmaCall, unpack200, destination, key, {&signedLength, nullptr, nullptr}, verdict, nullptr};
  return finishRecordCall(processRecord(pass, stream), &more);
}

LzmaCall lzmaCallOf(const char* lzmaPath) {
  const bool streams = carriesText(lzmaPath, format::kLzmaStreamCapability);
  if (streams)
    logMessage("[Extractor] LZMA tool %s declares s LENGTH: component archives are decoded as they are extracted\n",
               lzmaPath);
  else
    logMessage("[Extractor] LZMA tool %s is called as d IN OUT\n", lzmaPath);
  return streams ? LzmaCall::kStream : LzmaCall::kFiles;
}

bool isAcceptable(ArchiveVerdict verdict, bool haveKey) {
  if (mayInstall(verdict, haveKey)) return true;
  if (verdict != ArchiveVerdict::kRejected)
    logError("[Extractor] ERROR - an archive without a signature cannot be trusted when the installer carries a key\n");
  return false;
}

}  // namespace archive

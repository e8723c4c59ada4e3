#include "readback.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tomcrypt.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "archive/extract.h"
#include "archive_writer.h"
#include "crypto/verify.h"
#include "format/fields.h"
#include "format/header.h"
#include "format/markers.h"
#include "format/params.h"
#include "format/records.h"
#include "inputs.h"
#include "keys.h"
#include "temp_folder.h"
#include "util/files.h"
#include "util/holders.h"
#include "util/text.h"

using namespace util;
using namespace crypto;

namespace pack {

namespace {

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

long sizeOf(FILE* in) {
  struct stat st;
  return fstat(fileno(in), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Copies length bytes of the stream to a new file (never through a link or
// over an existing file).
bool copyOut(FILE* in, long length, const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  UniqueFile out(fd ? fdopen(fd.get(), "wb") : nullptr);
  if (!out) return false;
  fd.release();
  char buf[1 << 16];
  while (length > 0) {
    size_t want = static_cast<size_t>(std::min<long>(length, sizeof buf));
    size_t n = fread(buf, 1, want, in);
    if (n != want || fwrite(buf, 1, n, out.get()) != n) return false;
    length -= static_cast<long>(n);
  }
  return out.close() == 0;
}

std::string recordProblem(format::RecordRead result, const format::RecordHeader& record) {
  const char* path = record.path ? record.path.get() : "";
  switch (result) {
    case format::RecordRead::kTruncatedHeader:
      return std::string("the file ends inside the header of the record at ") + std::to_string(record.start);
    case format::RecordRead::kTruncatedSignature:
      return "the file ends inside the signature block";
    case format::RecordRead::kNegativeLength:
      return std::string("the record ") + path + " declares a negative length " + std::to_string(record.length);
    case format::RecordRead::kOk:
      break;
  }
  return "";
}

bool verifySignature(FILE* in, const format::RecordHeader& block, Rsa_key* key) {
  const std::string hex = block.signature.get();
  std::vector<unsigned char> sig(hex.size() / 2 + 2);
  int n = hexToBytes(sig.data(), static_cast<int>(sig.size()), hex.c_str());
  HashState state;
  if (!initHash(&state) || fseek(in, 0, SEEK_SET) != 0) return false;
  std::vector<unsigned char> buf(50000);
  long left = block.signedLength;
  while (left > 0) {
    size_t got = fread(buf.data(), 1, static_cast<size_t>(std::min<long>(left, 50000)), in);
    if (got == 0 || !updateHash(&state, buf.data(), static_cast<int>(got))) return false;
    left -= static_cast<long>(got);
  }
  UniqueMem<unsigned char> digest(doFinal(&state));
  return digest && crypto::verifySignature(sig.data(), n, digest.get(), key);
}

// Checks the signature block of an uncompressed component archive.
std::string checkArchive(const std::string& path, Rsa_key* key, long* records) {
  UniqueFile in(fopen(path.c_str(), "rb"));
  if (!in) return "cannot open";
  long size = sizeOf(in.get());
  *records = 0;
  for (;;) {
    format::RecordHeader record;
    format::RecordRead result = format::readRecordHeader(in.get(), &record);
    if (result != format::RecordRead::kOk) return "INVALID (" + recordProblem(result, record) + ")";
    switch (record.kind) {
      case format::RecordKind::kEnd:
        return "unsigned (no signature block)";
      case format::RecordKind::kSignature:
        if (record.signedLength != record.start) return "INVALID (signature block not where it says)";
        if (!key) return "signed, but the header carries no key";
        return verifySignature(in.get(), record, key) ? "verified" : "INVALID signature";
      case format::RecordKind::kFolder:
        ++*records;
        break;
      case format::RecordKind::kUnknown:
        return "INVALID (record " + std::string(record.path.get()) + " is of no known type)";
      default:
        ++*records;
        if (record.length > size - ftell(in.get()) || fseek(in.get(), record.length, SEEK_CUR) != 0)
          return "INVALID (truncated)";
    }
  }
}

struct KeyRelease {
  void operator()(Rsa_key* key) const { releasePublicKey(key); }
};
using KeyHolder = std::unique_ptr<Rsa_key, KeyRelease>;

KeyHolder keyOf(const char* hex) {
  if (!*hex) return nullptr;
  std::vector<unsigned char> der(strlen(hex) / 2 + 2);
  int n = hexToBytes(der.data(), static_cast<int>(der.size()), hex);
  return KeyHolder(loadDEREncodedPublicKey(der.data(), n));
}

void printHeader(FILE* out, const format::TailHeader& header) {
  for (const format::HeaderField& f : format::kHeaderFields) {
    const char* value = header.*f.read;
    if (f.read == &format::TailHeader::publicKeyHex)
      fprintf(out, "%-22s %s\n", f.label,
              *value ? ("RSA, " + std::to_string(strlen(value) / 2) + " bytes of DER").c_str() : "(none)");
    else
      fprintf(out, "%-22s %s\n", f.label, value);
  }
}

bool printParams(FILE* in, FILE* out, std::string* error) {
  format::ParamsReader reader = format::startParams(in);
  if (!format::countFits(reader)) {
    *error = "the Params Count " + std::to_string(reader.count) + " is more than the Params section can hold";
    return false;
  }
  fprintf(out, "Parameters (%ld):\n", reader.count);
  char* nameText = nullptr;
  char* valueText = nullptr;
  while (format::readParam(&reader, &nameText, &valueText)) {
    UniqueMem<char> name(nameText);
    UniqueMem<char> value(valueText);
    std::string shown = value.get();
    if (shown.size() > 100) shown = shown.substr(0, 97) + "...";
    fprintf(out, "  %s=%s\n", name.get(), shown.c_str());
  }
  return true;
}


// The installer's two readers (records and Params), its tail layout and header.
struct Opened {
  UniqueFile in;
  UniqueFile params;
  long tailAt = -1;
  long paramsAt = -1;
  long end = 0;        // where the closing Params marker ends
  long fileSize = 0;
  std::string keyHex;
};

bool openInstaller(const std::string& path, Opened* o, FILE* out, std::string* error) {
  o->in.reset(fopen(path.c_str(), "rb"));
  o->params.reset(fopen(path.c_str(), "rb"));
  if (!o->in || !o->params) {
    *error = "cannot open " + path + ": " + strerror(errno);
    return false;
  }
  o->fileSize = sizeOf(o->in.get());
  UniqueMem<unsigned char> tail(format::allocAndInitMarker());
  o->tailAt = format::locateTailMarker(o->in.get(), tail.get());
  if (o->tailAt < 0) {
    *error = path + " has no installer tail (no tail marker): not an installer, or cut before its tail";
    return false;
  }
  unsigned char params[format::kParamsMarkerSize];
  format::initParamsMarker(params);
  o->paramsAt = format::locateParamsMarker(o->params.get(), params);
  if (o->paramsAt < 0 || o->paramsAt < o->tailAt) {
    *error = path + " has no Params section: the file is cut short";
    return false;
  }
  o->end = o->paramsAt + format::kParamsRegionSize + format::kParamsMarkerSize;
  if (o->end > o->fileSize) {
    *error = path + " ends inside its Params section: the file is cut short";
    return false;
  }
  format::TailHeader header{};
  int cut = format::readTailHeader(o->in.get(), &header, false);
  if (out) {
    fprintf(out, "Launcher stub: %ld bytes\n", o->tailAt - format::kTailMarkerSize);
    printHeader(out, header);
  }
  o->keyHex = header.publicKeyHex ? header.publicKeyHex : "";
  format::releaseTailHeader(&header);
  if (cut >= 0) {
    const format::HeaderField& f = format::kHeaderFields[cut];
    *error = std::string("the header field \"") + f.label + "\" is longer than the installer reads (" +
             std::to_string(format::longestField(f.size)) + " characters); the fields after it are misaligned";
    return false;
  }
  return true;
}

// "SHA256:" and the hex digest of the key's DER bytes.
std::string fingerprint(const std::string& keyHex) {
  std::vector<unsigned char> der(keyHex.size() / 2 + 2);
  int n = hexToBytes(der.data(), static_cast<int>(der.size()), keyHex.c_str());
  if (n <= 0) return "(not hexadecimal)";
  hash_state state;
  unsigned char digest[32];
  sha256_init(&state);
  sha256_process(&state, der.data(), static_cast<unsigned long>(n));
  sha256_done(&state, digest);
  char hex[2 * sizeof digest + 1];
  bytesToHex(hex, digest, static_cast<int>(sizeof digest));
  return std::string("SHA256:") + hex;
}

// The records between the header and the Params marker, each handed to visit
// with the stream at its content (visit must leave it at the content's end).
using Visit = std::function<bool(const format::RecordHeader&, const std::string& name, long length)>;
bool forEachRecord(FILE* in, long recordsEnd, const Visit& visit, std::string* error) {
  while (ftell(in) < recordsEnd) {
    format::RecordHeader record;
    format::RecordRead result = format::readRecordHeader(in, &record);
    if (result != format::RecordRead::kOk) {
      *error = recordProblem(result, record);
      return false;
    }
    if (record.kind == format::RecordKind::kEnd) {
      *error = "the records end at " + std::to_string(record.start) + ", before the Params section";
      return false;
    }
    std::string name = record.path.get();
    if (record.kind == format::RecordKind::kUnknown) {
      *error = "record " + name + " is of no known type";
      return false;
    }
    long length = record.kind == format::RecordKind::kFolder ? 0 : record.length;
    if (record.kind == format::RecordKind::kSignature || length > recordsEnd - ftell(in)) {
      *error = "record " + name + " is cut short";
      return false;
    }
    long contentEnd = ftell(in) + length;
    if (!visit(record, name, length)) return false;
    if (fseek(in, contentEnd, SEEK_SET) != 0) {
      *error = "record " + name + " is cut short";
      return false;
    }
  }
  return true;
}

// Copies the archive record at the stream's position into scratch and
// decompresses it there, as *plain; false (nothing left) when either fails.
bool unpackRecord(FILE* in, long length, const TempFolder& scratch, std::string* plain) {
  std::string packed = scratch.path() + "/archive.l2";
  *plain = scratch.path() + "/archive.p2";
  std::string why;
  bool unpacked = copyOut(in, length, packed) && decompressLzma(packed, *plain, &why);
  unlink(packed.c_str());
  if (!unpacked) unlink(plain->c_str());
  return unpacked;
}

// Decompresses the archive record at the stream's position and judges its signature.
std::string judge(FILE* in, long length, const TempFolder& scratch, Rsa_key* key, long* entries) {
  std::string plain;
  std::string verdict = "INVALID (cannot be decompressed)";
  *entries = 0;
  if (unpackRecord(in, length, scratch, &plain)) verdict = checkArchive(plain, key, entries);
  unlink(plain.c_str());
  return verdict;
}

bool good(const std::string& verdict, bool haveKey) {
  return verdict == "verified" || (!haveKey && verdict.rfind("unsigned", 0) == 0);
}

// The expected key's text: the hex a keygen printed (in a file), or derived from a private key file.
bool expectedKeyHex(const std::string& path, std::string* hex, std::string* error) {
  if (!checkReadableFile("the expected key (--key)", path, error)) return false;
  std::string text;
  readSmallFile(path, 65536, &text);
  std::string trimmed;
  for (char c : text)
    if (!isspace(static_cast<unsigned char>(c))) trimmed += c;
  if (!trimmed.empty() && trimmed.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
    for (char& c : trimmed) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    *hex = trimmed;
    return true;
  }
  if (!publicKeyHexOf(path, hex, error)) {
    *error = "the expected key (--key) " + path + " is neither public key text nor a private key file";
    return false;
  }
  return true;
}

// Silences the extractor's log (standard output) while it runs: the command prints its own lines.
class QuietStdout {
 public:
  QuietStdout() {
    fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      close(null);
    }
  }
  ~QuietStdout() {
    fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
    }
  }

 private:
  int saved_ = -1;
};

bool endsWithArchive(const std::string& name) { return endsWith(name, "-archive.p2.l2"); }

}  // namespace

bool inspectInstaller(const std::string& path, bool verify, FILE* out, std::string* error) {
  Opened o;
  if (!openInstaller(path, &o, out, error)) return false;
  fprintf(out, "%-22s %s\n", "Key fingerprint", o.keyHex.empty() ? "(none)" : fingerprint(o.keyHex).c_str());
  KeyHolder keyHolder = keyOf(o.keyHex.c_str());
  Rsa_key* key = keyHolder.get();
  TempFolder scratch("", "tessaron-inspect");
  if (verify && scratch.path().empty()) {
    *error = "cannot create a scratch folder";
    return false;
  }
  bool allGood = true;
  fprintf(out, "Records:\n");
  auto visit = [&](const format::RecordHeader& record, const std::string& name, long length) {
    const char* kind = record.kind == format::RecordKind::kFolder    ? "folder"
                       : record.kind == format::RecordKind::kPack200 ? "pack200"
                       : endsWithArchive(name)                       ? "archive"
                                                                     : "file";
    fprintf(out, "  %-50s %-7s %12ld bytes", name.c_str(), kind, length);
    if (verify && endsWithArchive(name)) {
      long entries = 0;
      std::string verdict = judge(o.in.get(), length, scratch, key, &entries);
      fprintf(out, "  %ld entries, %s", entries, verdict.c_str());
      if (!good(verdict, false) && allGood) {
        allGood = false;
        *error = "the component archive " + name + " failed its check: " + verdict;
      }
    }
    fprintf(out, "\n");
    return true;
  };
  if (!forEachRecord(o.in.get(), o.paramsAt - format::kParamsMarkerSize, visit, error)) return false;
  if (!printParams(o.params.get(), out, error)) return false;
  if (o.fileSize > o.end) fprintf(out, "After the end: %ld bytes that are not part of the installer\n", o.fileSize - o.end);
  return allGood;
}

bool verifyInstaller(const std::string& path, const std::string& expectedKey, FILE* out, std::string* error) {
  std::string expected;
  if (!expectedKey.empty() && !expectedKeyHex(expectedKey, &expected, error)) return false;
  Opened o;
  if (!openInstaller(path, &o, nullptr, error)) return false;
  std::vector<std::string> failures;
  if (!expected.empty() && o.keyHex != expected)
    failures.push_back(o.keyHex.empty() ? "the installer carries no key" : "the installer's key is not the expected one");
  fprintf(out, "Key: %s\n", o.keyHex.empty() ? "(none)" : fingerprint(o.keyHex).c_str());
  KeyHolder keyHolder = keyOf(o.keyHex.c_str());
  Rsa_key* key = keyHolder.get();
  TempFolder scratch("", "tessaron-inspect");
  if (scratch.path().empty()) {
    *error = "cannot create a scratch folder";
    return false;
  }
  int archives = 0;
  auto visit = [&](const format::RecordHeader&, const std::string& name, long length) {
    if (!endsWithArchive(name)) return true;
    ++archives;
    long entries = 0;
    std::string verdict = judge(o.in.get(), length, scratch, key, &entries);
    // With a key the launcher refuses an unsigned archive, so it fails here too.
    bool ok = good(verdict, !o.keyHex.empty());
    fprintf(out, "%-50s %s\n", name.c_str(), ok ? verdict.c_str() : ("FAILED: " + verdict).c_str());
    if (!ok) failures.push_back(name + ": " + verdict);
    return true;
  };
  if (!forEachRecord(o.in.get(), o.paramsAt - format::kParamsMarkerSize, visit, error)) return false;
  if (o.fileSize > o.end)
    failures.push_back(std::to_string(o.fileSize - o.end) + " bytes follow the end of the installer");
  if (archives == 0) fprintf(out, "(no component archives)\n");
  if (!failures.empty()) {
    *error = failures.front() + (failures.size() > 1 ? " (and " + std::to_string(failures.size() - 1) + " more)" : "");
    return false;
  }
  return true;
}

bool extractInstaller(const std::string& path, const std::string& folder, FILE* out, std::string* error) {
  Opened o;
  if (!openInstaller(path, &o, nullptr, error)) return false;
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = "cannot create the folder " + folder + ": " + strerror(errno);
    return false;
  }
  // "." and ".." are always listed: none means the folder cannot be read.
  long entries = util::countFolderEntries(folder.c_str());
  if (entries == 0) {
    *error = "cannot open the folder " + folder + ": " + strerror(errno);
    return false;
  }
  if (entries > 2) {
    *error = "the folder " + folder + " is not empty";
    return false;
  }
  KeyHolder keyHolder = keyOf(o.keyHex.c_str());
  Rsa_key* key = keyHolder.get();
  TempFolder scratch("", "tessaron-inspect");
  if (scratch.path().empty()) {
    *error = "cannot create a scratch folder";
    return false;
  }
  bool allGood = true;
  auto visit = [&](const format::RecordHeader& record, const std::string& name, long length) {
    // The tail's own records are flat names; anything else would leave the folder.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == ".." ||
        record.kind != format::RecordKind::kFile) {
      *error = "the record \"" + name + "\" is not a plain file name; nothing more is extracted";
      return false;
    }
    if (!endsWithArchive(name)) {
      std::string target = folder + "/" + name;
      if (!copyOut(o.in.get(), length, target)) {
        *error = "cannot write " + target + ": " + strerror(errno);
        return false;
      }
      fprintf(out, "%s\n", name.c_str());
      return true;
    }
    std::string plain;
    std::string target = folder + "/" + name.substr(0, name.size() - strlen("-archive.p2.l2"));
    std::string shown = target.substr(folder.size() + 1) + "/";
    if (mkdir(target.c_str(), 0755) != 0) {
      *error = "cannot create " + target + ": " + strerror(errno);
      return false;
    }
    if (!unpackRecord(o.in.get(), length, scratch, &plain)) {
      // A damaged archive is reported like a rejected one: its folder stays empty.
      fprintf(out, "%s FAILED: cannot be decompressed\n", shown.c_str());
      if (allGood) *error = "the component archive " + name + " cannot be decompressed; " + shown + " is left empty";
      allGood = false;
      return true;
    }
    archive::ArchiveVerdict verdict = archive::ARCHIVE_NONE;
    util::Status status;
    bool accepted = false;
    {
      QuietStdout quiet;
      // extractArchive deletes the archive file once it has read it.
      status = archive::extractArchive(nullptr, plain.c_str(), target.c_str(), key, &verdict);
      // As the launcher judges it: an installer whose key text cannot be loaded accepts nothing.
      accepted = util::ok(status) && archive::isAcceptable(verdict, !o.keyHex.empty());
    }
    unlink(plain.c_str());
    const char* said = verdict == archive::ARCHIVE_VERIFIED   ? "verified"
                       : verdict == archive::ARCHIVE_UNSIGNED ? "unsigned"
                                                              : "REJECTED";
    fprintf(out, "%s %s\n", shown.c_str(), util::ok(status) ? said : "FAILED");
    if (!accepted && allGood) *error = "the component archive " + name + " failed its check; " + shown + " is left empty";
    if (!accepted) allGood = false;
    return true;
  };
  if (!forEachRecord(o.in.get(), o.paramsAt - format::kParamsMarkerSize, visit, error)) return false;
  return allGood;
}

}  // namespace pack

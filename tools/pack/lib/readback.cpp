#include "readback.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/verify.h"
#include "archive_writer.h"
#include "format/fields.h"
#include "format/header.h"
#include "format/markers.h"
#include "format/params.h"
#include "format/records.h"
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

// Copies length bytes of the stream to a new file.
bool copyOut(FILE* in, long length, const std::string& path) {
  UniqueFile out(fopen(path.c_str(), "wb"));
  if (!out) return false;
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

Rsa_key* keyOf(const char* hex) {
  if (!*hex) return nullptr;
  std::vector<unsigned char> der(strlen(hex) / 2 + 2);
  int n = hexToBytes(der.data(), static_cast<int>(der.size()), hex);
  return loadDEREncodedPublicKey(der.data(), n);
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

// A scratch folder for --verify, removed with what is left in it.
class Scratch {
 public:
  explicit Scratch(bool wanted) {
    char tmpl[] = "/tmp/tessaron-inspect-XXXXXX";
    if (wanted && mkdtemp(tmpl)) path_ = tmpl;
  }
  ~Scratch() {
    if (path_.empty()) return;
    unlink((path_ + "/archive.l2").c_str());
    unlink((path_ + "/archive.p2").c_str());
    rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Prints the records between the header and the Params marker; false with
// *error when one cannot be read or runs past recordsEnd.
bool printRecords(FILE* in, long recordsEnd, const Scratch* scratch, Rsa_key* key, FILE* out, bool* allGood,
                  std::string* error) {
  fprintf(out, "Records:\n");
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
    fprintf(out, "  %-50s %12ld bytes", name.c_str(), length);
    if (scratch && endsWith(name, ".p2.l2")) {
      std::string packed = scratch->path() + "/archive.l2";
      std::string plain = scratch->path() + "/archive.p2";
      std::string why;
      long records = 0;
      std::string verdict = "cannot read";
      if (copyOut(in, length, packed) && decompressLzma(packed, plain, &why))
        verdict = checkArchive(plain, key, &records);
      fprintf(out, "  %ld entries, %s", records, verdict.c_str());
      if (verdict.rfind("verified", 0) != 0 && verdict.rfind("unsigned", 0) != 0) *allGood = false;
      unlink(packed.c_str());
      unlink(plain.c_str());
    } else if (fseek(in, length, SEEK_CUR) != 0) {
      *error = "record " + name + " is cut short";
      return false;
    }
    fprintf(out, "\n");
  }
  return true;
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

}  // namespace

bool inspectInstaller(const std::string& path, bool verify, FILE* out, std::string* error) {
  UniqueFile in(fopen(path.c_str(), "rb"));
  UniqueFile p(fopen(path.c_str(), "rb"));
  if (!in || !p) {
    *error = "cannot open " + path;
    return false;
  }
  UniqueMem<unsigned char> tail(format::allocAndInitMarker());
  long tailAt = format::locateTailMarker(in.get(), tail.get());
  if (tailAt < 0) {
    *error = path + " has no installer tail (no tail marker)";
    return false;
  }
  unsigned char params[format::kParamsMarkerSize];
  format::initParamsMarker(params);
  long paramsAt = format::locateParamsMarker(p.get(), params);
  if (paramsAt < 0 || paramsAt < tailAt) {
    *error = path + " has no Params section";
    return false;
  }

  fprintf(out, "Launcher stub: %ld bytes\n", tailAt - format::kTailMarkerSize);
  format::TailHeader header{};
  int cut = format::readTailHeader(in.get(), &header, false);
  printHeader(out, header);
  Rsa_key* key = keyOf(header.publicKeyHex);
  format::releaseTailHeader(&header);
  if (cut >= 0) {
    const format::HeaderField& f = format::kHeaderFields[cut];
    *error = std::string("the header field \"") + f.label + "\" is longer than the installer reads (" +
             std::to_string(format::longestField(f.size)) + " characters); the fields after it are misaligned";
    return false;
  }

  Scratch scratch(verify);
  if (verify && scratch.path().empty()) {
    *error = "cannot create a scratch folder";
    return false;
  }
  bool allGood = true;
  if (!printRecords(in.get(), paramsAt - format::kParamsMarkerSize, verify ? &scratch : nullptr, key, out, &allGood,
                    error))
    return false;
  if (!printParams(p.get(), out, error)) return false;
  if (!allGood) *error = "a component archive failed its check";
  return allGood;
}

}  // namespace pack

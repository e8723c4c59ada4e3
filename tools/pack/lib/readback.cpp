#include "readback.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>
#include <algorithm>

#include "archive/stream.h"
#include "archive/verify.h"
#include "archive_writer.h"
#include "util/holders.h"
#include "util/text.h"

namespace pack {

namespace {

std::string field(FILE* in, const char* label, int size = 1024) {
  UniqueMem<char> s(readString(in, label, size));
  return s.get();
}

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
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

// Checks the signature block of an uncompressed component archive.
std::string checkArchive(const std::string& path, Rsa_key* key, long* records) {
  UniqueFile in(fopen(path.c_str(), "rb"));
  if (!in) return "cannot open";
  *records = 0;
  for (;;) {
    long start = ftell(in.get());
    std::string type = field(in.get(), "Archive File Type");
    if (type.empty()) return "unsigned (no signature block)";
    std::string name = field(in.get(), "Archive File Path");
    if (atol(type.c_str()) == 1) {
      ++*records;
      continue;
    }
    long length = atol(field(in.get(), "Archive File Length", 40).c_str());
    if (name == "tsArcSpBlock_DigitalSignature1") {
      long signedLength = atol(field(in.get(), "Signature Length", 40).c_str());
      std::string hex = field(in.get(), "Signature Hex", 8192);
      if (signedLength != start) return "INVALID (signature block not where it says)";
      if (!key) return "signed, but the header carries no key";
      std::vector<unsigned char> sig(hex.size() / 2 + 2);
      int n = hexToBytes(sig.data(), static_cast<int>(sig.size()), hex.c_str());
      HashState state;
      initHash(&state);
      rewind(in.get());
      std::vector<unsigned char> buf(50000);
      long left = signedLength;
      while (left > 0) {
        size_t got = fread(buf.data(), 1, static_cast<size_t>(std::min<long>(left, 50000)), in.get());
        if (got == 0) return "INVALID (truncated)";
        updateHash(&state, buf.data(), static_cast<int>(got));
        left -= static_cast<long>(got);
      }
      UniqueMem<unsigned char> digest(doFinal(&state));
      return verifySignature(sig.data(), n, digest.get(), key) ? "verified" : "INVALID signature";
    }
    ++*records;
    if (fseek(in.get(), length, SEEK_CUR) != 0) return "INVALID (truncated)";
  }
}

}  // namespace

bool inspectInstaller(const std::string& path, bool verify, FILE* out, std::string* error) {
  UniqueFile in(fopen(path.c_str(), "rb"));
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  UniqueMem<unsigned char> tail(allocAndInitMarker());
  long tailAt = locateTailMarker(in.get(), tail.get(), "Tail");
  if (tailAt < 0) {
    *error = path + " has no installer tail";
    return false;
  }
  fprintf(out, "Launcher stub: %ld bytes\n", tailAt - kTailMarkerSize);
  static const char* const kLabels[] = {"App Name",       "App Version",          "JRE Version",
                                        "GU Version",     "Min Splash MS",        "Signature Public Key",
                                        "Can Override Splash", "Install Type",    "Silent Parameter",
                                        "Required Java Version", "Update URL"};
  std::string keyHex;
  for (const char* label : kLabels) {
    std::string value = field(in.get(), label, strcmp(label, "Signature Public Key") == 0 ? 8192 : 5000);
    if (strcmp(label, "Signature Public Key") == 0) {
      keyHex = value;
      fprintf(out, "%-22s %s\n", label, value.empty() ? "(none)" : ("RSA, " + std::to_string(value.size() / 2) + " bytes of DER").c_str());
    } else {
      fprintf(out, "%-22s %s\n", label, value.c_str());
    }
  }
  Rsa_key* key = nullptr;
  if (!keyHex.empty()) {
    std::vector<unsigned char> der(keyHex.size() / 2 + 2);
    int n = hexToBytes(der.data(), static_cast<int>(der.size()), keyHex.c_str());
    key = loadDEREncodedPublicKey(der.data(), n);
  }

  unsigned char params[kParamsMarkerSize];
  initParamsMarker(params);
  UniqueFile p(fopen(path.c_str(), "rb"));
  long paramsAt = locateParamsMarker(p.get(), params, "Params");
  if (paramsAt < 0) {
    *error = path + " has no Params section";
    return false;
  }

  char scratch[] = "/tmp/tessaron-inspect-XXXXXX";
  if (verify && !mkdtemp(scratch)) {
    *error = "cannot create a scratch folder";
    return false;
  }
  bool allGood = true;
  fprintf(out, "Records:\n");
  while (ftell(in.get()) < paramsAt - kParamsMarkerSize) {
    std::string type = field(in.get(), "Archive File Type");
    std::string name = field(in.get(), "Archive File Path");
    long length = atol(field(in.get(), "Archive File Length", 40).c_str());
    fprintf(out, "  %-50s %12ld bytes", name.c_str(), length);
    if (verify && endsWith(name, ".p2.l2")) {
      std::string packed = std::string(scratch) + "/archive.l2";
      std::string plain = std::string(scratch) + "/archive.p2";
      std::string why;
      long records = 0;
      std::string verdict = "cannot read";
      if (copyOut(in.get(), length, packed) && decompressLzma(packed, plain, &why))
        verdict = checkArchive(plain, key, &records);
      fprintf(out, "  %ld entries, %s", records, verdict.c_str());
      if (verdict.rfind("verified", 0) != 0 && verdict.rfind("unsigned", 0) != 0) allGood = false;
      unlink(packed.c_str());
      unlink(plain.c_str());
    } else if (fseek(in.get(), length, SEEK_CUR) != 0) {
      *error = "record " + name + " is cut short";
      return false;
    }
    fprintf(out, "\n");
  }
  if (verify) rmdir(scratch);

  long count = readInt(p.get(), "Params Count");
  fprintf(out, "Parameters (%ld):\n", count);
  for (long i = 0; i < count; ++i) {
    std::string name = field(p.get(), "Param Name");
    std::string value = field(p.get(), "Param Value", 200000);
    if (value.size() > 100) value = value.substr(0, 97) + "...";
    fprintf(out, "  %s=%s\n", name.c_str(), value.c_str());
  }
  if (!allGood) *error = "a component archive failed its check";
  return allGood;
}

}  // namespace pack

#include "tail_writer.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "format/markers.h"
#include "format/records.h"
#include "util/holders.h"

using namespace util;

namespace pack {

const std::string& tailMarker() {
  static const std::string marker = [] {
    UniqueMem<unsigned char> bytes(format::allocAndInitMarker());
    return bytes ? std::string(reinterpret_cast<char*>(bytes.get()), format::kTailMarkerSize) : std::string();
  }();
  return marker;
}

const std::string& paramsMarker() {
  static const std::string marker = [] {
    unsigned char bytes[format::kParamsMarkerSize];
    format::initParamsMarker(bytes);
    return std::string(reinterpret_cast<char*>(bytes), format::kParamsMarkerSize);
  }();
  return marker;
}

bool writeTailMarker(FILE* out) {
  const std::string& marker = tailMarker();
  return !marker.empty() && fwrite(marker.data(), 1, marker.size(), out) == marker.size();
}

bool writeParamsSection(FILE* out, const Params& params, std::string* error) {
  return format::writeParamsSection(out, params, error);
}

namespace {

bool copyInto(FILE* out, const std::string& path) {
  UniqueFile in(fopen(path.c_str(), "rb"));
  if (!in) return false;
  char buf[1 << 16];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, in.get())) > 0)
    if (fwrite(buf, 1, n, out) != n) return false;
  return !ferror(in.get());
}

// Everything the installer must read back intact, checked before the first byte is written.
bool checkTail(const TailHeaderFields& header, const std::vector<TailRecord>& records, const Params& params,
               std::string* error) {
  if (!format::checkHeader(header, error)) return false;
  for (const TailRecord& record : records)
    if (!format::checkRecordPath(record.path, error)) return false;
  return format::checkParams(params, error);
}

bool writeTail(FILE* out, const std::string& stubPath, const TailHeaderFields& header,
               const std::vector<TailRecord>& records, const Params& params, std::string* error) {
  if (!copyInto(out, stubPath)) {
    *error = "cannot copy the launcher stub " + stubPath;
    return false;
  }
  if (!writeTailMarker(out)) {
    *error = "cannot write the tail marker";
    return false;
  }
  if (!format::writeHeader(out, header, error)) return false;
  for (const TailRecord& record : records) {
    bool ok = record.sourcePath.empty()
                  ? format::writeBytesRecord(out, record.path, record.bytes, record.type, error)
                  : format::writeFileRecord(out, record.path, record.sourcePath, record.type, error);
    if (!ok) return false;
  }
  return format::writeParamsSection(out, params, error);
}

}  // namespace

bool writeInstaller(const std::string& stubPath, const std::string& outPath, const TailHeaderFields& header,
                    const std::vector<TailRecord>& records, const Params& params, std::string* error) {
  if (!checkTail(header, records, params, error)) return false;
  UniqueFile out(fopen(outPath.c_str(), "wb"));
  if (!out) {
    *error = "cannot create " + outPath + ": " + strerror(errno);
    return false;
  }
  bool written = writeTail(out.get(), stubPath, header, records, params, error);
  if (out.close() != 0 && written) {
    *error = "cannot finish " + outPath + ": " + strerror(errno);
    written = false;
  }
  if (written && chmod(outPath.c_str(), 0755) != 0) {
    *error = "cannot make " + outPath + " executable";
    written = false;
  }
  // A half-written installer must not be mistaken for a finished one.
  if (!written) unlink(outPath.c_str());
  return written;
}

}  // namespace pack

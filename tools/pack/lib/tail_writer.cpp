#include "tail_writer.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "archive/stream.h"
#include "archive_writer.h"
#include "util/holders.h"

namespace pack {

const std::string& tailMarker() {
  static const std::string marker = [] {
    unsigned char* bytes = allocAndInitMarker();
    std::string s(reinterpret_cast<char*>(bytes), kTailMarkerSize);
    free(bytes);
    return s;
  }();
  return marker;
}

const std::string& paramsMarker() {
  static const std::string marker = [] {
    unsigned char bytes[kParamsMarkerSize];
    initParamsMarker(bytes);
    return std::string(reinterpret_cast<char*>(bytes), kParamsMarkerSize);
  }();
  return marker;
}

static bool writeBytes(FILE* out, const std::string& bytes) {
  return fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
}

// A text field: the characters and their NUL terminator.
static bool writeField(FILE* out, const std::string& text) {
  return writeBytes(out, text) && fputc(0, out) != EOF;
}

bool writeTailMarker(FILE* out) { return writeBytes(out, tailMarker()); }

bool writeHeaderFields(FILE* out, const TailHeaderFields& h) {
  for (const std::string* field : {&h.appName, &h.appVersion, &h.jreVersion, &h.guVersion, &h.minSplashMs,
                                   &h.publicKeyHex, &h.canOverrideSplash, &h.installType, &h.silentParameter,
                                   &h.requiredJavaVersion, &h.updateUrl})
    if (!writeField(out, *field)) return false;
  return true;
}

bool writeParamsSection(FILE* out, const Params& params, std::string* error) {
  std::string section = std::to_string(params.size());
  section.push_back('\0');
  for (const auto& [name, value] : params) {
    section += name;
    section.push_back('\0');
    section += value;
    section.push_back('\0');
  }
  if (section.size() > static_cast<size_t>(kParamsRegionSize)) {
    *error = "the parameters take " + std::to_string(section.size()) + " bytes; the Params section holds " +
             std::to_string(kParamsRegionSize);
    return false;
  }
  section.resize(static_cast<size_t>(kParamsRegionSize), '\0');
  std::string reversed(paramsMarker().rbegin(), paramsMarker().rend());
  return writeBytes(out, paramsMarker()) && writeBytes(out, section) && writeBytes(out, reversed);
}

static bool copyInto(FILE* out, const std::string& path) {
  UniqueFile in(fopen(path.c_str(), "rb"));
  if (!in) return false;
  char buf[1 << 16];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, in.get())) > 0)
    if (fwrite(buf, 1, n, out) != n) return false;
  return !ferror(in.get());
}

bool writeInstaller(const std::string& stubPath, const std::string& outPath, const TailHeaderFields& header,
                    const std::vector<TailRecord>& records, const Params& params, std::string* error) {
  UniqueFile out(fopen(outPath.c_str(), "wb"));
  if (!out) {
    *error = "cannot create " + outPath + ": " + strerror(errno);
    return false;
  }
  if (!copyInto(out.get(), stubPath)) {
    *error = "cannot copy the launcher stub " + stubPath;
    return false;
  }
  if (!writeTailMarker(out.get()) || !writeHeaderFields(out.get(), header)) {
    *error = "cannot write the tail header to " + outPath;
    return false;
  }
  for (const TailRecord& record : records) {
    bool ok = record.sourcePath.empty() ? writeBytesRecord(out.get(), record.path, record.bytes, record.type)
                                        : writeFileRecord(out.get(), record.path, record.sourcePath, record.type);
    if (!ok) {
      *error = "cannot write the record " + record.path;
      return false;
    }
  }
  if (!writeParamsSection(out.get(), params, error)) return false;
  if (out.close() != 0) {
    *error = "cannot finish " + outPath + ": " + strerror(errno);
    return false;
  }
  if (chmod(outPath.c_str(), 0755) != 0) {
    *error = "cannot make " + outPath + " executable";
    return false;
  }
  return true;
}

}  // namespace pack

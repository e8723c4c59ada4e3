#include "runtime_check.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "util/holders.h"

using util::UniqueFile;

namespace pack {
namespace {

// The image header: seven 32-bit fields in the byte order of the machine the
// image was made for, which the magic number reveals.
constexpr uint32_t kMagic = 0xCAFEDADA;
constexpr size_t kHeaderBytes = 7 * 4;
// Attribute kinds of a location's attribute stream; the stream ends with kind 0.
constexpr unsigned kAttributeEnd = 0;
constexpr unsigned kAttributeCompressed = 6;
constexpr unsigned kAttributeKinds = 8;
// Sanity bounds: a runtime's image has some tens of thousands of resources.
constexpr uint32_t kMostResources = 1u << 24;
constexpr uint32_t kMostLocationBytes = 1u << 28;

uint32_t read32(const unsigned char* p, bool bigEndian) {
  if (bigEndian) return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// The compressed size that the location at offset declares: 0 when it has
// none; false when the stream runs past the table or holds an unknown kind.
bool compressedSizeAt(const std::vector<unsigned char>& locations, uint32_t offset, uint64_t* size) {
  *size = 0;
  size_t at = offset;
  while (at < locations.size()) {
    unsigned byte = locations[at++];
    unsigned kind = byte >> 3;
    if (kind == kAttributeEnd) return true;
    if (kind >= kAttributeKinds) return false;
    size_t length = (byte & 7) + 1;
    if (at + length > locations.size()) return false;
    uint64_t value = 0;
    for (size_t i = 0; i < length; ++i) value = value << 8 | locations[at + i];
    at += length;
    if (kind == kAttributeCompressed) *size = value;
  }
  return false;
}

}  // namespace

ImageCompression checkRuntimeImage(const std::string& runtimeFolder, long* compressed, long* total) {
  long ignoredCompressed = 0, ignoredTotal = 0;
  if (!compressed) compressed = &ignoredCompressed;
  if (!total) total = &ignoredTotal;
  *compressed = *total = 0;
  UniqueFile in(fopen((runtimeFolder + "/lib/modules").c_str(), "rbe"));
  if (!in) return ImageCompression::kUnknown;
  unsigned char header[kHeaderBytes];
  if (fread(header, 1, sizeof header, in.get()) != sizeof header) return ImageCompression::kUnknown;
  bool bigEndian;
  if (read32(header, false) == kMagic)
    bigEndian = false;
  else if (read32(header, true) == kMagic)
    bigEndian = true;
  else
    return ImageCompression::kUnknown;
  uint32_t tableLength = read32(header + 16, bigEndian);
  uint32_t locationsSize = read32(header + 20, bigEndian);
  if (tableLength == 0 || tableLength > kMostResources || locationsSize > kMostLocationBytes)
    return ImageCompression::kUnknown;

  // The redirect table comes first, then one location offset per resource.
  std::vector<unsigned char> offsets(size_t(tableLength) * 4);
  std::vector<unsigned char> locations(locationsSize);
  if (fseek(in.get(), long(kHeaderBytes + size_t(tableLength) * 4), SEEK_SET) != 0 ||
      fread(offsets.data(), 1, offsets.size(), in.get()) != offsets.size() ||
      fread(locations.data(), 1, locations.size(), in.get()) != locations.size())
    return ImageCompression::kUnknown;
  for (uint32_t i = 0; i < tableLength; ++i) {
    uint64_t size = 0;
    if (!compressedSizeAt(locations, read32(offsets.data() + size_t(i) * 4, bigEndian), &size))
      return ImageCompression::kUnknown;
    ++*total;
    if (size != 0) ++*compressed;
  }
  return *compressed > 0 ? ImageCompression::kCompressed : ImageCompression::kNone;
}

std::string runtimeImageWarning(const std::string& runtimeFolder) {
  long compressed = 0, total = 0;
  if (checkRuntimeImage(runtimeFolder, &compressed, &total) != ImageCompression::kCompressed) return "";
  char text[400];
  snprintf(text, sizeof text,
           "warning: the runtime's lib/modules stores %ld of its %ld resources compressed; the installer "
           "compresses the runtime itself, so an image linked with --compress=0 makes a smaller installer that "
           "installs faster",
           compressed, total);
  return text;
}

}  // namespace pack

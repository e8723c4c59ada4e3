/*
 * Checks, writes and reads back the Params section. buildSection serialises "Params Count" and the
 * NUL-terminated pairs, checking each field against the size the launcher reads. checkParams keeps
 * only that verdict, while writeParamsSection pads the section and frames it with the marker and
 * its reverse. Reading calls startParams once, then readParam until it returns false; countFits
 * can reject an implausible count first, and the reader's end offset bounds the loop either way.
 */
#include "format/params.h"

#include <climits>

#include "format/fields.h"
#include "format/markers.h"

namespace format {

namespace {

// The limit is longestField(size), the longest text a field of that size reads back intact, so a
// longer one would be cut by the launcher.
util::Result checkText(const std::string& what, const std::string& text, int size) {
  if (text.size() > longestField(size)) {
    return util::Result::failed(what + " has " + std::to_string(text.size()) +
                                " characters; the installer reads at most " + std::to_string(longestField(size)));
  }
  // A NUL inside the text would end the field early when read back and shift every field after it.
  if (text.find('\0') != std::string::npos) {
    return util::Result::failed(what + " holds a NUL character");
  }
  return {};
}

bool writeBytes(FILE* out, const std::string& bytes) {
  return fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
}

// "Params Count" and the pairs, without padding; false when they cannot be read back.
util::Result buildSection(const ParamList& params, std::string* section) {
  *section = std::to_string(params.size());
  section->push_back('\0');
  for (const auto& [name, value] : params) {
    if (util::Result r = checkText("the parameter name \"" + name.substr(0, 64) + "\"", name, kParamNameSize); !r.ok())
      return r;
    if (util::Result r = checkText("the value of the parameter \"" + name.substr(0, 64) + "\"", value, kParamValueSize);
        !r.ok())
      return r;
    *section += name;
    section->push_back('\0');
    *section += value;
    section->push_back('\0');
  }
  // Checked on the unpadded section, so a section of exactly kParamsRegionSize bytes still fits
  // and is written with no padding.
  if (section->size() > static_cast<size_t>(kParamsRegionSize)) {
    return util::Result::failed("the parameters take " + std::to_string(section->size()) +
                                " bytes; the Params section holds " + std::to_string(kParamsRegionSize));
  }
  return {};
}

}  // namespace

util::Result checkParams(const ParamList& params) {
  std::string section;
  return buildSection(params, &section);
}

util::Result writeParamsSection(FILE* out, const ParamList& params) {
  std::string section;
  if (util::Result r = buildSection(params, &section); !r.ok()) return r;
  // Padding with NULs to exactly the region size keeps the reversed marker at the fixed distance
  // that locating the Params marker relies on.
  section.resize(static_cast<size_t>(kParamsRegionSize), '\0');
  unsigned char marker[kParamsMarkerSize];
  initParamsMarker(marker);
  std::string forward(reinterpret_cast<const char*>(marker), kParamsMarkerSize);
  std::string reversed(forward.rbegin(), forward.rend());
  if (!writeBytes(out, forward) || !writeBytes(out, section) || !writeBytes(out, reversed)) {
    return util::Result::failed("cannot write the Params section");
  }
  return {};
}

ParamsReader startParams(FILE* stream) {
  long start = ftell(stream);
  // The region ends kParamsRegionSize bytes after the marker. When ftell fails, LONG_MAX switches
  // off the bound in countFits and readParam.
  ParamsReader reader{stream, 0, 0, start >= 0 ? start + kParamsRegionSize : LONG_MAX};
  reader.count = readInt(stream, "Params Count");
  return reader;
}

bool countFits(const ParamsReader& reader) {
  long at = ftell(reader.stream);
  if (at < 0 || reader.end == LONG_MAX) return true;
  // Each pair takes at least its two terminators, so with 100 bytes left a count above 50 cannot
  // be met; dividing the bytes instead of doubling the count keeps a huge count from overflowing.
  return reader.count <= (reader.end - at) / 2;
}

bool readParam(ParamsReader* reader, char** name, char** value) {
  if (reader->next >= reader->count || feof(reader->stream) || ferror(reader->stream)) return false;
  long at = ftell(reader->stream);
  // Stops at the region's end even when fewer than count pairs were read.
  if (at >= 0 && at >= reader->end) return false;
  *name = readString(reader->stream, "Param Name", kParamNameSize);
  *value = readString(reader->stream, "Param Value", kParamValueSize);
  ++reader->next;
  return true;
}

}  // namespace format

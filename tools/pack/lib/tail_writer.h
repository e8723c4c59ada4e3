// Writing installer files: a copy of the launcher stub followed by the tail
// marker, the header fields, the embedded records, the Params marker, the
// zero-padded Params section and the reversed Params marker.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "format/header.h"
#include "format/params.h"

namespace pack {

// The eleven header fields; their order and limits are the format's.
using TailHeaderFields = format::HeaderValues;

// One embedded record: a file copied from sourcePath, or the given bytes when
// sourcePath is empty.
struct TailRecord {
  std::string path;
  std::string sourcePath;
  std::string bytes;
  int type = 0;
};

using Params = format::ParamList;

const std::string& tailMarker();
const std::string& paramsMarker();

bool writeTailMarker(FILE* out);
// The Params marker, "Params Count", the pairs, zero padding up to the region
// size and the reversed marker; false when a pair is too long for the
// installer to read or the pairs do not fit the region.
bool writeParamsSection(FILE* out, const Params& params, std::string* error);

// Writes a complete installer at outPath (mode 0755). Refuses, before
// writing anything, a header field, record path or parameter that the
// installer could not read back intact; a failed write leaves no file.
bool writeInstaller(const std::string& stubPath, const std::string& outPath, const TailHeaderFields& header,
                    const std::vector<TailRecord>& records, const Params& params, std::string* error);

}  // namespace pack

// The Params section at the end of the tail: "Params Count" and name/value
// pairs in a zero-padded region between the Params marker and its reverse.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "util/status.h"

namespace format {

constexpr int kParamNameSize = 1024;
constexpr int kParamValueSize = 200000;

using ParamList = std::vector<std::pair<std::string, std::string>>;

// A failure naming the parameter when a name or value would be cut
// by the launcher or holds a NUL, or when the pairs do not fit the region.
util::Result checkParams(const ParamList& params);
// The marker, the section padded to the region size and the reversed marker.
// Checks the pairs first, as checkParams does.
util::Result writeParamsSection(FILE* out, const ParamList& params);

// Reading, pair by pair, so the caller can act on each as it comes.
struct ParamsReader {
  FILE* stream;
  long count;  // as written, which may be more than the section holds
  long next;   // index of the next pair
  long end;    // offset where the region ends
};

// Reads "Params Count" from a stream positioned just after the Params marker.
ParamsReader startParams(FILE* stream);
// True when the count could be met by the bytes left in the region (every
// pair takes at least its two terminators).
bool countFits(const ParamsReader& reader);
// The next pair as two new blocks; false once count pairs were read or the
// region or the stream is used up, so an impossible count still ends.
bool readParam(ParamsReader* reader, char** name, char** value);

}  // namespace format

// The two markers that frame the installer tail, and finding them in a file.
#pragma once

#include <cstdio>

namespace format {

constexpr int kTailMarkerSize = 128;
constexpr int kParamsMarkerSize = 64;
// Zero-padded region after the Params marker; the reversed marker follows it.
constexpr long kParamsRegionSize = 204800;

// A new 128-byte block holding the tail marker, filled one byte store at a
// time so the program image never carries the marker as one byte run.
unsigned char* allocAndInitMarker();
// Fills out[0..63] with the Params marker, one byte store at a time.
void initParamsMarker(unsigned char* out);

// Searches forward from the stream's position for the first occurrence of the
// marker. Returns the number of bytes consumed, the marker included, and
// leaves the stream just after it; -1 when the stream ends first. Nothing is
// logged: each caller words its own failure.
long scanToMarker(FILE* stream, const unsigned char* marker, int length);

// Positions the stream just after the tail marker and returns that offset, or
// -1. Tries the end of the ELF image first (constant time) and falls back to
// a full scan from offset 0; both agree whenever the marker does not occur earlier.
long locateTailMarker(FILE* stream, const unsigned char* marker);
// The same for the Params marker, whose fixed place is kParamsRegionSize bytes
// before the reversed marker that closes the file.
long locateParamsMarker(FILE* stream, const unsigned char* marker);

}  // namespace format

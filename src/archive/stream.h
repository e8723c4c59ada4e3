// Readers for the NUL-terminated text fields that every format here is made
// of (the wrapper tail, archives, launch files), and the marker search that
// finds the wrapper tail and its Params section inside the program file.
#pragma once

#include <cstdio>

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
// leaves the stream just after it; -1 after logging "Could not find marker: %s"
// when the stream ends first.
long scanToMarker(FILE* stream, const unsigned char* marker, int length, const char* name);

// Position the stream just after the tail marker and return that offset. Tries
// the end of the ELF image first (constant time) and falls back to a full
// scan from offset 0; both agree whenever the marker does not occur earlier.
long locateTailMarker(FILE* stream, const unsigned char* marker, const char* name);
// The same for the Params marker, whose fixed place is kParamsRegionSize bytes
// before the reversed marker that closes the file.
long locateParamsMarker(FILE* stream, const unsigned char* marker, const char* name);

// The field in a new zero-filled block of size bytes. A field of size - 1
// characters or more is cut with a warning and the rest stays in the stream;
// end of stream ends the field silently.
char* readString(FILE* stream, const char* label, int size = 1024);
// The field (size 40) parsed like atol.
long readInt(FILE* stream, const char* label);
// True exactly when readInt gives 1.
bool readBoolean(FILE* stream, const char* label);

// The NUL-terminated text fields that every format here is made of (the
// installer tail, archives, launch files): reading one and writing one.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace format {

constexpr int kDefaultFieldSize = 1024;
// Every number is decimal text read with this size.
constexpr int kNumberFieldSize = 40;

// The longest text that a read of the given size returns whole; one more
// character and the read cuts the field, leaving its rest in the stream.
constexpr size_t longestField(int size) { return size < 2 ? 0 : static_cast<size_t>(size) - 2; }

// The field in a new zero-filled block of size bytes. A field of size - 1
// characters or more is cut with a warning on standard output and the rest
// stays in the stream; end of stream ends the field silently.
char* readString(FILE* stream, const char* label, int size = kDefaultFieldSize);
// Whether readString prints its warning (on unless a caller turns it off):
// the vendor's tool shows its own plain message for a cut field instead.
void setFieldWarnings(bool on);
// readString without the warning: *cut tells whether the field was cut.
char* readField(FILE* stream, int size, bool* cut);
// The field (size 40) parsed like atol.
long readInt(FILE* stream, const char* label);
// True exactly when readInt gives 1.
bool readBoolean(FILE* stream, const char* label);

// The text and its terminator. False on a write error; the caller checks
// beforehand that the text holds no NUL and fits the reader's size.
bool writeField(FILE* out, const std::string& text);

}  // namespace format

// String, hexadecimal and Base64 helpers. "alloc" results are malloc'd blocks
// that the caller frees.
#pragma once

#include <cstddef>
#include <string>

namespace util {

// Null or "".
inline bool isEmpty(const char* s) { return !s || !*s; }
char* allocCopy(const char* s);
// Appends text with every control character (below 0x20, and 0x7f) written as
// "\xNN", so that text from a file or the network can neither drive a terminal
// nor forge lines; with keepLines, line feeds and tabs pass unchanged (for a
// whole log record whose own format ends its lines).
void appendPrintable(std::string* out, const char* text, size_t length, bool keepLines = false);
// The n bytes starting at start, terminated. The range must lie inside s.
char* allocSubstring(const char* s, int start, int n);
// Index of the n-th (from 1) occurrence of c; -1 when there are fewer or n < 1.
int indexOf(const char* s, char c, int n);
// Writes 2n lower-case hex digits and a terminator (nothing at all for n = 0).
int bytesToHex(char* out, const unsigned char* bytes, int n);
// Parses pairs of hex digits until the first non-hex character; a final lone
// digit is a byte of its own value. At most capacity - 1 bytes are stored, then
// a 0 byte. Text that does not fit prints the "writing too far" warning and is
// cut there. Returns the number of bytes stored.
int hexToBytes(unsigned char* out, int capacity, const char* text);
// text without its trailing blanks, line feeds and carriage returns.
void trimTrailingBlanks(std::string* text);
// Decodes one unbroken run of standard Base64. nullptr when the length is not a
// multiple of 4 or a character lies outside the alphabet ("=" only as padding).
unsigned char* base64_decode(const char* text, size_t length, size_t* outLength);

}  // namespace util

/*
 * Text helpers on C strings and std::string: escaping for logs, malloc'd copies, hex in both
 * directions and Base64 decoding. The Base64 decoder pairs encoding_table with its reverse,
 * decoding_table. That reverse table is built on the first decode.
 */
#include "util/text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace util {

static const char encoding_table[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// -1 marks characters outside the alphabet; built on first use, main thread only.
static signed char* decoding_table = nullptr;

static void build_decoding_table() {
  decoding_table = static_cast<signed char*>(malloc(256));
  // Every byte starts as -1, so validation rejects any character the next line does not set.
  memset(decoding_table, -1, 256);
  for (int i = 0; i < 64; ++i) decoding_table[static_cast<unsigned char>(encoding_table[i])] = static_cast<signed char>(i);
}

void appendPrintable(std::string* out, const char* text, size_t length, bool keepLines) {
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Bytes from 0x80 up pass unchanged; an escape byte 0x1b becomes the four characters "\x1b".
    if ((c >= 0x20 && c != 0x7f) || (keepLines && (c == '\n' || c == '\t'))) {
      out->push_back(static_cast<char>(c));
    } else {
      const char escaped[] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
      out->append(escaped, sizeof escaped);
    }
  }
}

char* allocCopy(const char* s) {
  size_t n = strlen(s) + 1;
  char* copy = static_cast<char*>(malloc(n));
  if (copy) memcpy(copy, s, n);
  return copy;
}

char* allocSubstring(const char* s, int start, int n) {
  char* sub = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
  if (!sub) return nullptr;
  memcpy(sub, s + start, static_cast<size_t>(n));
  sub[n] = '\0';
  return sub;
}

// n counts down at each match: indexOf("a.b.c", '.', 2) returns 3.
int indexOf(const char* s, char c, int n) {
  if (n < 1) return -1;
  for (int i = 0; s[i]; ++i)
    if (s[i] == c && --n == 0) return i;
  return -1;
}

// For example, {0xab, 0x01} writes "ab01" and returns 4.
int bytesToHex(char* out, const unsigned char* bytes, int n) {
  static const char digits[] = "0123456789abcdef";
  for (int i = 0; i < n; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
  if (n > 0) out[2 * n] = '\0';
  return 2 * n;
}

static int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int hexToBytes(unsigned char* out, int capacity, const char* text) {
  if (capacity < 1) return 0;
  int count = 0;
  const char* p = text;
  while (hexValue(*p) >= 0) {
    // One byte is kept for the terminator: capacity 3 with "aabbcc" stores 0xaa and 0xbb, then
    // warns and returns 2.
    if (count >= capacity - 1) {
      printf("[Utils] ERROR - HexToBytes is writing too far! %d %d\n", count + 1, capacity);
      break;
    }
    int value = hexValue(*p++);
    // A lone final digit stands alone: "abc" gives 0xab, 0x0c.
    if (hexValue(*p) >= 0) value = value * 16 + hexValue(*p++);
    out[count++] = static_cast<unsigned char>(value);
  }
  out[count] = 0;
  return count;
}

unsigned char* base64_decode(const char* text, size_t length, size_t* outLength) {
  if (!decoding_table) build_decoding_table();
  if (length % 4 != 0) return nullptr;
  size_t padding = 0;
  if (length >= 1 && text[length - 1] == '=') ++padding;
  if (length >= 2 && text[length - 2] == '=') ++padding;
  for (size_t i = 0; i < length - padding; ++i)
    if (decoding_table[static_cast<unsigned char>(text[i])] < 0) return nullptr;
  // Eight characters ending in one "=" give 8 / 4 * 3 - 1 = 5 bytes.
  size_t size = length / 4 * 3 - padding;
  // Empty input still gets a one-byte block, so success never returns nullptr.
  unsigned char* out = static_cast<unsigned char*>(malloc(size ? size : 1));
  if (!out) return nullptr;
  size_t j = 0;
  for (size_t i = 0; i < length; i += 4) {
    unsigned triple = 0;
    for (size_t k = 0; k < 4; ++k) {
      char c = text[i + k];
      // Four 6-bit values fill 24 bits, and padding adds zeros; the j < size check below drops the
      // bytes those zeros make.
      triple = (triple << 6) | (c == '=' ? 0u : static_cast<unsigned>(decoding_table[static_cast<unsigned char>(c)]));
    }
    for (int shift = 16; shift >= 0; shift -= 8)
      if (j < size) out[j++] = static_cast<unsigned char>((triple >> shift) & 0xFF);
  }
  *outLength = size;
  return out;
}

void trimTrailingBlanks(std::string* text) {
  size_t end = text->find_last_not_of(" \n\r");
  // All-blank text gives npos, and erase(0) empties it.
  text->erase(end == std::string::npos ? 0 : end + 1);
}

}  // namespace util

/*
 * Reads each field byte by byte into a zero-filled block until a NUL, end of stream or the size
 * limit, so every result is terminated; readString adds the optional warning on top of readField,
 * and readInt and readBoolean both go through readString.
 */
#include "format/fields.h"

#include <cstdlib>

namespace format {

char* readField(FILE* stream, int size, bool* cut) {
  *cut = false;
  char* field = static_cast<char*>(calloc(static_cast<size_t>(size > 0 ? size : 1), 1));
  if (!field || size < 2) return field;
  int stored = 0;
  for (;;) {
    int c = getc_unlocked(stream);
    if (c == 0 || c == EOF) break;
    field[stored++] = static_cast<char>(c);
    // Stopping at size - 1 keeps the last byte zero; a field of exactly size - 1 characters also
    // counts as cut, and its NUL stays in the stream to end the next read as an empty field.
    if (stored == size - 1) {
      *cut = true;
      break;
    }
  }
  return field;
}

namespace {
bool fieldWarnings = true;
}  // namespace

void setFieldWarnings(bool on) { fieldWarnings = on; }

char* readString(FILE* stream, const char* label, int size) {
  (void)label;
  bool cut = false;
  char* field = readField(stream, size, &cut);
  if (cut && fieldWarnings) printf("***WARNING - STRING TOO LONG FOR ALLOC %d>%d! (READSTRING) [%s]\n", size - 1, size, field);
  return field;
}

long readInt(FILE* stream, const char* label) {
  char* field = readString(stream, label, kNumberFieldSize);
  long value = field ? atol(field) : 0;
  free(field);
  return value;
}

bool readBoolean(FILE* stream, const char* label) { return readInt(stream, label) == 1; }

bool writeField(FILE* out, const std::string& text) {
  return fwrite(text.data(), 1, text.size(), out) == text.size() && fputc('\0', out) != EOF;
}

}  // namespace format

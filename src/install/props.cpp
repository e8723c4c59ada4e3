/*
 * Builds the property list in a caller-owned buffer. addStaticProperty and addDynamicProperty go
 * through addProperty, which writes the prefix as a new element, joins the name onto it, then
 * appends the value as its own element. Each write finds the list's end anew with propsLen, so the
 * buffer must always end in the NUL pair; an empty list is two NULs.
 */
#include "install/props.h"

#include <cstring>

#include "util/log.h"

using util::logError;

namespace install {

static const char kEmptyElement[] = "\x04";

// Counts consecutive NULs and stops at the second: "a\0b\0\0" gives 3, and an empty list "\0\0"
// gives 0.
int propsLen(const char* buffer) {
  int zeros = 0;
  for (int i = 0;; ++i) {
    zeros = buffer[i] == '\0' ? zeros + 1 : 0;
    if (zeros == 2) return i - 1;
  }
}

static bool fits(const char* buffer, size_t capacity, size_t extra) {
  // The 2 leaves room for the closing NUL pair.
  if (static_cast<size_t>(propsLen(buffer)) + extra + 2 <= capacity) return true;
  logError("[Utils] ERROR - property list full (%zu bytes); property not added\n", capacity);
  return false;
}

bool appendProp(char* buffer, size_t capacity, const char* s) {
  if (*s == '\0') s = kEmptyElement;
  size_t n = strlen(s);
  if (!fits(buffer, capacity, n + 1)) return false;
  int len = propsLen(buffer);
  // An empty list's first NUL is written over; otherwise the NUL at len stays as the end of the
  // last element.
  char* at = buffer + (len == 0 ? 0 : len + 1);
  memcpy(at, s, n);
  at[n] = '\0';
  at[n + 1] = '\0';
  return true;
}

bool extendProp(char* buffer, size_t capacity, const char* s) {
  size_t n = strlen(s);
  if (n == 0) return true;
  if (!fits(buffer, capacity, n)) return false;
  // Writing at the end overwrites the last element's NUL, so s is joined onto that element.
  char* at = buffer + propsLen(buffer);
  memcpy(at, s, n);
  at[n] = '\0';
  at[n + 1] = '\0';
  return true;
}

static bool addProperty(char* buffer, size_t capacity, const char* prefix, const char* name,
                        const char* value) {
  // Checked as a whole so that a refused pair leaves no half-written key behind.
  size_t valueLen = *value ? strlen(value) : 1;
  // An empty value counts as 1 byte, for the 0x04 it is stored as.
  if (!fits(buffer, capacity, strlen(prefix) + strlen(name) + 1 + valueLen + 1)) return false;
  return appendProp(buffer, capacity, prefix) && extendProp(buffer, capacity, name) &&
         appendProp(buffer, capacity, value);
}

bool addStaticProperty(char* buffer, size_t capacity, const char* name, const char* value) {
  return addProperty(buffer, capacity, "tsstat_", name, value);
}

bool addDynamicProperty(char* buffer, size_t capacity, const char* name, const char* value) {
  return addProperty(buffer, capacity, "tsdyna_", name, value);
}

}  // namespace install

// The property list: NUL-terminated key and value strings in one flat buffer,
// ended by an extra NUL. Keys are "tsstat_" or "tsdyna_" plus the name; an
// empty string is stored as the single byte 0x04 so no element is ever empty.
// Every addition takes the buffer's capacity and is refused with a logged
// error (list unchanged, false returned) when it would not fit.
#pragma once

#include <cstddef>

namespace install {

// Offset of the first NUL of the terminating pair: the bytes written to the
// launch-properties file.
int propsLen(const char* buffer);
bool appendProp(char* buffer, size_t capacity, const char* s);
bool extendProp(char* buffer, size_t capacity, const char* s);
bool addStaticProperty(char* buffer, size_t capacity, const char* name, const char* value);
bool addDynamicProperty(char* buffer, size_t capacity, const char* name, const char* value);

}  // namespace install

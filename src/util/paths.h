// Path building in caller-owned buffers. Every function takes the buffer's
// capacity; a result that would not fit is refused: the function returns
// nullptr (the buffer then holds a shorter, terminated text) and pathError()
// says which path and limit, for the caller to log. Nothing here logs.
#pragma once

#include <cstddef>

namespace util {

// Capacity of the path buffers that the driver and the installer pass around.
constexpr size_t kPathSize = 5000;

// Replaces every "/" by the platform separator; on Linux the text is unchanged.
void toNativePath(char* path);
// Appends name with exactly one "/" inserted unless path already ends in "/".
// An empty path does not end in "/", so the result is "/name"; a name that
// starts with "/" gives a double slash.
char* pathcat(char* path, size_t capacity, const char* name);
char* setPath(char* buffer, size_t capacity, const char* a);
char* setPath(char* buffer, size_t capacity, const char* a, const char* b);
char* setPath(char* buffer, size_t capacity, const char* a, const char* b, const char* c);
// The last refusal of this thread: "path too long (limit N bytes): <path>".
const char* pathError();

}  // namespace util

/*
 * Builds paths in caller-owned buffers with bounds checks. setPath copies the first part, and
 * pathcat then adds each further part. pathcat checks the full length before writing, so a refusal
 * writes nothing. Each refusal is recorded per thread by refuse for pathError.
 */
#include "util/paths.h"

#include <cstdio>
#include <cstring>

namespace util {

namespace {

thread_local char lastError[512];

// Each part is cut to 200 bytes, so the whole message fits in the 512-byte lastError.
void refuse(size_t capacity, const char* path, const char* name) {
  // The offending path is cut: the message only has to say which one it was.
  snprintf(lastError, sizeof lastError, "path too long (limit %zu bytes): %.200s%s%.200s", capacity - 1, path,
           name ? "/" : "", name ? name : "");
}

}  // namespace

void toNativePath(char* path) { (void)path; }

char* pathcat(char* path, size_t capacity, const char* name) {
  toNativePath(path);
  size_t len = strlen(path);
  bool needSlash = len == 0 || path[len - 1] != '/';
  size_t nameLen = strlen(name);
  // The terminator needs the last byte: path "a", name "bc" and capacity 4 give 1 + 1 + 2 = 4,
  // which is refused.
  if (len + (needSlash ? 1 : 0) + nameLen >= capacity) {
    refuse(capacity, path, name);
    return nullptr;
  }
  if (needSlash) path[len++] = '/';
  memcpy(path + len, name, nameLen + 1);
  return path;
}

char* setPath(char* buffer, size_t capacity, const char* a) {
  size_t len = strlen(a);
  if (len >= capacity) {
    refuse(capacity, a, nullptr);
    return nullptr;
  }
  // memmove rather than memcpy, so a may lie inside buffer.
  memmove(buffer, a, len + 1);
  return buffer;
}

char* setPath(char* buffer, size_t capacity, const char* a, const char* b) {
  if (!setPath(buffer, capacity, a)) return nullptr;
  return pathcat(buffer, capacity, b);
}

char* setPath(char* buffer, size_t capacity, const char* a, const char* b, const char* c) {
  if (!setPath(buffer, capacity, a, b)) return nullptr;
  return pathcat(buffer, capacity, c);
}

const char* pathError() { return lastError; }

}  // namespace util

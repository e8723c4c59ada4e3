#include "util/paths.h"

#include <cstring>

#include "util/log.h"

void toNativePath(char* path) { (void)path; }

char* pathcat(char* path, size_t capacity, const char* name) {
  toNativePath(path);
  size_t len = strlen(path);
  bool needSlash = len == 0 || path[len - 1] != '/';
  size_t nameLen = strlen(name);
  if (len + (needSlash ? 1 : 0) + nameLen >= capacity) {
    logError("[Utils] ERROR - path too long (limit %zu bytes): %s/%s\n", capacity - 1, path, name);
    return nullptr;
  }
  if (needSlash) path[len++] = '/';
  memcpy(path + len, name, nameLen + 1);
  return path;
}

char* setPath(char* buffer, size_t capacity, const char* a) {
  size_t len = strlen(a);
  if (len >= capacity) {
    logError("[Utils] ERROR - path too long (limit %zu bytes): %s\n", capacity - 1, a);
    return nullptr;
  }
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

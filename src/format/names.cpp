/*
 * Builds the file names a component's archive, patch and version file carry by putting the
 * component and version into fixed patterns. The buffer overloads return snprintf's count. The
 * string overloads call them twice: first with no buffer to learn the length, then into a string
 * one byte longer, dropping the terminator.
 */
#include "format/names.h"

#include <cstdio>

namespace format {

namespace {

constexpr char kArchivePattern[] = "Tessaron-%s-%s-archive.p2.l2";
constexpr char kVersionFilePattern[] = "Tessaron-%s-version.txt";

}  // namespace

int archiveName(char* buffer, size_t size, const char* component, const char* version) {
  return snprintf(buffer, size, kArchivePattern, component, version);
}

int versionFileName(char* buffer, size_t size, const char* component) {
  return snprintf(buffer, size, kVersionFilePattern, component);
}

std::string archiveName(const std::string& component, const std::string& version) {
  int n = archiveName(nullptr, 0, component.c_str(), version.c_str());
  // For n characters the string holds n+1 bytes, so snprintf has room for its NUL, which pop_back
  // then removes; a negative n leaves an empty name.
  std::string name(static_cast<size_t>(n > 0 ? n : 0) + 1, '\0');
  archiveName(&name[0], name.size(), component.c_str(), version.c_str());
  name.pop_back();
  return name;
}

// Built by concatenation alone: unlike the other names it has no buffer form to share a pattern
// with.
std::string patchName(const std::string& component, const std::string& from, const std::string& to) {
  return "Tessaron-" + component + "-" + from + "-to-" + to + "-patch.p2.l2";
}

std::string versionFileName(const std::string& component) {
  int n = versionFileName(nullptr, 0, component.c_str());
  std::string name(static_cast<size_t>(n > 0 ? n : 0) + 1, '\0');
  versionFileName(&name[0], name.size(), component.c_str());
  name.pop_back();
  return name;
}

}  // namespace format

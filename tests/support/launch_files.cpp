#include "launch_files.h"

#include "testsupport.h"

namespace ts {

bool writeLaunchFile(const std::string& path, const format::LaunchFile& fields, std::string* error) {
  std::string bytes;
  if (!format::launchFileBytes(fields, &bytes, error)) return false;
  writeFile(path, bytes);
  return true;
}

bool writeOptionsFile(const std::string& path, const std::vector<std::string>& options, std::string* error,
                      std::optional<long> count) {
  std::string bytes;
  if (!format::optionsFileBytes({options, count}, &bytes, error)) return false;
  writeFile(path, bytes);
  return true;
}

}  // namespace ts

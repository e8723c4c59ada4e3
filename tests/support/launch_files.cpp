#include "launch_files.h"

#include "testsupport.h"

namespace ts {

bool writeLaunchFile(const std::string& path, const format::LaunchFile& fields, std::string* error) {
  std::string bytes;
  if (util::Result r = format::launchFileBytes(fields, &bytes); !r.ok()) {
    if (error) *error = r.message();
    return false;
  }
  writeFile(path, bytes);
  return true;
}

bool writeOptionsFile(const std::string& path, const std::vector<std::string>& options, std::string* error,
                      std::optional<long> count) {
  std::string bytes;
  if (util::Result r = format::optionsFileBytes({options, count}, &bytes); !r.ok()) {
    if (error) *error = r.message();
    return false;
  }
  writeFile(path, bytes);
  return true;
}

}  // namespace ts

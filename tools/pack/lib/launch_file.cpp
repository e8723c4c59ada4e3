#include "launch_file.h"

#include <cstdio>

#include "tail_writer.h"

namespace pack {

bool writeLaunchFileAtomically(const std::string& path, const LaunchFileFields& fields, std::string* error) {
  std::string bytes;
  if (!launchFileBytes(fields, &bytes, error)) return false;
  PendingFile out;
  if (!out.create(path, error)) return false;
  if (fwrite(bytes.data(), 1, bytes.size(), out.stream()) != bytes.size()) {
    *error = "cannot write " + path;
    return false;
  }
  return out.commit(0644, error);
}

}  // namespace pack

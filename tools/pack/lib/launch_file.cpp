/*
 * Serialises a component's launch fields with the format's launchFileBytes and writes them through
 * PendingFile, so the file appears at path only when fully written, with mode 0644.
 */
#include "launch_file.h"

#include <cstdio>

#include "tail_writer.h"

namespace pack {

util::Result writeLaunchFileAtomically(const std::string& path, const LaunchFileFields& fields) {
  std::string bytes;
  if (util::Result r = launchFileBytes(fields, &bytes); !r.ok()) return r;
  PendingFile out;
  if (util::Result r = out.create(path); !r.ok()) return r;
  if (fwrite(bytes.data(), 1, bytes.size(), out.stream()) != bytes.size()) {
    return util::Result::failed("cannot write " + path);
  }
  return out.commit(0644);
}

}  // namespace pack

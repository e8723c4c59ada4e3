// Writing installer files: a copy of the launcher stub followed by the tail
// marker, the header fields, the embedded records, the Params marker, the
// zero-padded Params section and the reversed Params marker.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

#include "format/header.h"
#include "format/params.h"
#include "util/status.h"

namespace pack {

// The eleven header fields; their order and limits are the format's.
using TailHeaderFields = format::HeaderValues;

// One embedded record: a file copied from sourcePath, or the given bytes when
// sourcePath is empty.
struct TailRecord {
  std::string path;
  std::string sourcePath;
  std::string bytes;
  int type = 0;
};

using Params = format::ParamList;

const std::string& tailMarker();
const std::string& paramsMarker();

bool writeTailMarker(FILE* out);
// The Params marker, "Params Count", the pairs, zero padding up to the region
// size and the reversed marker; a failure when a pair is too long for the
// installer to read or the pairs do not fit the region.
util::Result writeParamsSection(FILE* out, const Params& params);

// A file made beside its final path under an unpredictable name (created
// with O_EXCL, mode 0600 until it is finished), renamed into place only by
// commit(); dropped unless committed, so a failure never leaves a half-written
// file at the final path.
class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();
  util::Result create(const std::string& finalPath);
  FILE* stream() const { return stream_; }
  // Closes the stream, sets the mode and renames the file into place; with
  // replace false, a file that has appeared at the final path meanwhile is
  // kept and the commit fails.
  util::Result commit(mode_t mode, bool replace = true);

 private:
  std::string finalPath_;
  std::string tempPath_;
  FILE* stream_ = nullptr;
};

// Everything the installer must read back intact: header fields, record paths, parameters.
util::Result checkTail(const TailHeaderFields& header, const std::vector<TailRecord>& records, const Params& params);
// Writes the installer into an open stream: the stub, the tail marker, the
// header, the records and the Params section.
util::Result writeTail(FILE* out, const std::string& stubPath, const TailHeaderFields& header,
                       const std::vector<TailRecord>& records, const Params& params);

// Writes a complete installer at outPath (mode 0755). Refuses, before
// writing anything, a header field, record path or parameter that the
// installer could not read back intact; a failed write leaves no file.
util::Result writeInstaller(const std::string& stubPath, const std::string& outPath, const TailHeaderFields& header,
                            const std::vector<TailRecord>& records, const Params& params);

}  // namespace pack

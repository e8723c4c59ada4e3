/*
 * Writes installer files. writeInstaller first validates the header, record paths and parameters
 * with checkTail, then opens a PendingFile beside the output, streams the stub and tail into it
 * with writeTail and commits it with mode 0755. writeTail writes in a fixed order: the stub bytes,
 * the tail marker, the header, each record (copied from a file or written from inline bytes), then
 * the Params section. A PendingFile owns its temporary file from create until commit renames it
 * into place. Any early return before that leaves its destructor to close and unlink the file, so
 * nothing appears at the final path.
 */
#include "tail_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "format/markers.h"
#include "format/records.h"
#include "util/holders.h"

using util::UniqueFile;
using util::UniqueMem;
using util::ok;

namespace pack {

// Built once on the first call and cached for the rest of the process. If allocAndInitMarker
// returns null, the cached marker stays empty for the whole run, and writeTailMarker then reports
// failure on every call.
const std::string& tailMarker() {
  static const std::string marker = [] {
    UniqueMem<unsigned char> bytes(format::allocAndInitMarker());
    return bytes ? std::string(reinterpret_cast<char*>(bytes.get()), format::kTailMarkerSize) : std::string();
  }();
  return marker;
}

// Cached the same way as tailMarker, but filled into a stack buffer, so its length is always
// kParamsMarkerSize.
const std::string& paramsMarker() {
  static const std::string marker = [] {
    unsigned char bytes[format::kParamsMarkerSize];
    format::initParamsMarker(bytes);
    return std::string(reinterpret_cast<char*>(bytes), format::kParamsMarkerSize);
  }();
  return marker;
}

bool writeTailMarker(FILE* out) {
  const std::string& marker = tailMarker();
  // An empty marker counts as a failed write, so an installer is never written with the marker
  // left out.
  return !marker.empty() && fwrite(marker.data(), 1, marker.size(), out) == marker.size();
}

util::Result writeParamsSection(FILE* out, const Params& params) { return format::writeParamsSection(out, params); }

namespace {

// Streams the file into out in 64 KiB chunks. Returns false when the source cannot be opened, when
// a write comes up short, or when reading stopped on an error rather than at end of file.
bool copyInto(FILE* out, const std::string& path) {
  UniqueFile in(fopen(path.c_str(), "rb"));
  if (!in) return false;
  char buf[1 << 16];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, in.get())) > 0)
    if (fwrite(buf, 1, n, out) != n) return false;
  return !ferror(in.get());
}

}  // namespace

// Runs whether or not commit was reached. It closes a stream that commit never closed, and unlinks
// the temporary file unless a successful rename cleared tempPath_.
PendingFile::~PendingFile() {
  if (stream_) fclose(stream_);
  if (!tempPath_.empty()) unlink(tempPath_.c_str());
}

util::Result PendingFile::create(const std::string& finalPath) {
  finalPath_ = finalPath;
  // Splits at the last slash. "out/x.bin" gives folder "out/" and base "x.bin"; "x.bin" gives
  // folder "." and base "x.bin"; "out/" gives an empty base and is refused.
  size_t slash = finalPath.rfind('/');
  std::string folder = slash == std::string::npos ? "." : finalPath.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
  if (base.empty()) {
    return util::Result::failed("the output " + finalPath + " names a folder, not a file");
  }
  // The rename would replace a link rather than follow it, but a link where
  // the output goes is someone else's doing: it is reported, not replaced.
  struct stat st;
  if (lstat(finalPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return util::Result::failed("the output " + finalPath +
                                " is a symbolic link; refusing to write through or over it");
  }
  // The temporary file sits beside the target, so the later rename stays within one folder. For
  // example, "out/x.bin" becomes "out/.x.bin.partial-XXXXXX", and a bare "x.bin" becomes
  // ".x.bin.partial-XXXXXX" in the current folder.
  std::string pattern = (slash == std::string::npos ? "" : folder) + "." + base + ".partial-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkstemp opens with O_EXCL and mode 0600: nobody else can have placed or opened it.
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    return util::Result::failed("cannot create a file in the output folder " + folder + ": " + strerror(errno));
  }
  // Recorded before fdopen, so that if fdopen fails the destructor still unlinks the file just
  // created.
  tempPath_ = name.data();
  stream_ = fdopen(fd, "wb");
  if (!stream_) {
    close(fd);
    return util::Result::failed("cannot write " + tempPath_ + ": " + strerror(errno));
  }
  return {};
}

util::Result PendingFile::commit(mode_t mode, bool replace) {
  if (!stream_) {
    return util::Result::failed("cannot finish " + finalPath_);
  }
  // fclose runs even when fflush or fchmod failed, and ok is the AND of all three. stream_ is
  // cleared either way, so neither a retry nor the destructor closes the stream twice.
  bool ok = fflush(stream_) == 0 && fchmod(fileno(stream_), mode) == 0;
  ok = fclose(stream_) == 0 && ok;
  stream_ = nullptr;
  if (!ok) {
    return util::Result::failed("cannot finish " + finalPath_ + ": " + strerror(errno));
  }
  // With replace false, RENAME_NOREPLACE makes the rename fail with EEXIST when anything now sits
  // at the final path. That case is reported as left alone; the temporary file is then removed by
  // the destructor.
  int renamed = replace ? rename(tempPath_.c_str(), finalPath_.c_str())
                       : renameat2(AT_FDCWD, tempPath_.c_str(), AT_FDCWD, finalPath_.c_str(), RENAME_NOREPLACE);
  if (renamed != 0) {
    return util::Result::failed(errno == EEXIST
                                    ? finalPath_ + " already exists; it is left as it is"
                                    : "cannot put the file in place at " + finalPath_ + ": " + strerror(errno));
  }
  // Cleared so the destructor does not unlink the file that now lives at the final path.
  tempPath_.clear();
  return {};
}

// Stops at the first failure: the header, then each record path in order, then the parameters.
// Record sources and inline bytes are not examined here.
util::Result checkTail(const TailHeaderFields& header, const std::vector<TailRecord>& records, const Params& params) {
  if (util::Result r = format::checkHeader(header); !r.ok()) return r;
  for (const TailRecord& record : records)
    if (util::Result r = format::checkRecordPath(record.path); !r.ok()) return r;
  return format::checkParams(params);
}

util::Result writeTail(FILE* out, const std::string& stubPath, const TailHeaderFields& header,
                       const std::vector<TailRecord>& records, const Params& params) {
  if (!copyInto(out, stubPath)) {
    return util::Result::failed("cannot copy the launcher stub " + stubPath);
  }
  if (!writeTailMarker(out)) {
    return util::Result::failed("cannot write the tail marker");
  }
  if (util::Result r = format::writeHeader(out, header); !r.ok()) return r;
  // Records are written in the order given. A failing record stops the write with the stream
  // partly written, and the caller's PendingFile then discards it.
  for (const TailRecord& record : records) {
    util::Result written = record.sourcePath.empty()
                               ? format::writeBytesRecord(out, record.path, record.bytes, record.type)
                               : format::writeFileRecord(out, record.path, record.sourcePath, record.type);
    if (!written.ok()) return written;
  }
  return format::writeParamsSection(out, params);
}

util::Result writeInstaller(const std::string& stubPath, const std::string& outPath, const TailHeaderFields& header,
                            const std::vector<TailRecord>& records, const Params& params) {
  // Validation runs before create, so bad input does not even leave a temporary file behind.
  if (util::Result r = checkTail(header, records, params); !r.ok()) return r;
  PendingFile out;
  if (util::Result r = out.create(outPath); !r.ok()) return r;
  if (util::Result r = writeTail(out.stream(), stubPath, header, records, params); !r.ok()) return r;
  return out.commit(0755);
}

}  // namespace pack

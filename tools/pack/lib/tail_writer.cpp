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

const std::string& tailMarker() {
  static const std::string marker = [] {
    UniqueMem<unsigned char> bytes(format::allocAndInitMarker());
    return bytes ? std::string(reinterpret_cast<char*>(bytes.get()), format::kTailMarkerSize) : std::string();
  }();
  return marker;
}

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
  return !marker.empty() && fwrite(marker.data(), 1, marker.size(), out) == marker.size();
}

bool writeParamsSection(FILE* out, const Params& params, std::string* error) {
  return format::writeParamsSection(out, params, error);
}

namespace {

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

PendingFile::~PendingFile() {
  if (stream_) fclose(stream_);
  if (!tempPath_.empty()) unlink(tempPath_.c_str());
}

bool PendingFile::create(const std::string& finalPath, std::string* error) {
  finalPath_ = finalPath;
  size_t slash = finalPath.rfind('/');
  std::string folder = slash == std::string::npos ? "." : finalPath.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
  if (base.empty()) {
    *error = "the output " + finalPath + " names a folder, not a file";
    return false;
  }
  // The rename would replace a link rather than follow it, but a link where
  // the output goes is someone else's doing: it is reported, not replaced.
  struct stat st;
  if (lstat(finalPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    *error = "the output " + finalPath + " is a symbolic link; refusing to write through or over it";
    return false;
  }
  std::string pattern = (slash == std::string::npos ? "" : folder) + "." + base + ".partial-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkstemp opens with O_EXCL and mode 0600: nobody else can have placed or opened it.
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot create a file in the output folder " + folder + ": " + strerror(errno);
    return false;
  }
  tempPath_ = name.data();
  stream_ = fdopen(fd, "wb");
  if (!stream_) {
    close(fd);
    *error = "cannot write " + tempPath_ + ": " + strerror(errno);
    return false;
  }
  return true;
}

bool PendingFile::commit(mode_t mode, std::string* error, bool replace) {
  if (!stream_) {
    *error = "cannot finish " + finalPath_;
    return false;
  }
  bool ok = fflush(stream_) == 0 && fchmod(fileno(stream_), mode) == 0;
  ok = fclose(stream_) == 0 && ok;
  stream_ = nullptr;
  if (!ok) {
    *error = "cannot finish " + finalPath_ + ": " + strerror(errno);
    return false;
  }
  int renamed = replace ? rename(tempPath_.c_str(), finalPath_.c_str())
                       : renameat2(AT_FDCWD, tempPath_.c_str(), AT_FDCWD, finalPath_.c_str(), RENAME_NOREPLACE);
  if (renamed != 0) {
    *error = errno == EEXIST ? finalPath_ + " already exists; it is left as it is"
                             : "cannot put the file in place at " + finalPath_ + ": " + strerror(errno);
    return false;
  }
  tempPath_.clear();
  return true;
}

bool checkTail(const TailHeaderFields& header, const std::vector<TailRecord>& records, const Params& params,
               std::string* error) {
  if (!format::checkHeader(header, error)) return false;
  for (const TailRecord& record : records)
    if (!format::checkRecordPath(record.path, error)) return false;
  return format::checkParams(params, error);
}

bool writeTail(FILE* out, const std::string& stubPath, const TailHeaderFields& header,
               const std::vector<TailRecord>& records, const Params& params, std::string* error) {
  if (!copyInto(out, stubPath)) {
    *error = "cannot copy the launcher stub " + stubPath;
    return false;
  }
  if (!writeTailMarker(out)) {
    *error = "cannot write the tail marker";
    return false;
  }
  if (!format::writeHeader(out, header, error)) return false;
  for (const TailRecord& record : records) {
    bool ok = record.sourcePath.empty()
                  ? format::writeBytesRecord(out, record.path, record.bytes, record.type, error)
                  : format::writeFileRecord(out, record.path, record.sourcePath, record.type, error);
    if (!ok) return false;
  }
  return format::writeParamsSection(out, params, error);
}

bool writeInstaller(const std::string& stubPath, const std::string& outPath, const TailHeaderFields& header,
                    const std::vector<TailRecord>& records, const Params& params, std::string* error) {
  if (!checkTail(header, records, params, error)) return false;
  PendingFile out;
  return out.create(outPath, error) && writeTail(out.stream(), stubPath, header, records, params, error) &&
         out.commit(0755, error);
}

}  // namespace pack

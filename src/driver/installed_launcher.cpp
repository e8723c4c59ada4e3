/*
 * Builds the installed launcher and its uninstall twin by reading the running program's own file a
 * second time. readOwnTail finds the tail marker, copies the header values and parameters, and
 * records the byte offsets of the stub and of the two records after the header. writeOne has
 * util::writeFileAtomically fill each file through writeCopy, which copies the stub, writes a
 * fresh marker and an edited header, copies the record span byte for byte and appends a parameters
 * section.
 */
#include "driver/installed_launcher.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "format/header.h"
#include "format/markers.h"
#include "format/params.h"
#include "format/records.h"
#include "util/files.h"
#include "util/holders.h"
#include "util/log.h"
#include "util/paths.h"

using util::UniqueFile;
using util::UniqueMem;
using util::logError;
using util::logMessage;

namespace driver {

namespace {

// The parts of the running program that a launcher copy is made of.
struct OwnTail {
  long stubLength = -1;     // bytes before the tail marker
  long recordsStart = -1;   // just after the header
  long recordsEnd = -1;     // just after the splash record
  format::HeaderValues header;
  format::ParamList params;
};

// Only a file-kind record whose header reads cleanly is skipped; seeking past its length bytes
// leaves the stream at the next record's header.
bool skipRecord(FILE* in) {
  format::RecordHeader record;
  if (format::readRecordHeader(in, &record) != format::RecordRead::kOk || record.kind != format::RecordKind::kFile)
    return false;
  return fseek(in, record.length, SEEK_CUR) == 0;
}

bool readOwnTail(const char* ownFile, OwnTail* out) {
  UniqueFile in(fopen(ownFile, "rbe"));
  if (!in) return false;
  UniqueMem<unsigned char> marker(format::allocAndInitMarker());
  long afterMarker = format::locateTailMarker(in.get(), marker.get());
  // Any position smaller than the marker's size cannot follow a whole marker, so it counts as not
  // found.
  if (afterMarker < format::kTailMarkerSize) return false;
  out->stubLength = afterMarker - format::kTailMarkerSize;
  format::TailHeader read{};
  int cut = format::readTailHeader(in.get(), &read, false);
  // Each field is copied through its pair of member pointers, and a null value becomes an empty
  // string; the read header is released before its result is judged.
  for (const format::HeaderField& f : format::kHeaderFields) out->header.*f.written = read.*f.read ? read.*f.read : "";
  format::releaseTailHeader(&read);
  // A non-negative cut means the header did not read through to its end, and no copy is built.
  if (cut >= 0) return false;
  // Taken only after the whole header, so the span starts at the first record.
  out->recordsStart = ftell(in.get());
  // The LZMA tool and the splash image: a tail always carries these two.
  if (!skipRecord(in.get()) || !skipRecord(in.get())) return false;
  out->recordsEnd = ftell(in.get());

  unsigned char paramsMarker[format::kParamsMarkerSize];
  format::initParamsMarker(paramsMarker);
  if (format::locateParamsMarker(in.get(), paramsMarker) < 0) return false;
  format::ParamsReader reader = format::startParams(in.get());
  // Each name and value pair is stored in params and then freed; the loop stops at the first
  // readParam that returns false.
  for (;;) {
    char* name = nullptr;
    char* value = nullptr;
    if (!format::readParam(&reader, &name, &value)) break;
    out->params.emplace_back(name, value);
    free(name);
    free(value);
  }
  return true;
}

bool copyRange(FILE* in, long start, long end, FILE* out) {
  if (fseek(in, start, SEEK_SET) != 0) return false;
  char buffer[65536];
  // The range goes in chunks of at most 64 KiB: 100000 bytes go as 65536, then 34464. A short read
  // only shrinks what is left, but zero bytes read, at end of file or on error, fails.
  for (long left = end - start; left > 0;) {
    size_t want = left < static_cast<long>(sizeof buffer) ? static_cast<size_t>(left) : sizeof buffer;
    size_t got = fread(buffer, 1, want, in);
    if (got == 0 || fwrite(buffer, 1, got, out) != got) return false;
    left -= static_cast<long>(got);
  }
  return true;
}

bool writeCopy(FILE* in, const OwnTail& tail, const format::ParamList& params, FILE* out, std::string* why) {
  UniqueMem<unsigned char> marker(format::allocAndInitMarker());
  // Bytes 0 to stubLength are the stub before the old marker, and a newly made marker takes that
  // marker's place.
  if (!copyRange(in, 0, tail.stubLength, out) || fwrite(marker.get(), 1, format::kTailMarkerSize, out) !=
                                                      static_cast<size_t>(format::kTailMarkerSize)) {
    *why = "cannot copy the program";
    return false;
  }
  // A copy is edited, so tail.header keeps its versions for the second file.
  format::HeaderValues header = tail.header;
  header.appVersion.clear();
  header.jreVersion.clear();
  header.guVersion.clear();
  util::Result written = format::writeHeader(out, header);
  // Each step runs only while the previous ones succeeded, so why carries the first failure's
  // message.
  if (written.ok() && !copyRange(in, tail.recordsStart, tail.recordsEnd, out))
    written = util::Result::failed("cannot copy the LZMA tool and splash records");
  if (written.ok()) written = format::writeParamsSection(out, params);
  if (!written.ok()) *why = written.message();
  return written.ok();
}

// Writes one launcher under a private new name in master, then renames it to name.
bool writeOne(const char* ownFile, const OwnTail& tail, const format::ParamList& params, const char* master,
              const char* name) {
  util::Result written = util::writeFileAtomically(master, name, 0755, [&](FILE* out, std::string* why) {
    // Each launcher reopens the program's file, so each write reads from its own stream, which
    // copyRange positions with its seeks.
    UniqueFile in(fopen(ownFile, "rbe"));
    if (in) return writeCopy(in.get(), tail, params, out, why);
    *why = "cannot open the program's own file";
    return false;
  });
  if (!written.ok()) {
    logError("[Extractor] ERROR - the installed launcher is not written: %s\n", written.message().c_str());
    return false;
  }
  logMessage("[Extractor] Installed launcher written to %s/%s\n", master, name);
  return true;
}

}  // namespace

bool writeInstalledLaunchers(const char* ownFile, const char* master) {
  OwnTail tail;
  if (!readOwnTail(ownFile, &tail)) {
    logError("[Extractor] ERROR - the program's own tail cannot be read again; no installed launcher is written\n");
    return false;
  }
  // A run killed while it wrote leaves its private file; the master folder's
  // lock is held, so no other run is writing one now.
  for (const char* name : {kInstalledLauncherName, kUninstallerName})
    util::pruneFiles(master, (std::string(".") + name + "-").c_str(), 0, -1);
  format::ParamList uninstall = tail.params;
  uninstall.emplace_back(kUninstallParam, "true");
  // The launcher's result is held, so the uninstaller is still attempted when the launcher fails;
  // the return is false if either fails.
  bool launcher = writeOne(ownFile, tail, tail.params, master, kInstalledLauncherName);
  return writeOne(ownFile, tail, uninstall, master, kUninstallerName) && launcher;
}

}  // namespace driver

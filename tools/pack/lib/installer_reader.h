// What inspect, verify and extract share: an installer opened for reading,
// its tail's records one by one, and the launcher's own verdict on a
// component archive it carries.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "archive/extract.h"
#include "format/records.h"
#include "util/holders.h"
#include "util/status.h"

namespace pack {

// Text taken from an installer, fit for a terminal: control bytes, DEL and
// bytes outside ASCII become \xNN and a backslash is doubled, so no escape
// sequence reaches the terminal and nothing is hidden.
std::string printable(const std::string& text);

// The installer's two readers (records and Params), its tail layout and key.
struct OpenedInstaller {
  util::UniqueFile in;
  util::UniqueFile params;
  long tailAt = -1;
  long paramsAt = -1;
  long end = 0;  // where the closing Params marker ends
  long fileSize = 0;
  std::string keyHex;

  long recordsEnd() const;
};

// Opens and locates everything; with out, prints the stub's size and the header.
util::Result openInstaller(const std::string& path, OpenedInstaller* o, FILE* out);

// Each record between the header and the Params marker, handed to visit with
// the stream at its content (name already printable). A failure of visit ends
// the walk with its result.
using RecordVisit = std::function<util::Result(const format::RecordHeader&, const std::string& name, long length)>;
util::Result forEachRecord(FILE* in, long recordsEnd, const RecordVisit& visit);

// The one suffix of a compressed component archive among the tail's records.
bool isComponentArchive(const std::string& name);

// The launcher's verdict on the component archive whose compressed bytes are
// the next length bytes of in: decoded with a bound fixed before it starts,
// then extracted and judged by the extraction code the launcher runs, into
// content (an empty folder). The installer's key judges it.
struct ComponentVerdict {
  archive::ArchiveVerdict verdict = archive::ArchiveVerdict::kRejected;
  bool accepted = false;    // as the launcher would install it
  long entries = 0;         // records the decoded archive holds
  std::string said;         // "verified", "unsigned (...)", "REJECTED (...)"
  util::Result result;      // a failure that is no verdict (a scratch file could not be written)
};
ComponentVerdict judgeComponent(FILE* in, long length, const std::string& keyHex, const std::string& content);

// Keeps the extraction code's own log lines and warnings off the terminal
// while the command runs: the command prints its own lines.
class QuietExtraction {
 public:
  QuietExtraction();
  ~QuietExtraction();
  QuietExtraction(const QuietExtraction&) = delete;
  QuietExtraction& operator=(const QuietExtraction&) = delete;
};

}  // namespace pack

// A component's launch file ("TessaronLaunch") and a runtime's
// last-successful JVM options file: their fields, in file order, and reading
// and writing them. The launcher, the builder and the tests all go through
// these tables, so the field order is written down once.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "util/status.h"

namespace format {

constexpr char kLaunchFileName[] = "TessaronLaunch";

// The launch file's values. Fields 13 onward are carried only by the format
// versions that have them (3: compatibility class; 4: post-install and
// pre-uninstall classes; 5: app JVM options; 6: must fork; 7: same JVM).
struct LaunchFile {
  // Written: 0 picks the lowest format that holds what is set
  // (launchFormatVersion). Read: the file's first field.
  long formatVersion = 0;
  std::string mainClass;
  std::string classOnUpdate;
  std::string appName;
  std::string osIcns;
  bool urlRequired = false;
  long jvmMem = 0;    // maximum heap in MB, 0 for none
  long jvmStack = 0;  // initial heap in MB, 0 for none
  std::vector<std::string> classpath;  // relative to the component folder
  std::vector<std::string> extraArgs;
  std::string compatibilityClass;
  std::string postInstallClass;
  std::string preUninstallClass;
  std::vector<std::string> appJvmOptions;
  bool mustFork = false;
  // The application may be started inside the DedarurAvuzuvo's own JVM.
  bool sameJvm = false;
  // A count that differs from its number of entries: written in place of the
  // number (to make files whose counts disagree); set by the reader when the
  // file ends before the count is reached, or the count is negative. Entries
  // past the end of the file read as empty text.
  std::optional<long> classpathCount;
  std::optional<long> extraArgsCount;
  std::optional<long> appJvmOptionCount;
};

enum class FieldKind {
  kNumber,  // decimal text
  kFlag,    // decimal text, true exactly when 1
  kText,
  kCount,   // decimal text: how many entries the next row has
  kEntry,   // one text field per counted entry
};

struct LaunchField {
  const char* label;
  FieldKind kind;
  long since;  // the first format version that carries the field
  std::string LaunchFile::*text;
  long LaunchFile::*number;
  bool LaunchFile::*flag;
  std::vector<std::string> LaunchFile::*list;   // kCount and kEntry
  std::optional<long> LaunchFile::*count;      // kCount
};

constexpr int kLaunchFieldCount = 19;
// In file order; the first is the format version.
extern const LaunchField kLaunchFields[kLaunchFieldCount];
// The row of a text field.
int launchFieldIndex(std::string LaunchFile::*field);
// The native launcher reads up to "Must Fork"; "Same JVM" is the
// DedarurAvuzuvo's alone.
constexpr int kLauncherFieldCount = 18;

// Every text field and entry is read with this size, so it holds at most
// longestField(kLaunchFieldSize) characters.
constexpr int kLaunchFieldSize = 1024;
constexpr long kLaunchFormatMin = 2;
constexpr long kLaunchFormatMax = 7;

// The format version written: the one asked for, or else 6, and 7 when the
// "Same JVM" flag is set (so files that do not use it stay as they were).
long launchFormatVersion(const LaunchFile& file);

// Reads the first `fields` rows that the file's version carries, as the
// launcher reads text fields (a field that is too long is cut with a warning
// and its rest read as the next field; a short file gives empty text and 0).
void readLaunchFile(FILE* in, LaunchFile* out, int fields = kLauncherFieldCount);
// How many entries a count field gives: the count when set, else the number
// of entries.
long entryCount(const std::vector<std::string>& entries, const std::optional<long>& count);

// The file's bytes; a failure saying why when a field holds a NUL or is too
// long, the format version is out of range or cannot carry a flag that is set.
util::Result launchFileBytes(const LaunchFile& file, std::string* out);

// Where a text field's value lies in a launch file's bytes ([*start, *end),
// *end at its NUL); false when the file ends first or its version does not
// carry the field.
bool launchFieldSpan(const std::string& bytes, std::string LaunchFile::*field, size_t* start, size_t* end);

// The last-successful JVM options file: a count, then that many options,
// each exactly as it goes on the Java command line.
struct OptionsFile {
  std::vector<std::string> options;
  std::optional<long> count;  // as for LaunchFile's counts
};
void readOptionsFile(FILE* in, OptionsFile* out);
util::Result optionsFileBytes(const OptionsFile& file, std::string* out);

}  // namespace format

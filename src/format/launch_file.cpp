/*
 * Describes the launch file as a table of rows, each giving a field's label, kind, first format
 * version and the one LaunchFile member it maps to, and drives every operation from it:
 * readLaunchFile fills a LaunchFile from a stream, launchFileBytes serialises one after its
 * version checks, and launchFieldSpan finds a text field's bytes in an existing file. All three
 * stop at the first row whose since exceeds the version, so the rows must stay ordered by since.
 * The options file reuses the same count-and-entries helpers without a table.
 */
#include "format/launch_file.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "format/fields.h"
#include "util/holders.h"

namespace format {

namespace {

using File = LaunchFile;

// Each builder fills only the member pointer its kind uses and leaves the others null, so
// launchFieldIndex, for instance, can match text rows alone.
constexpr LaunchField number(const char* label, long File::*member, long since = 0) {
  return {label, FieldKind::kNumber, since, nullptr, member, nullptr, nullptr, nullptr};
}
constexpr LaunchField flag(const char* label, bool File::*member, long since = 0) {
  return {label, FieldKind::kFlag, since, nullptr, nullptr, member, nullptr, nullptr};
}
constexpr LaunchField text(const char* label, std::string File::*member, long since = 0) {
  return {label, FieldKind::kText, since, member, nullptr, nullptr, nullptr, nullptr};
}
constexpr LaunchField count(const char* label, std::vector<std::string> File::*list, std::optional<long> File::*n,
                            long since = 0) {
  return {label, FieldKind::kCount, since, nullptr, nullptr, nullptr, list, n};
}
constexpr LaunchField entry(const char* label, std::vector<std::string> File::*list, long since = 0) {
  return {label, FieldKind::kEntry, since, nullptr, nullptr, nullptr, list, nullptr};
}

}  // namespace

// Every count row must sit directly before its entry row: the reader takes the entry label from
// the next row, and the span walker sizes an entry row from the last count it read.
const LaunchField kLaunchFields[kLaunchFieldCount] = {
    number("LaunchFile VER", &File::formatVersion),
    text("Class", &File::mainClass),
    text("Class OnUpdate", &File::classOnUpdate),
    text("App Name", &File::appName),
    text("OS ICNS", &File::osIcns),
    flag("URL Required", &File::urlRequired),
    number("jvmMem (old)", &File::jvmMem),
    number("jvmStack (old)", &File::jvmStack),
    count("Classpath Count", &File::classpath, &File::classpathCount),
    entry("Classpath Entry", &File::classpath),
    count("Extra Args Count", &File::extraArgs, &File::extraArgsCount),
    entry("Extra Args Entry", &File::extraArgs),
    text("Main Class JRECompatibility", &File::compatibilityClass, 3),
    text("Main Class PostInstall", &File::postInstallClass, 4),
    text("Main Class PreUninstall", &File::preUninstallClass, 4),
    count("App JVM Option Count", &File::appJvmOptions, &File::appJvmOptionCount, 5),
    entry("App JVM Option Entry", &File::appJvmOptions, 5),
    flag("Must Fork", &File::mustFork, 6),
    flag("Same JVM", &File::sameJvm, 7),
};

namespace {

constexpr char kOptionsCountLabel[] = "LSO Count";
constexpr char kOptionsEntryLabel[] = "LSO Entry";

std::string readText(FILE* in, const char* label) {
  // UniqueMem frees the read block once its text is copied; a failed allocation reads as empty
  // text.
  util::UniqueMem<char> field(readString(in, label, kLaunchFieldSize));
  return field ? std::string(field.get()) : std::string();
}

// Entries past the end of the file would all be empty: they are left out and
// the count kept, so a huge count costs nothing.
void readEntries(FILE* in, const char* countLabel, const char* entryLabel, std::vector<std::string>* entries,
                 std::optional<long>* count) {
  long n = readInt(in, countLabel);
  entries->clear();
  // A negative count reads nothing. The loop stops only after a read has hit end of file, so a
  // count of 5 over a file holding 2 more entries gives those 2 plus one empty entry, with the
  // count kept as 5.
  for (long i = 0; i < n && !feof(in); ++i) entries->push_back(readText(in, entryLabel));
  *count = n == static_cast<long>(entries->size()) ? std::nullopt : std::optional<long>(n);
}

util::Result textField(std::string* out, const std::string& value, const char* label) {
  if (value.find('\0') != std::string::npos) {
    return util::Result::failed(std::string(label) + ": a field cannot hold a NUL byte");
  }
  // The limit is longestField(1024), 1022 bytes, the most that a read of that size returns uncut.
  if (value.size() > longestField(kLaunchFieldSize)) {
    return util::Result::failed(std::string(label) + ": " + std::to_string(value.size()) + " bytes, at most " +
                                std::to_string(longestField(kLaunchFieldSize)) + " fit");
  }
  out->append(value);
  out->push_back('\0');
  return {};
}

// No length check is needed: a long's decimal text has at most 20 characters, well inside the
// 40-byte number read size.
void numberField(std::string* out, long value) {
  out->append(std::to_string(value));
  out->push_back('\0');
}

util::Result entryFields(std::string* out, const std::vector<std::string>& values, const char* label) {
  for (const std::string& value : values)
    if (util::Result r = textField(out, value, label); !r.ok()) return r;
  return {};
}

util::Result checkVersion(const LaunchFile& f, long v) {
  if (v < kLaunchFormatMin || v > kLaunchFormatMax) {
    return util::Result::failed("format version " + std::to_string(v) + ": must be " +
                                std::to_string(kLaunchFormatMin) + " to " + std::to_string(kLaunchFormatMax));
  }
  if (f.sameJvm && v < 7) {
    return util::Result::failed("Same JVM: needs format version 7, the file is format " + std::to_string(v));
  }
  if (f.sameJvm && f.mustFork) {
    return util::Result::failed("Same JVM and Must Fork: an application cannot ask for both");
  }
  return {};
}

// Where the field at pos ends (its NUL), or npos.
size_t fieldEnd(const std::string& bytes, size_t pos) {
  return pos > bytes.size() ? std::string::npos : bytes.find('\0', pos);
}

}  // namespace

int launchFieldIndex(std::string LaunchFile::*field) {
  for (int i = 0; i < kLaunchFieldCount; ++i)
    if (kLaunchFields[i].text == field) return i;
  return -1;
}

long launchFormatVersion(const LaunchFile& f) {
  // A version that is set is returned as is; checkVersion then rejects it when it is out of range,
  // or below 7 with Same JVM set.
  if (f.formatVersion != 0) return f.formatVersion;
  return f.sameJvm ? 7 : 6;
}

void readLaunchFile(FILE* in, LaunchFile* out, int fields) {
  for (int i = 0; i < fields && i < kLaunchFieldCount; ++i) {
    const LaunchField& row = kLaunchFields[i];
    // Row 0 is the version itself, so it is read before any since test; after that a version-2
    // file, for example, stops before the compatibility class in row 12.
    if (i > 0 && out->formatVersion < row.since) break;
    switch (row.kind) {
      case FieldKind::kNumber: out->*row.number = readInt(in, row.label); break;
      case FieldKind::kFlag: out->*row.flag = readBoolean(in, row.label); break;
      case FieldKind::kText: out->*row.text = readText(in, row.label); break;
      case FieldKind::kCount:
        // The count row reads its entries; the entry row after it is done then.
        readEntries(in, row.label, kLaunchFields[i + 1].label, &(out->*row.list), &(out->*row.count));
        break;
      case FieldKind::kEntry: break;
    }
  }
}

long entryCount(const std::vector<std::string>& entries, const std::optional<long>& count) {
  return count ? *count : static_cast<long>(entries.size());
}

util::Result launchFileBytes(const LaunchFile& f, std::string* out) {
  long v = launchFormatVersion(f);
  if (util::Result r = checkVersion(f, v); !r.ok()) return r;
  std::string bytes;
  for (int i = 0; i < kLaunchFieldCount; ++i) {
    const LaunchField& row = kLaunchFields[i];
    if (v < row.since) break;
    switch (row.kind) {
      // Row 0 gets the resolved version rather than formatVersion, so a 0 there never reaches the
      // file.
      case FieldKind::kNumber: numberField(&bytes, i == 0 ? v : f.*row.number); break;
      case FieldKind::kFlag: numberField(&bytes, f.*row.flag ? 1 : 0); break;
      case FieldKind::kText:
        if (util::Result r = textField(&bytes, f.*row.text, row.label); !r.ok()) return r;
        break;
      // The count written may differ from the entries that follow it, which is how files with
      // disagreeing counts are made.
      case FieldKind::kCount: numberField(&bytes, entryCount(f.*row.list, f.*row.count)); break;
      case FieldKind::kEntry:
        if (util::Result r = entryFields(&bytes, f.*row.list, row.label); !r.ok()) return r;
        break;
    }
  }
  *out = std::move(bytes);
  return {};
}

bool launchFieldSpan(const std::string& bytes, std::string LaunchFile::*field, size_t* start, size_t* end) {
  size_t pos = 0;
  long version = 0;
  long entries = 0;
  for (int i = 0; i < kLaunchFieldCount; ++i) {
    const LaunchField& row = kLaunchFields[i];
    if (i > 0 && version < row.since) return false;
    // An entry row spans as many fields as the last count said; a negative count makes it span
    // none.
    long fieldsInRow = row.kind == FieldKind::kEntry ? entries : 1;
    for (long k = 0; k < fieldsInRow; ++k) {
      size_t stop = fieldEnd(bytes, pos);
      if (stop == std::string::npos) return false;
      if (row.text == field) {
        *start = pos;
        *end = stop;
        return true;
      }
      // atol stops at the field's NUL. Example: bytes "6\0Main\0..." give version 6, and mainClass
      // then spans [2, 6).
      if (i == 0) version = atol(bytes.c_str() + pos);
      if (row.kind == FieldKind::kCount) entries = atol(bytes.c_str() + pos);
      pos = stop + 1;
    }
  }
  return false;
}

void readOptionsFile(FILE* in, OptionsFile* out) {
  readEntries(in, kOptionsCountLabel, kOptionsEntryLabel, &out->options, &out->count);
}

util::Result optionsFileBytes(const OptionsFile& file, std::string* out) {
  std::string bytes;
  // The count comes first, then every option, as readOptionsFile expects.
  numberField(&bytes, entryCount(file.options, file.count));
  if (util::Result r = entryFields(&bytes, file.options, kOptionsEntryLabel); !r.ok()) return r;
  *out = std::move(bytes);
  return {};
}

}  // namespace format

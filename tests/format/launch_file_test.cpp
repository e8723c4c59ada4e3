/*
 * Tests the launch file table. For each format version the writer emits the fields that version
 * carries and readLaunchFile reads them back, and launchFieldSpan finds a field's bytes by walking
 * the same table. bytesOf serializes a LaunchFile and readBack parses it from an in-memory stream,
 * so a round trip goes bytes to LaunchFile to bytes.
 */
#include "format/launch_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "launch_files.h"
#include "testsupport.h"
#include "util/holders.h"
#include "results.h"

using format::LaunchFile;

namespace {

std::string bytesOf(const LaunchFile& f) {
  std::string bytes;
  EXPECT_TRUE(ts::succeeded(format::launchFileBytes(f, &bytes)));
  return bytes;
}

LaunchFile readBack(const std::string& bytes) {
  LaunchFile f;
  util::UniqueFile in(fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb"));
  // kLaunchFieldCount lets the reader take every field the table allows; the version number in the
  // bytes decides how many are present.
  format::readLaunchFile(in.get(), &f, format::kLaunchFieldCount);
  return f;
}

// Each version writes exactly the fields it carries and reads them back: what the table
// says a version holds, the writer and the reader both keep to.
TEST(LaunchFileTable, EveryVersionReadsBackWhatItWrote) {
  for (long version = format::kLaunchFormatMin; version <= format::kLaunchFormatMax; ++version) {
    SCOPED_TRACE(version);
    std::string bytes = bytesOf(ts::launchFileWithEveryField(version));
    LaunchFile f = readBack(bytes);
    // Rewriting what was read must give identical bytes. Fields a version lacks stay empty: the
    // compatibility class from version 3, the pre-uninstall class from 4, JVM options from 5,
    // mustFork only in 6 and sameJvm only in 7.
    EXPECT_EQ(bytesOf(f), bytes);
    EXPECT_EQ(f.compatibilityClass, version >= 3 ? "app.Compat" : "");
    EXPECT_EQ(f.preUninstallClass, version >= 4 ? "app.Pre" : "");
    EXPECT_EQ(f.appJvmOptions.size(), version >= 5 ? 2u : 0u);
    EXPECT_EQ(f.mustFork, version == 6);
    EXPECT_EQ(f.sameJvm, version == 7);
  }
}

// The builder's patch of the application name finds a field by walking the table,
// counted entries included.
TEST(LaunchFileTable, FieldSpanWalksCountedEntries) {
  const std::string six = bytesOf(ts::launchFileWithEveryField(6));
  struct Case {
    const char* name;
    std::string bytes;
    std::string LaunchFile::*field;
    const char* want;  // nullptr: not found
  } cases[] = {
      {"app name", six, &LaunchFile::appName, "MyApp"},
      {"after two counted lists", six, &LaunchFile::compatibilityClass, "app.Compat"},
      {"after the app JVM options", six, &LaunchFile::preUninstallClass, "app.Pre"},
      {"negative count skips nothing", ts::nulJoined({"3", "c", "", "A", "", "0", "0", "0", "-4", "0", "X", ""}),
       &LaunchFile::compatibilityClass, "X"},
      {"a version without the field", bytesOf(ts::launchFileWithEveryField(2)), &LaunchFile::compatibilityClass, nullptr},
      {"a file cut inside the name", std::string("6\0m.Main\0m.Update\0Ap", 20), &LaunchFile::appName, nullptr},
      {"a count past the end", ts::nulJoined({"6", "c", "", "A", "", "0", "0", "0", "99", "a", ""}),
       &LaunchFile::compatibilityClass, nullptr},
  };
  // start and end are byte offsets into c.bytes, with end one past the field's last character. The
  // cases show a negative count skips no entries, while a count running past the end, a file cut
  // inside the field, or a version without the field all give not found.
  for (const Case& c : cases) {
    size_t start = 0, end = 0;
    bool found = format::launchFieldSpan(c.bytes, c.field, &start, &end);
    ASSERT_EQ(found, c.want != nullptr) << c.name;
    if (found) {
      EXPECT_EQ(c.bytes.substr(start, end - start), c.want) << c.name;
    }
  }
}

}  // namespace

// One set of launch files through both readers: the launcher's (the format's table) and the
// GU's Java reader. Each prints every field it read in file order; the two must agree on
// every file, well-formed or not, or the GU would start an application differently from
// what the launcher checked.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "format/launch_file.h"
#include "launch_files.h"
#include "java_support.h"
#include "testsupport.h"
#include "util/holders.h"
#include "results.h"

namespace {

using jt::javaOut;

using format::FieldKind;
using format::LaunchFile;

// Each field followed by its NUL terminator.
std::string fields(const std::vector<std::string>& values) { return ts::nulJoined(values) + std::string(1, '\0'); }

// The file is opened in binary mode. If it cannot be opened, the default LaunchFile is returned
// unread. Otherwise at most kLaunchFieldCount fields are read into it.
LaunchFile readNative(const std::string& path) {
  LaunchFile file;
  util::UniqueFile in(fopen(path.c_str(), "rb"));
  if (in) format::readLaunchFile(in.get(), &file, format::kLaunchFieldCount);
  return file;
}

// The native reader's fields in the Java dump's form: "label=value" lines, numbers
// other than the version as the launcher's int, entries one line each.
std::string nativeDump(const std::string& path) {
  LaunchFile f = readNative(path);
  std::string out = "== " + path + "\n";
  // Rows are visited in table order, which is file order. Row 0, the version, is always printed.
  // The loop stops at the first later row whose since exceeds the file's version, so fields a
  // format lacks are not printed.
  for (int i = 0; i < format::kLaunchFieldCount; ++i) {
    const format::LaunchField& row = format::kLaunchFields[i];
    if (i > 0 && f.formatVersion < row.since) break;
    switch (row.kind) {
      case FieldKind::kNumber:
        // Only the version is printed as its stored type. Every other number is cast to int, so
        // both dumps show what the launcher would act on.
        out += std::string(row.label) + "=" +
               std::to_string(i == 0 ? f.*row.number : static_cast<int>(f.*row.number)) + "\n";
        break;
      case FieldKind::kFlag: out += std::string(row.label) + "=" + (f.*row.flag ? "1" : "0") + "\n"; break;
      case FieldKind::kText: out += std::string(row.label) + "=" + f.*row.text + "\n"; break;
      case FieldKind::kCount:
        // The printed count is what entryCount reports, not how many entries were read. A count of
        // 1000000000000 with one entry left in the file prints the full number.
        out += std::string(row.label) + "=" + std::to_string(format::entryCount(f.*row.list, f.*row.count)) + "\n";
        break;
      case FieldKind::kEntry:
        // Each entry gets its own line, all under the same label. An empty list prints nothing for
        // this row.
        for (const std::string& entry : f.*row.list) out += std::string(row.label) + "=" + entry + "\n";
        break;
    }
  }
  return out;
}

std::string bytesOf(const LaunchFile& f) {
  std::string bytes;
  // A write failure fails the current test, but the bytes are still returned, so the case list can
  // still be built.
  EXPECT_TRUE(ts::succeeded(format::launchFileBytes(f, &bytes)));
  return bytes;
}

struct Case {
  const char* name;
  std::string bytes;
  // The check only looks at the native reader's result. The Java reader is held to the same result
  // through the dump comparison below.
  std::function<void(const LaunchFile&)> check;  // what the native reader must make of it
};

TEST(LaunchFileReaders, LauncherAndGuReadTheSameFields) {
  std::string java = javaOut("runtime/bin/java");
  std::string dumpJar = javaOut("gu-test/launch-file-dump.jar");
  if (!ts::exists(java) || !ts::exists(dumpJar)) GTEST_SKIP() << "sample Java components not built (no JDK)";

  // This is 1100 characters, longer than the 1023 that fit one text field. The first 1023 go to
  // one field and the remaining 77 become the next field.
  const std::string longField(1100, 'x');
  std::vector<Case> cases = {
      {"format 6, as the builder writes it", bytesOf(ts::launchFileWithEveryField(6)),
       [](const LaunchFile& f) { EXPECT_EQ(bytesOf(f), bytesOf(ts::launchFileWithEveryField(6))) << "read back, it writes the same bytes"; }},
      {"format 7 carries Same JVM", bytesOf(ts::launchFileWithEveryField(7)), [](const LaunchFile& f) { EXPECT_TRUE(f.sameJvm); }},
      {"format 2 stops after the extra arguments",
       fields({"2", "c.Main", "", "App", "", "0", "0", "0", "1", "a.jar", "0", "not.Compat"}),
       [](const LaunchFile& f) {
         EXPECT_EQ(f.classpath, std::vector<std::string>{"a.jar"});
         EXPECT_EQ(f.compatibilityClass, "");
       }},
      {"format 6 ending before its optional fields",
       fields({"6", "c.Main", "", "App", "", "1", "256", "0", "0", "1", "--x"}),
       [](const LaunchFile& f) {
         EXPECT_EQ(f.extraArgs, std::vector<std::string>{"--x"});
         EXPECT_EQ(f.compatibilityClass, "");
         EXPECT_FALSE(f.mustFork);
       }},
      {"a count beyond the end of the file", fields({"6", "c.Main", "", "App", "", "0", "0", "0", "1000000000000", "a.jar"}),
       [](const LaunchFile& f) {
         // The count is kept exactly as read, even though the file holds only one entry after it.
         // The reader must not try to read that many.
         EXPECT_EQ(format::entryCount(f.classpath, f.classpathCount), 1000000000000L);
         EXPECT_LE(f.classpath.size(), 2u);
       }},
      {"negative counts read no entries",
       fields({"5", "c.Main", "", "App", "", "0", "-1", "-1", "-3", "-2", "c.Compat", "", "", "-1", "-Dx"}),
       [](const LaunchFile& f) {
         EXPECT_TRUE(f.classpath.empty());
         EXPECT_EQ(f.compatibilityClass, "c.Compat");
         EXPECT_EQ(format::entryCount(f.appJvmOptions, f.appJvmOptionCount), -1);
       }},
      // A field too long for its size is cut, and its rest becomes the next field.
      {"an over-long class name shifts the fields after it",
       fields({"6", "c.Main", longField, "App"}),
       [&](const LaunchFile& f) {
         EXPECT_EQ(f.classOnUpdate, longField.substr(0, 1023));
         EXPECT_EQ(f.appName, longField.substr(1023));
         EXPECT_EQ(f.osIcns, "App");
       }},
      {"numbers parsed like atol", fields({" +6junk", "c.Main", "", "App", "", "1x", "99999999999999999999", "-7", "0", "0",
                                           "", "", "", "0", "7"}),
       [](const LaunchFile& f) {
         // The version reads like atol: leading space and sign are accepted, then digits until the
         // first other character. So " +6junk" gives 6.
         EXPECT_EQ(f.formatVersion, 6);
         EXPECT_TRUE(f.urlRequired);
         EXPECT_FALSE(f.mustFork);
       }},
      {"empty file", "", [](const LaunchFile& f) { EXPECT_EQ(f.formatVersion, 0); }},
      {"text where the version belongs", fields({"VER", "c.Main"}),
       [](const LaunchFile& f) { EXPECT_EQ(f.mainClass, "c.Main"); }},
  };

  ts::TempDir dir;
  std::vector<std::string> argv = {java, "-cp", javaOut("gu/tessaron-gu.jar") + ":" + dumpJar,
                                   "tessaron.gu.LaunchFileDump"};
  std::string expected;
  // For each case, the file is written and its path added to the Java command line. The native
  // dump is built in the same order, and the case's native check runs with its name traced.
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string path = dir / ("launch-" + std::to_string(i));
    ts::writeFile(path, cases[i].bytes);
    argv.push_back(path);
    expected += nativeDump(path);
    SCOPED_TRACE(cases[i].name);
    cases[i].check(readNative(path));
  }
  // Every file goes through one Java run, which must exit with status 0.
  ts::RunResult r = ts::run(argv);
  ASSERT_EQ(r.status, 0) << r.out;
  // Compared file by file, so a failure names the case.
  std::vector<std::string> got = ts::splitLines(r.out);
  std::vector<std::string> want = ts::splitLines(expected);
  size_t g = 0, w = 0;
  for (const Case& c : cases) {
    std::string gotBlock, wantBlock;
    // A block is a "== " header line plus every line up to the next header. at() throws if the
    // Java side printed fewer blocks than there are cases, and that fails the test instead of
    // reading past the end.
    do gotBlock += got.at(g++) + "\n"; while (g < got.size() && got[g].rfind("== ", 0) != 0);
    // The expected output is split the same way, so the two blocks for one case line up.
    do wantBlock += want.at(w++) + "\n"; while (w < want.size() && want[w].rfind("== ", 0) != 0);
    EXPECT_EQ(gotBlock, wantBlock) << c.name;
  }
}

}  // namespace

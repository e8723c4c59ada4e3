/*
 * Tests the launch-property helpers by their results: the NUL-separated list built by
 * addStaticProperty and addDynamicProperty and copied by allocLaunchProperties, the rows
 * readLastSuccessfulOptions appends from an options file, and the naming, writing and retry
 * schedule of writeLaunchPropertiesFile. Stdout is captured around each call so the log lines can
 * be checked. RecordedIo is passed as a LaunchPropsFileIo to replace file creation and sleeping,
 * so the retry order is checked without real waits. Its static state carries over between tests
 * and is reset before each use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "install/props.h"
#include "install/launch_props.h"
#include "launch_files.h"
#include "testsupport.h"
#include "util/clock.h"
#include "util/holders.h"
#include "util/paths.h"

using util::Status;
using util::UniqueMem;
using util::kPathSize;
using util::millisleep;
using util::ok;
using util::systemTimeMillis;
using install::LaunchPropsFileIo;
using install::addDynamicProperty;
using install::addStaticProperty;
using install::allocLastSuccessfulOptionsPath;
using install::allocLaunchProperties;
using install::kLaunchPropsMargin;
using install::kLsoPathSize;
using install::makeLaunchPropertiesFile;
using install::propsLen;
using install::readLastSuccessfulOptions;
using install::writeLaunchPropertiesFile;

namespace {


// The string spans the first propsLen bytes, separators included, so it compares directly with
// ts::nulJoined of the expected rows.
std::string listText(const char* list) { return std::string(list, propsLen(list)); }

// In these cases a tsdyna_update_url row follows only when the static URL is exactly "D" and a
// dynamic URL is given. Lowercase "d", a real URL or an empty one (stored as \x04) give the static
// row alone.
TEST(LaunchProps, CopyOfDriverListGetsLauncherRowsInOrder) {
  // Zero-filled, so it begins as an empty list with room of kLaunchPropsMargin.
  std::vector<char> driver(kLaunchPropsMargin, 0);
  ASSERT_TRUE(addStaticProperty(driver.data(), driver.size(), "app_name", "App"));
  ASSERT_TRUE(addDynamicProperty(driver.data(), driver.size(), "update_url", "http://dyn/"));
  ASSERT_TRUE(addStaticProperty(driver.data(), driver.size(), "empty", ""));
  const std::vector<std::string> driverRows = {"tsstat_app_name", "App", "tsdyna_update_url", "http://dyn/",
                                               "tsstat_empty", "\x04"};
  const std::vector<std::string> tailRows = {"tsstat_app_dir", "/m/comp", "tsstat_jre_name", "MyJre",
                                             "tsstat_launched_from_dynprops", "/abs/wrapper"};
  struct Case {
    const char* staticUrl;
    const char* dynamicUrl;
    std::vector<std::string> urlRows;
  } cases[] = {
      {"D", "http://dyn/", {"tsstat_update_url", "D", "tsdyna_update_url", "http://dyn/"}},
      {"D", nullptr, {"tsstat_update_url", "D"}},
      {"d", "http://dyn/", {"tsstat_update_url", "d"}},
      {"http://static/", "http://dyn/", {"tsstat_update_url", "http://static/"}},
      {"", "http://dyn/", {"tsstat_update_url", "\x04"}},
  };
  for (const Case& c : cases) {
    size_t capacity = 0;
    testing::internal::CaptureStdout();
    UniqueMem<char> list(
        allocLaunchProperties(driver.data(), &capacity, c.staticUrl, c.dynamicUrl, "/m/comp", "MyJre", "/abs/wrapper"));
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(list);
    EXPECT_NE(out.find("[Extractor] Creating launch properties\n"), std::string::npos);
    // The copy's capacity is the driver list's length plus the margin; an empty driver list gives
    // exactly kLaunchPropsMargin, as checked below.
    EXPECT_EQ(capacity, propsLen(driver.data()) + kLaunchPropsMargin);
    std::vector<std::string> rows = driverRows;
    rows.insert(rows.end(), c.urlRows.begin(), c.urlRows.end());
    rows.insert(rows.end(), tailRows.begin(), tailRows.end());
    EXPECT_EQ(listText(list.get()), ts::nulJoined(rows)) << c.staticUrl;
  }

  // An empty driver list: the launcher's rows stand alone.
  const char empty[2] = {0, 0};
  size_t capacity = 0;
  testing::internal::CaptureStdout();
  // The null dynamic URL means only the static update_url row joins the tail rows.
  UniqueMem<char> list(allocLaunchProperties(empty, &capacity, "u", nullptr, "/m/comp", "MyJre", "/abs/wrapper"));
  testing::internal::GetCapturedStdout();
  std::vector<std::string> rows = {"tsstat_update_url", "u"};
  rows.insert(rows.end(), tailRows.begin(), tailRows.end());
  EXPECT_EQ(listText(list.get()), ts::nulJoined(rows));
  EXPECT_EQ(capacity, kLaunchPropsMargin);
}

// A trailing slash on the master folder and a leading path on the runtime name both reduce to the
// same path. A name of kLsoPathSize characters yields null and logs "path too long".
TEST(LaunchProps, OptionsFilePathUsesTheRuntimeFolderName) {
  testing::internal::CaptureStdout();
  UniqueMem<char> a(allocLastSuccessfulOptionsPath("/m", "Tessaron-J-1-complete"));
  UniqueMem<char> b(allocLastSuccessfulOptionsPath("/m/", "/x/y/Tessaron-J-1-complete"));
  UniqueMem<char> tooLong(allocLastSuccessfulOptionsPath("/m", std::string(kLsoPathSize, 'n').c_str()));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_STREQ(a.get(), "/m/TSApps/JRE-LastSuccessfulOptions-Tessaron-J-1-complete");
  EXPECT_STREQ(b.get(), "/m/TSApps/JRE-LastSuccessfulOptions-Tessaron-J-1-complete");
  EXPECT_EQ(tooLong.get(), nullptr);
  EXPECT_NE(out.find("path too long"), std::string::npos);
}

struct OptionsRead {
  bool ok;
  std::string rows;  // the rows added after a one-row list
  std::vector<std::string> options;
  std::string log;
};

// The list is seeded with one row so that the rows the read appends can be cut out after it.
OptionsRead readOptions(const char* lsoPath, size_t capacity = 4096) {
  std::vector<char> list(capacity, 0);
  addStaticProperty(list.data(), list.size(), "a", "b");
  size_t before = propsLen(list.data());
  std::vector<UniqueMem<char>> options;
  testing::internal::CaptureStdout();
  OptionsRead r;
  r.ok = readLastSuccessfulOptions(list.data(), list.size(), lsoPath, &options);
  r.log = testing::internal::GetCapturedStdout();
  size_t len = propsLen(list.data());
  // The +1 steps over the NUL that ends the seed row's value; when nothing was added, rows stays
  // empty.
  r.rows = len > before ? std::string(list.data() + before + 1, len - before - 1) : "";
  for (const UniqueMem<char>& o : options) r.options.push_back(o.get());
  return r;
}

TEST(LaunchProps, OptionsFileRowsAndLogLines) {
  ts::TempDir dir;
  const std::string lso = dir / "JRE-LastSuccessfulOptions-J";
  const std::string o99(99, 'x');
  const std::string o100 = std::string(99, 'y') + "z";
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    // Set only where the written count must differ from the entries, as in the "negative count"
    // and "short file" cases.
    std::optional<long> count;
    std::vector<std::string> rows;
    std::vector<std::string> options;
    std::vector<std::string> logLines;
  } cases[] = {
      {"two options",
       {"-Dx=1", "-Xss2m"},
       {},
       {"tsstat_jvm_options_count", "2", "tsstat_jvm_options_0", "-Dx=1", "tsstat_jvm_options_1", "-Xss2m"},
       {"-Dx=1", "-Xss2m"},
       {"[Extractor] JRE LSO file exists\n", "[Extractor] Found 2 JVM Options\n",
        "[Extractor] Launch Prop: jvm_options_1 = -Xss2m\n"}},
      {"count 0", {}, {}, {"tsstat_jvm_options_count", "0"}, {}, {"[Extractor] Found 0 JVM Options\n"}},
      {"negative count", {"-Dignored"}, -2, {"tsstat_jvm_options_count", "-2"}, {}, {"Found -2 JVM Options\n"}},
      {"short file", {"a"}, 3,
       {"tsstat_jvm_options_count", "3", "tsstat_jvm_options_0", "a", "tsstat_jvm_options_1", "\x04",
        "tsstat_jvm_options_2", "\x04"},
       {"a", "", ""}, {}},
      {"99 and 100 characters",
       {o99, o100},
       {},
       {"tsstat_jvm_options_count", "2", "tsstat_jvm_options_0", o99, "tsstat_jvm_options_1", o100},
       {o99, o100},
       {"[Extractor] Launch Prop: jvm_options_0 = " + o99 + "\n",
        "[Extractor] Launch Prop: jvm_options_1 = " + o100.substr(0, 99) + "...\n"}},
  };
  // A negative count adds only the count row. A count above the entries fills the missing options
  // with empty strings, stored as \x04. The log shows 99 characters whole, but a 100-character
  // option as its first 99 plus "...".
  for (const Case& c : cases) {
    std::string error;
    ASSERT_TRUE(ts::writeOptionsFile(lso, c.entries, &error, c.count)) << error;
    OptionsRead r = readOptions(lso.c_str());
    EXPECT_TRUE(r.ok) << c.name;
    EXPECT_EQ(r.rows, ts::nulJoined(c.rows)) << c.name;
    EXPECT_EQ(r.options, c.options) << c.name;
    EXPECT_NE(r.log.find("[Extractor] Checking LSO file\n"), std::string::npos) << c.name;
    EXPECT_NE(r.log.find("[Extractor] Reading " + lso + "\n"), std::string::npos) << c.name;
    for (const std::string& line : c.logLines) EXPECT_NE(r.log.find(line), std::string::npos) << c.name << line;
  }
}

// A missing file is not an error and is not retried. A null path means no private runtime, so
// nothing is read.
TEST(LaunchProps, MissingOrNoOptionsFileAddsNothing) {
  ts::TempDir dir;
  OptionsRead missing = readOptions((dir / "absent").c_str());
  EXPECT_TRUE(missing.ok);
  EXPECT_EQ(missing.rows, "");
  EXPECT_NE(missing.log.find("JRE LSO file does not exist\n"), std::string::npos);
  EXPECT_EQ(missing.log.find("Retrying"), std::string::npos);

  OptionsRead none = readOptions(nullptr);
  EXPECT_TRUE(none.ok);
  EXPECT_EQ(none.rows, "");
  EXPECT_NE(none.log.find("Not a private JRE (no need to check for LSO file)\n"), std::string::npos);
  EXPECT_EQ(none.log.find("[Extractor] Reading"), std::string::npos);
}

// A huge count in a short file would add empty options without end; the
// list's capacity stops it with an error instead of running past the block.
TEST(LaunchProps, OptionsBeyondTheListCapacityAreRefused) {
  ts::TempDir dir;
  const std::string lso = dir / "lso";
  std::string error;
  // One billion options with no entries behind them; only the list's 4096-byte capacity can end
  // the loop.
  ASSERT_TRUE(ts::writeOptionsFile(lso, {}, &error, 1000000000L));
  OptionsRead r = readOptions(lso.c_str());
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.log.find("property list full"), std::string::npos);
}

// The name is the folder, TSLaunchProperties-, digits and a count. An empty folder gives -2 and
// one more file gives -3, so the count follows the folder's entries. An absent folder gives -0.
TEST(LaunchProps, FileNamesCountTheFolderEntries) {
  ts::TempDir dir;
  char first[kPathSize];
  char second[kPathSize];
  ASSERT_NE(makeLaunchPropertiesFile(first, sizeof first, dir.path().c_str()), nullptr);
  std::regex pattern(dir.path() + "/TSLaunchProperties-[0-9]+-2");
  EXPECT_TRUE(std::regex_match(first, pattern)) << first;
  ts::writeFile(first, "x");
  ASSERT_NE(makeLaunchPropertiesFile(second, sizeof second, dir.path().c_str()), nullptr);
  EXPECT_NE(std::string(first), std::string(second));
  EXPECT_EQ(std::string(second).substr(std::string(second).size() - 2), "-3");

  ASSERT_NE(makeLaunchPropertiesFile(first, sizeof first, (dir / "absent").c_str()), nullptr);
  EXPECT_EQ(std::string(first).substr(std::string(first).size() - 2), "-0");

  // 40 bytes cannot hold the scratch path plus the name, so null comes back.
  char small[40];
  testing::internal::CaptureStdout();
  EXPECT_EQ(makeLaunchPropertiesFile(small, sizeof small, dir.path().c_str()), nullptr);
  testing::internal::GetCapturedStdout();
}

// Length 21 is "tsstat_k" (8) + NUL + \x04 (1) + NUL + "tsdyna_d" (8) + NUL + "v" (1). The file
// holds exactly these bytes, with no final NUL and no retries.
TEST(LaunchProps, WrittenFileHoldsTheListWithoutFinalNul) {
  ts::TempDir dir;
  std::vector<char> list(100, 0);
  addStaticProperty(list.data(), list.size(), "k", "");
  addDynamicProperty(list.data(), list.size(), "d", "v");
  char path[kPathSize];
  testing::internal::CaptureStdout();
  Status rc = writeLaunchPropertiesFile(path, sizeof path, dir.path().c_str(), list.data());
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, Status::kOk);
  EXPECT_EQ(ts::readFile(path), ts::nulJoined({"tsstat_k", "\x04", "tsdyna_d", "v"}));
  EXPECT_EQ(ts::listDir(dir.path()).size(), 1u);
  const std::vector<std::string> lines = {"[Extractor] Writing launch properties file\n",
                                          "[Extractor] Writing launch properties to " + std::string(path) + "\n",
                                          "[Extractor] Launch properties length is 21\n", "[Extractor] Writing to file\n",
                                          "[Extractor] Finished writing launch properties file\n"};
  for (const std::string& line : lines)
    EXPECT_NE(out.find(line), std::string::npos) << line;
  EXPECT_EQ(out.find("[Retry]"), std::string::npos);
}

// With a real sleep, six failed creations take five 500 ms waits, and only the five retries log
// "[Retry]".
TEST(LaunchProps, UnwritableFolderTriesSixNamesThenGivesUp) {
  ts::TempDir dir;
  ts::writeFile(dir / "file", "");
  const std::string folder = dir / "file/sub";  // its parent is a file: nothing can be created there
  std::vector<char> list(100, 0);
  addStaticProperty(list.data(), list.size(), "k", "v");
  char path[kPathSize];
  auto start = std::chrono::steady_clock::now();
  testing::internal::CaptureStdout();
  Status rc = writeLaunchPropertiesFile(path, sizeof path, folder.c_str(), list.data());
  std::string out = testing::internal::GetCapturedStdout();
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(rc, Status::kPropsUnwritable);
  EXPECT_EQ(ts::countOccurrences(out, "[Retry] Writing launch properties to " + folder + "/TSLaunchProperties-"), 5u);
  EXPECT_NE(out.find("Unable to write Launch Properties file! Cannot run!\n"), std::string::npos);
  EXPECT_GE(elapsed, std::chrono::milliseconds(2500));  // five sleeps of 500 ms
}

// Stand-ins for the writer's file creation and sleep: the first `failures`
// creations fail, and every call is recorded in order.
struct RecordedIo {
  // How many of the next create calls fail before real creation begins.
  static int failures;
  static int error;  // what a failed creation reports
  static std::vector<std::string> calls;
  // Every path handed to create, so the test can check that no name is tried twice.
  static std::vector<std::string> paths;
  static FILE* create(const char* path) {
    calls.push_back("create");
    paths.push_back(path);
    if (failures > 0) {
      --failures;
      errno = error;
      return nullptr;
    }
    // "wbx" opens exclusively, so an existing file makes fopen fail instead of being truncated.
    return fopen(path, "wbx");
  }
  static void sleep(long milliseconds) { calls.push_back("sleep " + std::to_string(milliseconds)); }
};
int RecordedIo::failures = 0;
// EACCES is the default; the test that sets EEXIST restores it because these statics outlive each
// test.
int RecordedIo::error = EACCES;
std::vector<std::string> RecordedIo::calls;
std::vector<std::string> RecordedIo::paths;

// A failed first attempt is retried at once; each failed retry is followed by
// 500 ms, the last one too, and six failures end with 99.
TEST(LaunchProps, RetriesFollowAtOnceThenAfterEachFailedRetrySleep) {
  const std::string c = "create", s = "sleep 500";
  struct Case {
    int failures;
    std::vector<std::string> calls;
    Status rc;
  } cases[] = {
      {0, {c}, Status::kOk},
      {1, {c, c}, Status::kOk},
      {2, {c, c, s, c}, Status::kOk},
      {5, {c, c, s, c, s, c, s, c, s, c}, Status::kOk},
      {6, {c, c, s, c, s, c, s, c, s, c, s}, Status::kPropsUnwritable},
  };
  std::vector<char> list(100, 0);
  addStaticProperty(list.data(), list.size(), "k", "v");
  // Create first, then sleep, as the LaunchPropsFileIo fields are declared.
  const LaunchPropsFileIo io = {RecordedIo::create, RecordedIo::sleep};
  for (const Case& k : cases) {
    // A fresh folder each case, so files written by earlier cases cannot change the names or
    // counts.
    ts::TempDir dir;
    RecordedIo::failures = k.failures;
    RecordedIo::calls.clear();
    char path[kPathSize];
    testing::internal::CaptureStdout();
    Status rc = writeLaunchPropertiesFile(path, sizeof path, dir.path().c_str(), list.data(), io);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, k.rc) << k.failures;
    EXPECT_EQ(RecordedIo::calls, k.calls) << k.failures;
    // Each retry forms a fresh name and says so.
    size_t creates = static_cast<size_t>(std::count(k.calls.begin(), k.calls.end(), c));
    // Every create after the first is a retry, and each logs the fresh name it tries.
    EXPECT_EQ(ts::countOccurrences(out, "[Retry] Writing launch properties to " + dir.path() + "/TSLaunchProperties-"),
              creates - 1)
        << k.failures;
    // The "Cannot run" line appears exactly when every attempt failed.
    EXPECT_EQ(out.find("Unable to write Launch Properties file! Cannot run!\n") != std::string::npos,
              k.rc == Status::kPropsUnwritable)
        << k.failures;
    if (k.rc == Status::kOk) {
      EXPECT_EQ(ts::readFile(path), ts::nulJoined({"tsstat_k", "v"})) << k.failures;
    }
  }
}

// Names that someone took in advance (predictable as they are) are passed
// over at once, each for a new one, without waiting: many of them still end
// in a written file.
TEST(LaunchProps, NamesTakenInAdvanceAreSkippedWithoutWaiting) {
  std::vector<char> list(100, 0);
  addStaticProperty(list.data(), list.size(), "k", "v");
  const LaunchPropsFileIo io = {RecordedIo::create, RecordedIo::sleep};
  ts::TempDir dir;
  // 300 EEXIST failures: the 301st create succeeds, with no sleep anywhere in the calls.
  RecordedIo::failures = 300;
  RecordedIo::error = EEXIST;
  RecordedIo::calls.clear();
  RecordedIo::paths.clear();
  char path[kPathSize];
  testing::internal::CaptureStdout();
  Status rc = writeLaunchPropertiesFile(path, sizeof path, dir.path().c_str(), list.data(), io);
  testing::internal::GetCapturedStdout();
  // Restored before the checks, so later tests see EACCES even when one of them fails.
  RecordedIo::error = EACCES;
  EXPECT_EQ(rc, Status::kOk);
  EXPECT_EQ(RecordedIo::calls, std::vector<std::string>(301, "create"));
  std::sort(RecordedIo::paths.begin(), RecordedIo::paths.end());
  // Sorted so that std::unique returns end only when no path was tried twice.
  EXPECT_EQ(std::unique(RecordedIo::paths.begin(), RecordedIo::paths.end()), RecordedIo::paths.end());
  EXPECT_EQ(ts::readFile(path), ts::nulJoined({"tsstat_k", "v"}));
}

TEST(LaunchProps, TimeHelpers) {
  // time() truncates to whole seconds, so systemTimeMillis can only be equal or later.
  uint64_t before = static_cast<uint64_t>(time(nullptr)) * 1000;
  EXPECT_GE(static_cast<uint64_t>(systemTimeMillis()), before);
  // Each sleep must last at least the milliseconds asked for, measured on the steady clock.
  for (long ms : {500L, 1500L}) {
    auto start = std::chrono::steady_clock::now();
    millisleep(ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ms));
  }
}

}  // namespace

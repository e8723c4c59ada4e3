/*
 * Checks the util log's record format and its file output. Each record starts with + and the
 * milliseconds since lastTimestamp, padded to ten columns. Tests reset that shared global first,
 * so setting it to 0 makes the next prefix +0. Records go to stdout, captured with gtest, and also
 * to the FILE that setFileToLogTo or setupFileLogging installs, until closeLoggedFile or
 * setFileToLogTo(nullptr) clears fileToLogTo again.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>

#include "testsupport.h"
#include "util/clock.h"
#include "util/log.h"

using util::closeLoggedFile;
using util::fileToLogTo;
using util::lastTimestamp;
using util::logEndSection;
using util::logError;
using util::logMessage;
using util::logStartSection;
using util::setFileToLogTo;
using util::setupFileLogging;
using util::systemTimeMillis;

namespace {


TEST(Log, FirstRecordHasZeroPrefixAndLaterOnesCountMilliseconds) {
  lastTimestamp = 0;
  testing::internal::CaptureStdout();
  logMessage("[Extractor] one %d\n", 1);
  // two has no line end, so the prefix of three follows it on the same line.
  logMessage("two");
  logMessage("three\n");
  std::string out = testing::internal::GetCapturedStdout();
  // +0 followed by eight blanks is the ten-column prefix.
  EXPECT_EQ(out.substr(0, 10), "+0        ");
  // A record without a line end is followed on the same line by the next prefix.
  EXPECT_TRUE(std::regex_match(out, std::regex(R"(\+0        \[Extractor\] one 1\n\+\d +two\+\d +three\n)")))
      << out;
}

// Text from a file (a version, a record name) with terminal controls in it is
// escaped in the console and the log file alike; the record's own line ends
// and tabs stay, and long records are written whole.
TEST(Log, ControlCharactersFromTextAreEscaped) {
  ts::TempDir dir;
  FILE* file = fopen((dir / "log").c_str(), "w+");
  ASSERT_NE(file, nullptr);
  // Records now go to the file as well as to stdout, so both can be compared against one expected
  // text.
  setFileToLogTo(file);
  lastTimestamp = 0;
  testing::internal::CaptureStdout();
  const std::string hostile = std::string("1\x1b]0;owned\x07\r\n2\x7f") + '\0' + "3";
  // %s stops at the NUL, so the 3 after it never reaches the log; the escaped NUL comes from the
  // %c argument 0. CR becomes \x0d while LF and the leading tab stay, and the 3000 v's show that
  // nothing is cut for length.
  logMessage("\t[Version] %s|%c|%s\n", hostile.c_str(), 0, std::string(3000, 'v').c_str());
  std::string out = testing::internal::GetCapturedStdout();
  setFileToLogTo(nullptr);
  fclose(file);
  const std::string expected =
      "+0        \t[Version] 1\\x1b]0;owned\\x07\\x0d\n2\\x7f|\\x00|" + std::string(3000, 'v') + "\n";
  EXPECT_EQ(out, expected);
  EXPECT_EQ(ts::readFile(dir / "log"), expected);
}

TEST(Log, LongElapsedTimesAreWrittenInFull) {
  // The previous record is set 123456789 ms back, so the elapsed count has nine digits, more than
  // the padding holds. It is written whole, followed by a single blank.
  lastTimestamp = systemTimeMillis() - 123456789;
  testing::internal::CaptureStdout();
  logMessage("x\n");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::regex_match(out, std::regex(R"(\+12345\d{4} x\n)"))) << out;
}

TEST(Log, ErrorAndSectionBanners) {
  testing::internal::CaptureStdout();
  logError("bad %s\n", "thing");
  logStartSection("Extracting wrapper tail\n");
  logEndSection("Extracting tail\n");
  std::vector<std::string> got = ts::splitLines(testing::internal::GetCapturedStdout());
  std::vector<std::string> bodies;
  // Lines that start with + and have at least ten characters are taken as prefixed, and everything
  // up to the first blank after the + is cut off; other lines stay whole.
  for (const std::string& l : got) bodies.push_back(l.size() >= 10 && l[0] == '+' ? l.substr(l.find(' ', 1) + 1) : l);
  // Strip the padding blanks of the prefix.
  for (std::string& b : bodies) b.erase(0, b.find_first_not_of(' '));
  // An error is framed by lines of 43 asterisks. A section start is framed by 48 plus signs and an
  // end by 48 minus signs, each with its title after Start: or End: and an empty line before the
  // closing rule.
  std::vector<std::string> want = {std::string(43, '*'), "bad thing", std::string(43, '*'),
                                   std::string(48, '+'), "+++ Start: Extracting wrapper tail", "",
                                   std::string(48, '+'), std::string(48, '-'), "--- End: Extracting tail", "",
                                   std::string(48, '-')};
  EXPECT_EQ(bodies, want);
}

TEST(Log, FileLoggingNamesFileByTimeAndClosesWithLastRecord) {
  ts::TempDir dir;
  std::string master = dir / "master";
  ts::makeDirs(master + "/logs");  // the log itself creates no folders
  testing::internal::CaptureStdout();
  // Creates a file named Wrapper- with the date, time and milliseconds in the given folder. The
  // Logging to notice goes to the console only.
  setupFileLogging((master + "/logs").c_str());
  logMessage("[Extractor] in the file\n");
  // Closing writes a last record into the file and then clears fileToLogTo, so the next record
  // reaches the console alone.
  closeLoggedFile();
  logMessage("[Extractor] console only\n");
  std::string console = testing::internal::GetCapturedStdout();

  std::vector<std::string> files = ts::listDir(master + "/logs");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0], std::regex(R"(Wrapper-\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d-\d{3}\.log)")))
      << files[0];
  std::string content = ts::readFile(master + "/logs/" + files[0]);
  EXPECT_EQ(content.find("Logging to"), std::string::npos);
  EXPECT_NE(console.find("[Extractor] Logging to " + master + "/logs/Wrapper-"), std::string::npos);
  std::vector<std::string> fileLines = ts::splitLines(content);
  ASSERT_EQ(fileLines.size(), 2u);
  EXPECT_NE(fileLines[0].find("[Extractor] in the file"), std::string::npos);
  EXPECT_NE(fileLines[1].find("[Utils] Closing logging file."), std::string::npos);
  EXPECT_NE(console.find("console only"), std::string::npos);
  EXPECT_EQ(fileToLogTo, nullptr);
}

TEST(Log, OverlongLogFolderKeepsConsoleLogging) {
  // With a folder name of 1100 characters, setupFileLogging declines with a too long message and
  // file logging stays off.
  std::string folder = "/tmp/" + std::string(1100, 'x');
  testing::internal::CaptureStdout();
  setupFileLogging(folder.c_str());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(fileToLogTo, nullptr);
  EXPECT_NE(out.find("too long"), std::string::npos);
}

// The log can hold paths and parameters of the user's run: nobody else reads it.
TEST(Log, LogFileIsTheOwnersAlone) {
  ts::TempDir dir;
  testing::internal::CaptureStdout();
  setupFileLogging(dir.path().c_str());
  closeLoggedFile();
  testing::internal::GetCapturedStdout();
  std::vector<std::string> files = ts::listDir(dir.path());
  ASSERT_EQ(files.size(), 1u);
  struct stat st;
  // lstat shows a regular file with mode 0600, not a link.
  ASSERT_EQ(lstat((dir / files[0]).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace

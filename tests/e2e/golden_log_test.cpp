// The log file of a first install, line by line, against a reviewed copy
// under tests/e2e/golden/. Every line of it is someone's evidence when an
// install goes wrong, so each must say what was done, when it was done: a
// moved, lost or new line shows up here as a diff.
//
// After an intended change of the log, regenerate the copy and review its diff:
//   TESSARON_REGENERATE_GOLDEN=1 ctest --test-dir build -R GoldenLog
//
// Only the main thread writes the log file (the splash and the downloader
// print to the console alone, and the class-data dump's own output is not
// logged), and no line of it depends on how busy the machine is, so no line
// needs filtering: what varies from run to run is masked instead (see mask()).
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "results.h"

namespace {

const char kGolden[] = "tests/e2e/golden/first_install.log";

// The elapsed prefix "+%-8llu " becomes "+ms ", wherever a record starts (a
// record whose text has no line end is followed on the same line by the
// next record's prefix). Only a plus sign, digits and exactly the format's
// padding count as a prefix.
std::string maskElapsed(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '+') {
      size_t digits = 0;
      while (i + 1 + digits < text.size() && isdigit(static_cast<unsigned char>(text[i + 1 + digits]))) ++digits;
      size_t blanks = (digits < 8 ? 8 - digits : 0) + 1;
      size_t end = i + 1 + digits + blanks;
      if (digits > 0 && end <= text.size() && text.compare(i + 1 + digits, blanks, std::string(blanks, ' ')) == 0) {
        out += "+ms ";
        i = end;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

class GoldenLog : public testing::Test {
 protected:
  void SetUp() override {
    if (!ts::sandboxAvailable()) GTEST_SKIP() << "no private mount namespace here";
    if (!e2e::sampleComponentsBuilt()) GTEST_SKIP() << "sample Java components were not built";
    ts::makeDirs(dir / "home");
    ts::makeDirs(dir / "opt");
    ts::makeDirs(dir / "cwd");
    e2e::writeSplash(dir / "splash.png");
  }

  // What differs between two runs of the same installer, or two builds of
  // it: the places (the test's folder, the home folder the installer sees
  // inside its mount namespace), the random names of temporary folders and
  // launch-properties files, the elapsed times, the key (made per test binary),
  // the digest of a signed range (the signature inside it is salted) and the
  // length of the launch-properties file.
  std::string mask(std::string text, const std::string& publicKeyHex) {
    struct passwd* pw = getpwuid(getuid());
    std::string home = pw ? pw->pw_dir : "";
    text = maskElapsed(text);
    text = replaceAll(text, dir.path(), "<dir>");
    if (home.size() > 1) text = replaceAll(text, home + "/", "<home>/");
    if (!publicKeyHex.empty()) text = replaceAll(text, publicKeyHex, "<key>");
    text = std::regex_replace(text, std::regex("TessaronTemp-[A-Za-z0-9]{6}"), "TessaronTemp-XXXXXX");
    text = std::regex_replace(text, std::regex("TSLaunchProperties-[0-9A-Za-z_-]+"), "TSLaunchProperties-XXXXXX");
    text = std::regex_replace(text, std::regex("(Produced hash: )[0-9A-Fa-f]{64}"), "$1<digest>");
    // The file holds the places above and the key: its length varies with them.
    text = std::regex_replace(text, std::regex("(Launch properties length is )[0-9]+"), "$1<length>");
    return text;
  }

  ts::TempDir dir;
};

TEST_F(GoldenLog, FirstInstallLogsItsWorkInOrder) {
  pack::WrapperSettings s = e2e::sampleSettings(dir / "splash.png");
  s.guVersion = "3";
  s.appVersion = "7";
  s.jreVersion = "5";
  s.jreFolder = e2e::javaOut("fake-runtime");
  s.updateUrl = "http://0.0.254.254/updates";  // marked invalid: nothing is fetched
  std::string installer = e2e::buildInstaller(s, dir / "installer");

  ts::RunOptions options;
  options.sandboxHome = dir / "home";
  options.sandboxOpt = dir / "opt";
  options.cwd = dir / "cwd";
  options.env = {"TESSARON_FAKE_JAVA_LOG=" + dir / "java.log", "DISPLAY="};
  ts::RunResult r = ts::run({installer}, options);
  ASSERT_EQ(r.status, 0) << r.out;

  std::string logs = dir / "home/.Tessaron/Tessaron-App/logs";
  std::vector<std::string> files = ts::listDir(logs);
  ASSERT_EQ(files.size(), 1u) << r.out;
  std::string key;
  ASSERT_TRUE(ts::succeeded(pack::publicKeyHexOf(e2e::signingKey(), &key)));
  std::string actual = mask(ts::readFile(logs + "/" + files[0]), key);

  std::string golden = ts::sourcePath(kGolden);
  if (getenv("TESSARON_REGENERATE_GOLDEN")) {
    ts::writeFile(golden, actual);
    GTEST_SKIP() << "wrote " << golden << "; review its diff before committing it";
  }
  ASSERT_TRUE(ts::exists(golden)) << golden << " is missing; see the top of " << __FILE__;
  std::string want = ts::readFile(golden);
  if (want == actual) return;
  ts::writeFile(dir / "actual.log", actual);
  ts::RunResult diff = ts::run({"diff", "-u", "--label", kGolden, "--label", "this run (masked)", golden,
                                dir / "actual.log"});
  std::vector<std::string> wantLines = ts::splitLines(want), gotLines = ts::splitLines(actual);
  size_t line = 0;
  while (line < wantLines.size() && line < gotLines.size() && wantLines[line] == gotLines[line]) ++line;
  ADD_FAILURE() << "the log differs from " << kGolden << " from line " << line + 1 << " on:\n"
                << diff.out << "\nAn intended change: rerun with TESSARON_REGENERATE_GOLDEN=1 and review the diff.";
}

}  // namespace

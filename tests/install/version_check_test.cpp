/*
 * Runs getJavaVersion and jreMatchesVersionRequirement against small shell scripts that print a
 * chosen banner to standard error when given -version. The version comes back as a string holding
 * the major number. A 1.x banner gives its second part and any other banner its first, and "0" is
 * returned when there is no number or the program cannot run. The match logs the detected version
 * beside the raw requirement. The last test checks that odd characters in a path are passed
 * through untouched and that an over-long path is refused.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

#include "install/version_check.h"
#include "testsupport.h"

using install::getJavaVersion;
using install::jreMatchesVersionRequirement;

namespace {

// A stand-in java that prints a banner on standard error, as runtimes do.
std::string fakeJava(const ts::TempDir& dir, const std::string& name, const std::string& banner) {
  std::string path = dir / name;
  // Any argument other than -version makes the script exit with status 3 and print nothing. The
  // banner goes to standard error, so that is the stream the version reader must take it from.
  ts::writeFile(path, "#!/bin/sh\n[ \"$1\" = -version ] || exit 3\nprintf '%s\\n' '" + banner + "' >&2\n");
  chmod(path.c_str(), 0755);
  return path;
}

TEST(VersionCheck, BannersAgainstRequirements) {
  ts::TempDir dir;
  struct Case {
    const char* banner;  // nullptr: a runtime that cannot start
    const char* version;
    const char* required;
    bool matches;
  };
  const Case cases[] = {
      {"java version \"1.8.0_45\"", "8", "5", true},
      {"java version \"1.8.0_45\"", "8", "8", true},
      {"java version \"1.8.0_45\"", "8", "9", false},
      {"java version \"1.6.0\"", "6", "1.6", true},  // the requirement counts as 1
      {"java version \"1.10.2\"", "10", "10", true},
      {"java version \"1.8\"", "8", "8", true},
      {"openjdk version \"11.0.2\" 2019-01-15", "11", "5", true},
      {"openjdk version \"11.0.2\" 2019-01-15", "11", "17", false},
      {"openjdk version \"17.0.15\" 2025-04-15", "17", "17", true},
      {"openjdk version \"21\" 2023-09-19", "21", "17", true},
      {"no banner at all", "0", "1", false},
      {"no banner at all", "0", "", true},  // no number required: every runtime passes
      {"version \"beta\"", "0", "abc", true},
      {nullptr, "0", "8", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string java;
    if (c.banner) {
      // Each case gets its own script name through n, so no case runs a file written for an
      // earlier one.
      java = fakeJava(dir, "java" + std::to_string(n++), c.banner);
    } else {
      // A file of plain text stands for a runtime that cannot start; its version is expected to be
      // 0.
      java = dir / "not-runnable";
      ts::writeFile(java, "not a program");
    }
    EXPECT_EQ(getJavaVersion(java.c_str()), c.version) << (c.banner ? c.banner : "cannot start");
    testing::internal::CaptureStdout();
    bool matches = jreMatchesVersionRequirement(java.c_str(), c.required);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(matches, c.matches) << (c.banner ? c.banner : "cannot start") << " vs " << c.required;
    // The log line is checked for every case, including those that cannot start, which report
    // version 0.
    EXPECT_NE(log.find("[Extractor] Checking JRE version requirements: " + std::string(c.version) +
                       " vs required " + c.required + "\n"),
              std::string::npos)
        << log;
  }
}

TEST(VersionCheck, MissingRequirementFails) {
  ts::TempDir dir;
  std::string java = fakeJava(dir, "java", "openjdk version \"17.0.15\"");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(jreMatchesVersionRequirement(java.c_str(), nullptr));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("[Extractor] Versions for JREs could not be detected (0,1)\n"),
            std::string::npos);
}

TEST(VersionCheck, FakeRuntimeReportsTheVersionItIsGiven) {
  std::string java = ts::binPath("../java/fake-runtime/bin/java");
  if (!ts::exists(java)) GTEST_SKIP() << "fake runtime not built";
  EXPECT_EQ(getJavaVersion(java.c_str()), "17");
  // 1.7.0_80 comes back as 7 by the same 1.x rule as the scripts' banners; unsetting it afterwards
  // restores the default 17 for later tests.
  setenv("TESSARON_FAKE_JAVA_VERSION", "1.7.0_80", 1);
  EXPECT_EQ(getJavaVersion(java.c_str()), "7");
  unsetenv("TESSARON_FAKE_JAVA_VERSION");
}

TEST(VersionCheck, PathsAreNeverInterpretedByAShell) {
  ts::TempDir dir;
  // Quotes, a dollar sign and a semicolon in the folder name reach exec unchanged.
  std::string odd = dir / "it's \"odd\"; $(touch pwned)";
  ts::makeDirs(odd);
  std::string java = fakeJava(dir, "it's \"odd\"; $(touch pwned)/java", "openjdk version \"11.0.2\"");
  EXPECT_EQ(getJavaVersion(java.c_str()), "11");
  EXPECT_FALSE(ts::exists("pwned"));
  EXPECT_FALSE(ts::exists(dir / "pwned"));
  // A path longer than the version command ever allowed is not run.
  std::string longPath = "/" + std::string(1010, 'a');
  testing::internal::CaptureStdout();
  EXPECT_EQ(getJavaVersion(longPath.c_str()), "0");
  EXPECT_NE(testing::internal::GetCapturedStdout().find("longer than 1004"), std::string::npos);
}

}  // namespace

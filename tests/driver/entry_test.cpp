/*
 * Tests for the driver's entry helpers: isSilent looks for an exact, case-sensitive match among
 * the first count arguments, getAbsoluteExePath joins a relative name onto the working folder, and
 * getPathToExe fills a caller's buffer and prints the path.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

#include "driver/driver.h"
#include "testsupport.h"
#include "util/holders.h"

using util::UniqueMem;
using driver::getAbsoluteExePath;
using driver::getPathToExe;
using driver::isSilent;

namespace {

TEST(Entry, SilentParameterMatchesWholeArgumentsOnly) {
  const char* raw[] = {"a", "/S", "b"};
  char** args = const_cast<char**>(raw);
  EXPECT_TRUE(isSilent("/S", 3, args));
  EXPECT_FALSE(isSilent("/s", 3, args));
  EXPECT_FALSE(isSilent("/S", 1, args));  // only the first count arguments count
  EXPECT_FALSE(isSilent("", 3, args));
  // A null or empty parameter never matches, even though the arguments are present.
  EXPECT_FALSE(isSilent(nullptr, 3, args));
  EXPECT_FALSE(isSilent("/", 3, args));
}

TEST(Entry, AbsolutePathJoinsWorkingFolder) {
  const char* absolute = "/opt/x/installer";
  // EXPECT_EQ on two char pointers compares addresses, so an absolute path comes back as the very
  // same pointer and is not released.
  EXPECT_EQ(getAbsoluteExePath(absolute), absolute);
  char cwd[1024];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  UniqueMem<char> joined(getAbsoluteExePath("installer.bin"));
  // With "/" as the working folder no second slash is added, giving "/installer.bin".
  EXPECT_EQ(std::string(joined.get()), std::string(cwd) + (std::string(cwd) == "/" ? "" : "/") + "installer.bin");
}

TEST(Entry, PathToExeIsCutToTheBuffer) {
  char small[10];
  // The buffer is filled with 'x' first, so a length of 9 shows a terminator was written at index
  // 9.
  memset(small, 'x', sizeof small);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(getPathToExe(small, sizeof small));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(strlen(small), 9u);
  char full[4096];
  testing::internal::CaptureStdout();
  EXPECT_TRUE(getPathToExe(full, sizeof full));
  testing::internal::GetCapturedStdout();
  // The cut copy equals the first 9 characters of the full path.
  EXPECT_EQ(std::string(full).substr(0, 9), std::string(small));
  EXPECT_NE(out.find("Path to exe is "), std::string::npos);
}

}  // namespace

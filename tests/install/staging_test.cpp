#include "install/staging.h"

#include <gtest/gtest.h>

#include "testsupport.h"

using namespace util;
using namespace install;

namespace {

TEST(Staging, UnpromotedFolderIsRemovedWhenItsHolderGoes) {
  ts::TempDir dir;
  std::string temp = dir / "TessaronTemp-1-2-app";
  ts::makeDirs(temp + "/lib/deep");
  ts::writeFile(temp + "/lib/deep/half.jar", "half");
  testing::internal::CaptureStdout();
  {
    StagingFolder staging;
    staging.hold(temp.c_str());
  }
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(ts::exists(temp));
}

TEST(Staging, PromotedFolderBecomesTheVersionFolderAndStays) {
  struct Case {
    const char* name;
    bool versionFolderExists;  // not empty: the rename falls back to copying into it
  } cases[] = {{"renamed", false}, {"copied over", true}};
  for (const Case& c : cases) {
    ts::TempDir dir;
    std::string temp = dir / "TessaronTemp-1-2-app";
    std::string folder = dir / "Tessaron-App-00000000003-complete";
    ts::makeDirs(temp + "/bin");
    ts::writeFile(temp + "/bin/app", "new");
    if (c.versionFolderExists) {
      ts::makeDirs(folder);
      ts::writeFile(folder + "/old.txt", "old");
    }
    testing::internal::CaptureStdout();
    {
      StagingFolder staging;
      staging.hold(temp.c_str());
      EXPECT_TRUE(staging.promote(folder.c_str())) << c.name;
      EXPECT_FALSE(staging.holding()) << c.name;
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ts::readFile(folder + "/bin/app"), "new") << c.name;
    EXPECT_FALSE(ts::exists(temp)) << c.name;
  }
}

// Neither the rename nor the copy can make the version folder (its parent is
// missing): the promotion fails and the half-made component is gone.
TEST(Staging, FailedPromotionLeavesNeitherFolder) {
  ts::TempDir dir;
  std::string temp = dir / "TessaronTemp-1-2-app";
  std::string folder = dir / "missing/Tessaron-App-00000000003-complete";
  ts::makeDirs(temp + "/bin");
  ts::writeFile(temp + "/bin/app", "new");
  testing::internal::CaptureStdout();
  StagingFolder staging;
  staging.hold(temp.c_str());
  bool promoted = staging.promote(folder.c_str());
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(promoted);
  EXPECT_NE(log.find("could not be put in place"), std::string::npos) << log;
  EXPECT_FALSE(ts::exists(temp));
  EXPECT_FALSE(ts::exists(folder));
}

}  // namespace

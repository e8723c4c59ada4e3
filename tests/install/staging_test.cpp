/*
 * Exercises StagingFolder, which takes charge of a temporary folder through hold. If the holder is
 * destroyed first, the folder is deleted with everything under it; otherwise promote moves it to a
 * version folder. After a successful promote the object no longer holds anything, the version
 * folder has mode 0755 and the temporary folder is gone. A failed promote also removes the
 * temporary folder. Standard output is captured around each use to keep the log out of the test
 * output, and its text is checked only where a message matters.
 */
#include "install/staging.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "testsupport.h"

using install::StagingFolder;

namespace {

TEST(Staging, UnpromotedFolderIsRemovedWhenItsHolderGoes) {
  ts::TempDir dir;
  std::string temp = dir / "TessaronTemp-1-2-app";
  ts::makeDirs(temp + "/lib/deep");
  ts::writeFile(temp + "/lib/deep/half.jar", "half");
  testing::internal::CaptureStdout();
  {
    StagingFolder staging;
    // Nothing is promoted, so leaving the block destroys the holder and with it the whole tree,
    // including the nested jar.
    staging.hold(temp.c_str());
  }
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(ts::exists(temp));
}

TEST(Staging, PromotedFolderBecomesTheVersionFolderAndStays) {
  struct Case {
    const char* name;
    mode_t existing;  // 0: no version folder yet
    const char* expected;
  } cases[] = {
      {"renamed", 0, "new"},
      {"already installed: kept, it may be running", 0755, "old"},
      {"open to others (an older release's): replaced", 0777, "new"},
  };
  for (const Case& c : cases) {
    ts::TempDir dir;
    std::string temp = dir / "TessaronTemp-1-2-app";
    std::string folder = dir / "Tessaron-App-00000000003-complete";
    ts::makeDirs(temp + "/bin");
    ts::writeFile(temp + "/bin/app", "new");
    if (c.existing) {
      ts::makeDirs(folder + "/bin");
      ts::writeFile(folder + "/bin/app", "old");
      // Only the mode tells the cases apart: a 0755 folder is kept as it is, while a 0777 one is
      // replaced by the staged files.
      chmod(folder.c_str(), c.existing);
    }
    testing::internal::CaptureStdout();
    {
      StagingFolder staging;
      staging.hold(temp.c_str());
      EXPECT_TRUE(staging.promote(folder.c_str())) << c.name;
      // Once promoted, the folder is no longer held, so the destructor at the block's end leaves
      // it alone.
      EXPECT_FALSE(staging.holding()) << c.name;
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ts::readFile(folder + "/bin/app"), c.expected) << c.name;
    struct stat st;
    // lstat reads the entry at the version folder's name itself, not anything it points to.
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << c.name;
    EXPECT_FALSE(ts::exists(temp)) << c.name;
  }
}

// A link at the version folder's name, or another user's folder there, is
// never written through: the promotion fails and the target stays as it was.
TEST(Staging, PromotionNeverGoesThroughALink) {
  ts::TempDir dir;
  std::string temp = dir / "TessaronTemp-1-2-app";
  std::string folder = dir / "Tessaron-App-00000000003-complete";
  ts::makeDirs(temp + "/bin");
  ts::writeFile(temp + "/bin/app", "new");
  ts::makeDirs(dir / "victim");
  chmod((dir / "victim").c_str(), 0700);
  symlink((dir / "victim").c_str(), folder.c_str());
  testing::internal::CaptureStdout();
  StagingFolder staging;
  staging.hold(temp.c_str());
  EXPECT_FALSE(staging.promote(folder.c_str()));
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("is a link; refusing to put anything there"), std::string::npos) << log;
  EXPECT_TRUE(ts::listDir(dir / "victim").empty());
  struct stat st;
  ASSERT_EQ(stat((dir / "victim").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // The staging object is still alive here, so it is the failed promote itself that removed the
  // temporary folder.
  EXPECT_FALSE(ts::exists(temp));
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
  // As with the link, the holder is still in scope, so the cleanup happened inside promote.
  EXPECT_FALSE(ts::exists(temp));
  EXPECT_FALSE(ts::exists(folder));
}

}  // namespace

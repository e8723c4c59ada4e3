#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <sys/time.h>
#include <cstdint>
#include <ctime>
#include <unistd.h>

#include "testsupport.h"
#include "util/files.h"
#include "util/holders.h"

using namespace util;

namespace {

mode_t modeOf(const std::string& path) {
  struct stat st;
  lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(Files, MakeDirCreatesOneLevelAndLeavesExistingFoldersAlone) {
  ts::TempDir dir;
  std::string existing = dir / "existing";
  mkdir(existing.c_str(), 0700);
  testing::internal::CaptureStdout();
  EXPECT_EQ(makeDir(existing.c_str()), 0);
  std::string quiet = testing::internal::GetCapturedStdout();
  EXPECT_EQ(quiet.find("ChMod"), std::string::npos);
  EXPECT_EQ(modeOf(existing), 0700u);

  testing::internal::CaptureStdout();
  EXPECT_EQ(makeDir((dir / "fresh").c_str()), 0);
  EXPECT_EQ(makeDir((dir / "missing/child").c_str()), -1);
  EXPECT_EQ(makeDir((dir / "shared").c_str(), kSharedFolderMode), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(modeOf(dir / "fresh"), 0755u);
  EXPECT_EQ(modeOf(dir / "shared"), 01777u);
  EXPECT_NE(out.find("[ChMod] Executing chmod 755 \"" + dir / "fresh" + "\""), std::string::npos);
  EXPECT_NE(out.find("[ChMod] Executing chmod 1777 \"" + dir / "shared" + "\""), std::string::npos);
  EXPECT_FALSE(ts::exists(dir / "missing"));
}

// Someone else's link or file at a folder's name is neither used nor changed.
TEST(Files, FolderAndModeHelpersNeverGoThroughALink) {
  ts::TempDir dir;
  ts::makeDirs(dir / "victim");
  chmod((dir / "victim").c_str(), 0700);
  ts::writeFile(dir / "victim/file", "v");
  chmod((dir / "victim/file").c_str(), 0600);
  symlink((dir / "victim").c_str(), (dir / "dirlink").c_str());
  symlink((dir / "victim/file").c_str(), (dir / "filelink").c_str());
  ts::writeFile(dir / "plainfile", "p");
  testing::internal::CaptureStdout();
  EXPECT_EQ(makeDir((dir / "dirlink").c_str()), -1);
  EXPECT_EQ(makeDir((dir / "plainfile").c_str()), -1);
  EXPECT_NE(setMode((dir / "dirlink").c_str(), 0777), 0);
  EXPECT_NE(setMode((dir / "filelink").c_str(), 0777), 0);
  EXPECT_NE(copyFile((dir / "plainfile").c_str(), (dir / "filelink").c_str()), 0);
  EXPECT_NE(copyFile((dir / "plainfile").c_str(), (dir / "victim/file").c_str()), 0);
  EXPECT_NE(doRename((dir / "plainfile").c_str(), (dir / "dirlink").c_str()), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("a link is in the place of the folder"), std::string::npos);
  EXPECT_NE(out.find("is a link; refusing to put anything there"), std::string::npos);
  EXPECT_EQ(modeOf(dir / "victim"), 0700u);
  EXPECT_EQ(modeOf(dir / "victim/file"), 0600u);
  EXPECT_EQ(ts::readFile(dir / "victim/file"), "v");
  EXPECT_EQ(ts::listDir(dir / "victim"), std::vector<std::string>{"file"});
}

// Files whose content decides what runs are read only when nobody but root or
// the running user can have written them.
TEST(Files, OpenTrustedFileRefusesWhatOthersCouldHaveWritten) {
  ts::TempDir dir;
  ts::writeFile(dir / "real", "r");
  chmod((dir / "real").c_str(), 0644);
  symlink((dir / "real").c_str(), (dir / "link").c_str());
  ts::writeFile(dir / "groupwritable", "g");
  chmod((dir / "groupwritable").c_str(), 0664);
  ts::writeFile(dir / "foreign", "f");
  bool root = geteuid() == 0;
  if (root) chown((dir / "foreign").c_str(), 65534, 65534);
  struct Case {
    const char* name;
    bool trusted;
  } cases[] = {{"real", true}, {"link", false}, {"groupwritable", false}, {"foreign", !root}, {"absent", false}};
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    errno = 0;
    UniqueFile file(openTrustedFile((dir / c.name).c_str(), "test file"));
    bool refused = errno == EPERM;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(static_cast<bool>(file), c.trusted) << c.name;
    EXPECT_EQ(refused, !c.trusted && std::string(c.name) != "absent") << c.name << out;
  }
}

TEST(Files, ChmodRunsNoShellForHostilePaths) {
  ts::TempDir dir;
  std::string hostile = dir / "x\"; touch pwned; echo \"$(touch pwned2)`touch pwned3`";
  testing::internal::CaptureStdout();
  EXPECT_EQ(makeDir(hostile.c_str()), 0);
  EXPECT_EQ(chmodR755(hostile.c_str()), 0);
  EXPECT_NE(setMode((dir / "absent").c_str(), 0755), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(modeOf(hostile), 0755u);
  for (const char* name : {"pwned", "pwned2", "pwned3"}) {
    EXPECT_FALSE(ts::exists(dir / name));
    EXPECT_FALSE(ts::exists(name));
  }
}

TEST(Files, RecursiveModeDoesNotFollowLinksOutOfTheTree) {
  ts::TempDir dir;
  ts::makeDirs(dir / "tree/sub");
  ts::makeDirs(dir / "outside");
  ts::writeFile(dir / "tree/sub/file", "x");
  ts::writeFile(dir / "outside/secret", "s");
  chmod((dir / "outside/secret").c_str(), 0600);
  chmod((dir / "outside").c_str(), 0700);
  symlink((dir / "outside").c_str(), (dir / "tree/link").c_str());
  testing::internal::CaptureStdout();
  EXPECT_EQ(chmodR755((dir / "tree").c_str()), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(modeOf(dir / "tree/sub/file"), 0755u);
  EXPECT_EQ(modeOf(dir / "outside"), 0700u);
  EXPECT_EQ(modeOf(dir / "outside/secret"), 0600u);
}

TEST(Files, DeleteFolderEmptiesTreeButNeverFollowsLinks) {
  ts::TempDir dir;
  ts::makeDirs(dir / "target/a/b");
  ts::writeFile(dir / "target/a/b/f", "1");
  ts::writeFile(dir / "target/top", "2");
  ts::makeDirs(dir / "target/keep");
  ts::writeFile(dir / "target/keep/.x", "short dot names are entries too");
  ts::makeDirs(dir / "precious");
  ts::writeFile(dir / "precious/data", "keep me");
  symlink((dir / "precious").c_str(), (dir / "target/dirlink").c_str());
  symlink((dir / "precious/data").c_str(), (dir / "target/filelink").c_str());

  testing::internal::CaptureStdout();
  EXPECT_EQ(deleteFolder((dir / "target").c_str()), 0);
  EXPECT_EQ(deleteFolder((dir / "nothere").c_str()), 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(ts::listDir(dir / "target").empty());
  EXPECT_EQ(ts::readFile(dir / "precious/data"), "keep me");
  EXPECT_NE(out.find("[DeleteFolder] Deleting from '" + dir / "nothere" + "' is NULL"), std::string::npos);
}

TEST(Files, CopyFolderCopiesContentAndLinksAsLinks) {
  ts::TempDir dir;
  ts::makeDirs(dir / "src/legal/java.base");
  std::string big(100001, 'q');
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>(i);
  ts::writeFile(dir / "src/big", big);
  ts::writeFile(dir / "src/exact", std::string(50000, 'e'));
  ts::writeFile(dir / "src/.a", "dot");
  ts::writeFile(dir / "src/legal/java.base/LICENSE", "license");
  symlink("java.base/LICENSE", (dir / "src/legal/alias").c_str());
  symlink("/etc", (dir / "src/etclink").c_str());
  ts::makeDirs(dir / "dst");

  testing::internal::CaptureStdout();
  EXPECT_EQ(copyFolder((dir / "src").c_str(), (dir / "dst").c_str()), 0);
  EXPECT_EQ(copyFile((dir / "src/exact").c_str(), (dir / "single").c_str()), 0);
  EXPECT_EQ(copyFolder((dir / "none").c_str(), (dir / "dst").c_str()), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ts::readFile(dir / "dst/big"), big);
  EXPECT_EQ(ts::readFile(dir / "dst/exact"), std::string(50000, 'e'));
  EXPECT_EQ(ts::readFile(dir / "dst/.a"), "dot");
  EXPECT_EQ(ts::readFile(dir / "single"), std::string(50000, 'e'));
  EXPECT_EQ(ts::readFile(dir / "dst/legal/java.base/LICENSE"), "license");
  char target[256] = {};
  ASSERT_GT(readlink((dir / "dst/legal/alias").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "java.base/LICENSE");
  ASSERT_GT(readlink((dir / "dst/etclink").c_str(), target, sizeof target - 1), 0);
}

TEST(Files, DoRenameMovesAFolderAndReportsFailure) {
  ts::TempDir dir;
  ts::makeDirs(dir / "from/inner");
  ts::writeFile(dir / "from/inner/f", "content");
  testing::internal::CaptureStdout();
  EXPECT_EQ(doRename((dir / "from").c_str(), (dir / "to").c_str()), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ts::readFile(dir / "to/inner/f"), "content");
  EXPECT_FALSE(ts::exists(dir / "from"));
  EXPECT_NE(out.find("[Rename] File '" + dir / "from" + "' renamed to '" + dir / "to" + "'"), std::string::npos);
  EXPECT_NE(out.find("[Extractor] Working dir is '"), std::string::npos);
}

// A rename across file systems fails eleven times, then falls back to a copy
// and leaves the source in place. /dev/shm is a separate tmpfs on most machines.
TEST(Files, DoRenameFallsBackToCopyAcrossFileSystems) {
  ts::TempDir dir;
  struct stat a, b;
  if (stat("/dev/shm", &b) != 0 || stat(dir.path().c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system here";
  char shm[] = "/dev/shm/tessaron-test-XXXXXX";
  ASSERT_NE(mkdtemp(shm), nullptr);
  std::string target = std::string(shm) + "/to";
  ts::makeDirs(dir / "from");
  ts::writeFile(dir / "from/f", "moved");
  testing::internal::CaptureStdout();
  EXPECT_EQ(doRename((dir / "from").c_str(), target.c_str()), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ts::countOccurrences(out, "[Rename] Could not rename"), 10u);
  EXPECT_NE(out.find("[Rename] [FAIL] Could not rename"), std::string::npos);
  EXPECT_NE(out.find("[Rename] Can do no better than a copy on this filesystem"), std::string::npos);
  EXPECT_EQ(ts::readFile(target + "/f"), "moved");
  EXPECT_TRUE(ts::exists(dir / "from/f"));
  ts::removeTree(shm);
}

// Old files go, the newest stay, and nothing is removed through a link.
TEST(Files, PruneFilesKeepsTheNewestAndDropsTheOld) {
  ts::TempDir dir;
  ts::makeDirs(dir / "f");
  auto make = [&](const std::string& name, long ageSeconds) {
    ts::writeFile(dir / ("f/" + name), name);
    struct timeval times[2] = {{time(nullptr) - ageSeconds, 0}, {time(nullptr) - ageSeconds, 0}};
    utimes((dir / ("f/" + name)).c_str(), times);
  };
  for (int i = 0; i < 5; ++i) make("Log-" + std::to_string(i), 100 * i);  // Log-0 is the newest
  make("Other-9", 100000);
  ts::makeDirs(dir / "f/Log-folder");
  ts::writeFile(dir / "target", "kept");
  symlink((dir / "target").c_str(), (dir / "f/Log-link").c_str());
  struct timeval old[2] = {{1, 0}, {1, 0}};
  lutimes((dir / "f/Log-link").c_str(), old);

  EXPECT_EQ(pruneFiles((dir / "f").c_str(), "Log-", 3, -1), 3);  // Log-3, Log-4 and the oldest, the link
  EXPECT_EQ(ts::listDir(dir / "f"), (std::vector<std::string>{"Log-0", "Log-1", "Log-2", "Log-folder", "Other-9"}));
  EXPECT_EQ(ts::readFile(dir / "target"), "kept");
  EXPECT_EQ(pruneFiles((dir / "f").c_str(), "Log-", SIZE_MAX, 150), 1);  // Log-2 is 200 s old
  EXPECT_EQ(ts::listDir(dir / "f"), (std::vector<std::string>{"Log-0", "Log-1", "Log-folder", "Other-9"}));
  EXPECT_EQ(pruneFiles((dir / "absent").c_str(), "Log-", 0, -1), 0);
}

TEST(Files, DoesFileExistCountsFoldersAndLogs) {
  ts::TempDir dir;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(doesFileExist(dir.path().c_str()));
  EXPECT_FALSE(doesFileExist((dir / "absent").c_str()));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ts::countOccurrences(out, "File exists: "), 1u);
}

}  // namespace

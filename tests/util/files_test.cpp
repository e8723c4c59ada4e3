/*
 * Runs the util file helpers against real folders under private temporary directories and checks
 * both what they return and what they print, which each test captures from stdout with gtest's
 * CaptureStdout. Most cases set up links, files at a folder's name, hostile names or entries of
 * another user, then verify that nothing outside the intended path changed. Tests that need root
 * skip without it. They give entries to a second uid with chown, or fork a child through
 * asOtherUser that drops to that uid and swaps folders with links while the parent runs
 * removeTree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/time.h>
#include <cstdint>
#include <ctime>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "testsupport.h"
#include "util/files.h"
#include "util/holders.h"

using util::Result;
using util::Status;
using util::UniqueFile;
using util::chmodR755;
using util::copyFile;
using util::copyFolder;
using util::doRename;
using util::doesFileExist;
using util::emptyFolder;
using util::kPrivateFolderMode;
using util::makeDir;
using util::openTrustedFile;
using util::pruneFiles;
using util::removeTree;
using util::setMode;

namespace {

// Reads the entry's own mode with lstat, so a link reports its own bits rather than its target's.
// The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file-type
// bits, so results compare directly with values such as 0755u.
mode_t modeOf(const std::string& path) {
  struct stat st;
  lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// An existing folder is accepted as it is: makeDir logs no chmod for it and leaves its 0700 mode.
// A new folder gets 0755 unless a mode is passed, and only one level is ever created.
TEST(Files, MakeDirCreatesOneLevelAndLeavesExistingFoldersAlone) {
  ts::TempDir dir;
  std::string existing = dir / "existing";
  mkdir(existing.c_str(), 0700);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(makeDir(existing.c_str()).ok());
  std::string quiet = testing::internal::GetCapturedStdout();
  EXPECT_EQ(quiet.find("ChMod"), std::string::npos);
  EXPECT_EQ(modeOf(existing), 0700u);

  testing::internal::CaptureStdout();
  EXPECT_TRUE(makeDir((dir / "fresh").c_str()).ok());
  // The parent missing does not exist, and makeDir makes a single level, so this fails with ENOENT
  // and, as the exists check at the end shows, creates no parent either.
  Result missing = makeDir((dir / "missing/child").c_str());
  EXPECT_TRUE(makeDir((dir / "private").c_str(), kPrivateFolderMode).ok());
  std::string out = testing::internal::GetCapturedStdout();
  // The failure names the folder and the system's reason, for the caller to
  // log: makeDir itself says nothing of it.
  EXPECT_EQ(missing.status(), Status::kFailed);
  EXPECT_EQ(missing.message(), "could not create the folder " + dir / "missing/child" + ": No such file or directory");
  EXPECT_EQ(out.find("missing/child"), std::string::npos) << out;
  EXPECT_EQ(modeOf(dir / "fresh"), 0755u);
  EXPECT_EQ(modeOf(dir / "private"), 0700u);
  // The chmod is logged in the form of a shell command with the path in double quotes, although
  // the hostile-name test shows that no shell runs.
  EXPECT_NE(out.find("[ChMod] Executing chmod 755 \"" + dir / "fresh" + "\""), std::string::npos);
  EXPECT_NE(out.find("[ChMod] Executing chmod 700 \"" + dir / "private" + "\""), std::string::npos);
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
  // Each refusal comes back as a message naming the path rather than being printed; the captured
  // output is discarded after the calls.
  EXPECT_EQ(makeDir((dir / "dirlink").c_str()).message(),
            "a link is in the place of the folder " + dir / "dirlink" + "; not using it");
  EXPECT_EQ(makeDir((dir / "plainfile").c_str()).message(),
            "a file is in the place of the folder " + dir / "plainfile" + "; not using it");
  // setMode refuses a link whatever it points to, so neither the 0700 folder nor the 0600 file
  // behind the links may become 0777.
  EXPECT_EQ(setMode((dir / "dirlink").c_str(), 0777), Status::kFailed);
  EXPECT_EQ(setMode((dir / "filelink").c_str(), 0777), Status::kFailed);
  // copyFile fails both when the destination is a link and when a regular file already exists
  // there, so the victim's content stays v.
  EXPECT_EQ(copyFile((dir / "plainfile").c_str(), (dir / "filelink").c_str()), Status::kFailed);
  EXPECT_EQ(copyFile((dir / "plainfile").c_str(), (dir / "victim/file").c_str()), Status::kFailed);
  EXPECT_EQ(doRename((dir / "plainfile").c_str(), (dir / "dirlink").c_str()).message(),
            dir / "dirlink" + " is a link; refusing to put anything there");
  testing::internal::GetCapturedStdout();
  // Mode, content and listing of the victim are checked only after all the calls, so any one of
  // them going through a link would show here.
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
  // Only root can give the file to another uid. Without root, foreign stays the running user's
  // own, so it is expected to open with no refusal.
  bool root = geteuid() == 0;
  if (root) chown((dir / "foreign").c_str(), 65534, 65534);
  // why: the refusal, for the caller to log; an absent file is no refusal.
  struct Case {
    const char* name;
    bool trusted;
    std::string why;
  } cases[] = {{"real", true, ""},
               {"link", false, "it is a link"},
               {"groupwritable", false, "other users can write it"},
               {"foreign", !root, root ? "another user owns it" : ""},
               {"absent", false, ""}};
  // refusal is an out parameter that is filled only on a refusal. It stays empty both for a
  // trusted file and for an absent one, which simply yields no file. For groupwritable the
  // expected text is: ignoring the test file <dir>/groupwritable: other users can write it.
  for (const Case& c : cases) {
    Result refusal;
    UniqueFile file(openTrustedFile((dir / c.name).c_str(), "test file", &refusal));
    // UniqueFile owns the returned handle and converts to true only when a file was opened.
    EXPECT_EQ(static_cast<bool>(file), c.trusted) << c.name;
    EXPECT_EQ(refusal.message(), c.why.empty() ? "" : "ignoring the test file " + dir / c.name + ": " + c.why)
        << c.name;
  }
}

TEST(Files, ChmodRunsNoShellForHostilePaths) {
  ts::TempDir dir;
  // The name holds a quote, a semicolon, $() and backticks. Had it passed through a shell, one of
  // the touch commands would have created a pwned file.
  std::string hostile = dir / "x\"; touch pwned; echo \"$(touch pwned2)`touch pwned3`";
  testing::internal::CaptureStdout();
  EXPECT_TRUE(makeDir(hostile.c_str()).ok());
  EXPECT_EQ(chmodR755(hostile.c_str()), Status::kOk);
  // A missing path makes setMode fail rather than create anything.
  EXPECT_EQ(setMode((dir / "absent").c_str(), 0755), Status::kFailed);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(modeOf(hostile), 0755u);
  // Each marker is looked for in the temporary folder and also, by its bare name, in the test's
  // working directory, where a shell would have run touch.
  for (const char* name : {"pwned", "pwned2", "pwned3"}) {
    EXPECT_FALSE(ts::exists(dir / name));
    EXPECT_FALSE(ts::exists(name));
  }
}

// chmodR755 sets 0755 on files as well as folders, as sub/file shows. It does not follow
// tree/link, so outside and its secret keep 0700 and 0600.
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
  EXPECT_EQ(chmodR755((dir / "tree").c_str()), Status::kOk);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(modeOf(dir / "tree/sub/file"), 0755u);
  EXPECT_EQ(modeOf(dir / "outside"), 0700u);
  EXPECT_EQ(modeOf(dir / "outside/secret"), 0600u);
}

// A chain of folders below parent, each named with `length` characters, made
// through descriptors: its path is longer than any path call accepts.
void makeDeepChain(const std::string& parent, int levels, size_t length) {
  // Each level is made relative to the previous level's descriptor, so no call ever receives the
  // full path. With 30 levels of 200 characters, the chain alone is 30 × 201 = 6030 bytes. The
  // letter cycles from a to z by level, a file named <name>-file sits beside each folder, and the
  // old descriptor is closed once the next one is open. A failed ASSERT returns from this helper
  // only.
  int fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int level = 0; level < levels; ++level) {
    std::string name(length, static_cast<char>('a' + level % 26));
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
    int file = openat(fd, (name + "-file").c_str(), O_WRONLY | O_CREAT, 0644);
    close(file);
    int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
    ASSERT_GE(fd, 0);
  }
  close(fd);
}

// Everything of the tree goes, nothing a link leads to does, and neither the
// depth nor the length of the names sets a limit.
TEST(Files, RemoveTreeRemovesTheTreeAndNothingALinkLeadsTo) {
  ts::TempDir dir;
  ts::makeDirs(dir / "precious");
  ts::writeFile(dir / "precious/data", "keep me");
  struct Case {
    const char* what;
    std::function<void(const std::string& tree)> make;
  } cases[] = {
      {"a tree with short dot names and links out of it",
       [&](const std::string& tree) {
         ts::makeDirs(tree + "/a/b");
         ts::writeFile(tree + "/a/b/f", "1");
         ts::writeFile(tree + "/.x", "short dot names are entries too");
         // These links lead from inside the tree to precious. removeTree must delete the links
         // themselves and leave precious/data and its listing untouched.
         symlink((dir / "precious").c_str(), (tree + "/dirlink").c_str());
         symlink((dir / "precious/data").c_str(), (tree + "/a/filelink").c_str());
       }},
      {"30 levels of 200-character names (paths over 6000 bytes)",
       [&](const std::string& tree) {
         ts::makeDirs(tree);
         makeDeepChain(tree, 30, 200);
       }},
      {"folders of ours open to everyone",
       [&](const std::string& tree) {
         ts::makeDirs(tree + "/open/inner");
         ts::writeFile(tree + "/open/inner/f", "x");
         // These are folders of the running user that everyone may write to, one of them sticky,
         // and they must still be removed whole.
         chmod((tree + "/open").c_str(), 01777);
         chmod(tree.c_str(), 0777);
       }},
      {"a link at the tree's own name",
       [&](const std::string& tree) { symlink((dir / "precious").c_str(), tree.c_str()); }},
      {"a file at the tree's own name", [&](const std::string& tree) { ts::writeFile(tree, "f"); }},
  };
  // Every case builds its own tree0, tree1 and so on, so an entry left by one case cannot affect
  // the next. In the last two cases the tree's name is itself a link or a file, which removeTree
  // deletes without touching precious.
  int n = 0;
  for (const Case& c : cases) {
    std::string tree = dir / ("tree" + std::to_string(n++));
    c.make(tree);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(removeTree(tree.c_str())) << c.what;
    std::string out = testing::internal::GetCapturedStdout();
    struct stat st;
    // lstat failing means nothing at all, not even a dangling link, is left at the tree's name.
    EXPECT_NE(lstat(tree.c_str(), &st), 0) << c.what << "\n" << out;
    EXPECT_EQ(ts::readFile(dir / "precious/data"), "keep me") << c.what;
    EXPECT_EQ(ts::listDir(dir / "precious"), std::vector<std::string>{"data"}) << c.what;
  }
  testing::internal::CaptureStdout();
  // A tree that does not exist counts as removed. emptyFolder removes the content of kept but
  // keeps kept itself, and it returns false for a regular file.
  EXPECT_TRUE(removeTree((dir / "nothere").c_str()));
  ts::makeDirs(dir / "kept/sub");
  ts::writeFile(dir / "kept/sub/f", "x");
  EXPECT_TRUE(emptyFolder((dir / "kept").c_str()));
  EXPECT_FALSE(emptyFolder((dir / "precious/data").c_str()));
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(ts::exists(dir / "kept"));
  EXPECT_TRUE(ts::listDir(dir / "kept").empty());
}

// Used as both the uid and the gid of the second user in the root-only tests.
constexpr uid_t kOtherUid = 65534;

// Runs body as another user in a child process; returns its pid.
pid_t asOtherUser(const std::function<void()>& body) {
  // The child drops supplementary groups, then the gid, then the uid; once the uid is no longer
  // root, it could not change the others. Exit status 3 marks a failed drop and 0 a finished body.
  // _exit keeps the child from running the parent's exit handlers and gtest's teardown. The parent
  // gets the pid.
  pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(kOtherUid, kOtherUid, kOtherUid) != 0 ||
        setresuid(kOtherUid, kOtherUid, kOtherUid) != 0)
      _exit(3);
    body();
    _exit(0);
  }
  return pid;
}

// Reaps the child and returns its exit code, or -1 when a signal ended it, as the SIGKILL in the
// race test does.
int waitFor(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What another user owns is left with all it holds; the rest goes.
TEST(Files, RemoveTreeLeavesWhatAnotherUserOwns) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  ts::TempDir dir;
  // theirs and everything in it, plus their-file inside our own tree folder, go to the other uid;
  // lchown changes each entry itself.
  ts::makeDirs(dir / "tree/ours");
  ts::makeDirs(dir / "tree/theirs/deep");
  ts::writeFile(dir / "tree/theirs/deep/f", "theirs");
  ts::writeFile(dir / "tree/their-file", "a name in our folder");
  for (const char* path : {"tree/theirs", "tree/theirs/deep", "tree/theirs/deep/f", "tree/their-file"})
    ASSERT_EQ(lchown((dir / path).c_str(), kOtherUid, kOtherUid), 0);
  ts::makeDirs(dir / "foreign/inside");
  ASSERT_EQ(chown((dir / "foreign").c_str(), kOtherUid, kOtherUid), 0);

  testing::internal::CaptureStdout();
  // Both removals return false because something is left. In tree, their-file is removed, while
  // the folder theirs stays with all it holds. foreign, itself a folder of the other uid, is left
  // with its content, and emptyFolder refuses it as well.
  EXPECT_FALSE(removeTree((dir / "tree").c_str()));
  EXPECT_FALSE(removeTree((dir / "foreign").c_str()));
  EXPECT_FALSE(emptyFolder((dir / "foreign").c_str()));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ts::listDir(dir / "tree"), std::vector<std::string>{"theirs"}) << out;
  EXPECT_EQ(ts::readFile(dir / "tree/theirs/deep/f"), "theirs");
  EXPECT_TRUE(ts::exists(dir / "foreign/inside"));
  // The skip is reported by entry name, with the owner's uid in parentheses.
  EXPECT_NE(out.find("leaving theirs: another user (65534) owns it"), std::string::npos) << out;
}

// Another user swaps their folders and links (and root's folders, where an
// older release left a folder of root's open to everyone) with links to a
// victim folder while root removes the tree, over and over: nothing outside
// the tree is ever touched.
TEST(Files, RemoveTreeCannotBeSteeredByRenamesDuringTheRemoval) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ts::TempDir dir;
  // The temporary folder is opened to 0755 so the child, running as the other uid, can reach into
  // the trees.
  chmod(dir.path().c_str(), 0755);
  ts::makeDirs(dir / "victim");
  // The victim's 200 files are counted after every round, and losing even one fails the test.
  for (int i = 0; i < 200; ++i) ts::writeFile(dir / ("victim/f" + std::to_string(i)), "v");
  constexpr int kPairs = 12;
  // Parent and child share one deadline. The loop builds a fresh treeN each round until three
  // seconds have passed, and the child stops swapping at the same moment.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int rounds = 0;
  while (std::chrono::steady_clock::now() < until) {
    std::string tree = dir / ("tree" + std::to_string(rounds++));
    // shared: root's folder open to everyone, as an older release left it.
    // sticky: root's sticky folder where the other user has folders of its own.
    for (const char* sub : {"/shared", "/sticky"}) ts::makeDirs(tree + sub);
    // In shared, each dK and its 20 files stay root's. In sticky, each dK is given to the other
    // uid with mode 0777.
    for (int i = 0; i < kPairs; ++i) {
      std::string k = std::to_string(i);
      ts::makeDirs(tree + "/shared/d" + k);
      for (int f = 0; f < 20; ++f) ts::writeFile(tree + "/shared/d" + k + "/f" + std::to_string(f), "x");
      ts::makeDirs(tree + "/sticky/d" + k);
      ts::writeFile(tree + "/sticky/d" + k + "/f", "x");
      ASSERT_EQ(chown((tree + "/sticky/d" + k).c_str(), kOtherUid, kOtherUid), 0);
      ASSERT_EQ(chmod((tree + "/sticky/d" + k).c_str(), 0777), 0);
    }
    // The modes are set only after the trees are filled. shared's 0777 lets the other user rename
    // root's folders in it, while sticky's 01777 allows it to rename only its own.
    chmod((tree + "/shared").c_str(), 0777);
    chmod((tree + "/sticky").c_str(), 01777);
    std::string victim = dir / "victim";
    // The child keeps creating lK pointing to the victim and swaps it atomically with dK through
    // renameat2 and RENAME_EXCHANGE. At any moment dK may therefore be a link to the victim and lK
    // the real folder, and the swaps flip back and forth as the loop repeats.
    pid_t attacker = asOtherUser([&] {
      while (std::chrono::steady_clock::now() < until) {
        for (int i = 0; i < kPairs; ++i)
          for (const char* sub : {"/shared/", "/sticky/"}) {
            std::string folder = tree + sub + "d" + std::to_string(i);
            std::string link = tree + sub + "l" + std::to_string(i);
            symlink(victim.c_str(), link.c_str());
            syscall(SYS_renameat2, AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
          }
      }
    });
    // The first round waits longer, which gives the child time to start and drop to the other uid
    // before the removal begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(rounds == 1 ? 50 : 2));
    testing::internal::CaptureStdout();
    // The result is ignored; what is left over is checked below instead.
    removeTree(tree.c_str());
    testing::internal::GetCapturedStdout();
    // The child is killed and reaped before the checks, so no swap runs while they look at the
    // tree.
    kill(attacker, SIGKILL);
    waitFor(attacker);
    // Only the other user's own folders may be left (as they hold them).
    for (const std::string& name : ts::listDir(tree))
      EXPECT_EQ(name, "sticky") << "round " << rounds;
    // Whatever is left in sticky, folders and links alike, must belong to the other uid; root's
    // own entries must all be gone.
    if (ts::exists(tree + "/sticky"))
      for (const std::string& name : ts::listDir(tree + "/sticky")) {
        struct stat st;
        ASSERT_EQ(lstat((tree + "/sticky/" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kOtherUid) << name;
      }
    // ASSERT ends the test at the first round that changed the victim.
    ASSERT_EQ(ts::listDir(victim).size(), 200u) << "round " << rounds;
  }
  // More than one round must have run. The victim's mode must still be 0755, which a chmod through
  // a swapped link would have changed.
  EXPECT_GT(rounds, 1);
  struct stat st;
  ASSERT_EQ(stat((dir / "victim").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(Files, CopyFolderCopiesContentAndLinksAsLinks) {
  ts::TempDir dir;
  ts::makeDirs(dir / "src/legal/java.base");
  // The file holds 100001 bytes, with every seventh byte set to the low byte of its index. This
  // puts NUL and high bytes among the q's, so a copy that drops or shifts bytes differs.
  std::string big(100001, 'q');
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>(i);
  ts::writeFile(dir / "src/big", big);
  ts::writeFile(dir / "src/exact", std::string(50000, 'e'));
  ts::writeFile(dir / "src/.a", "dot");
  ts::writeFile(dir / "src/legal/java.base/LICENSE", "license");
  // One link is relative and one absolute. Both must arrive as links, the relative one with its
  // target text unchanged, rather than as copies of what they point to.
  symlink("java.base/LICENSE", (dir / "src/legal/alias").c_str());
  symlink("/etc", (dir / "src/etclink").c_str());
  ts::makeDirs(dir / "dst");

  testing::internal::CaptureStdout();
  EXPECT_EQ(copyFolder((dir / "src").c_str(), (dir / "dst").c_str()), Status::kOk);
  // copyFile makes a new single file, and copyFolder from a missing source fails.
  EXPECT_EQ(copyFile((dir / "src/exact").c_str(), (dir / "single").c_str()), Status::kOk);
  EXPECT_EQ(copyFolder((dir / "none").c_str(), (dir / "dst").c_str()), Status::kFailed);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ts::readFile(dir / "dst/big"), big);
  EXPECT_EQ(ts::readFile(dir / "dst/exact"), std::string(50000, 'e'));
  EXPECT_EQ(ts::readFile(dir / "dst/.a"), "dot");
  EXPECT_EQ(ts::readFile(dir / "single"), std::string(50000, 'e'));
  EXPECT_EQ(ts::readFile(dir / "dst/legal/java.base/LICENSE"), "license");
  char target[256] = {};
  ASSERT_GT(readlink((dir / "dst/legal/alias").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "java.base/LICENSE");
  // readlink succeeding shows that dst/etclink arrived as a link, not as a copied folder.
  ASSERT_GT(readlink((dir / "dst/etclink").c_str(), target, sizeof target - 1), 0);
}

TEST(Files, DoRenameMovesAFolderAndReportsFailure) {
  ts::TempDir dir;
  ts::makeDirs(dir / "from/inner");
  ts::writeFile(dir / "from/inner/f", "content");
  testing::internal::CaptureStdout();
  // A rename within one file system succeeds at once. The log carries both the rename line and the
  // working folder line.
  EXPECT_TRUE(doRename((dir / "from").c_str(), (dir / "to").c_str()).ok());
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
  // Skips when /dev/shm is missing or on the same device as the temporary folder, since the rename
  // would then not cross file systems.
  if (stat("/dev/shm", &b) != 0 || stat(dir.path().c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system here";
  // mkdtemp replaces the XXXXXX in place. The folder lies outside TempDir, so it is removed by
  // hand at the end.
  char shm[] = "/dev/shm/tessaron-test-XXXXXX";
  ASSERT_NE(mkdtemp(shm), nullptr);
  std::string target = std::string(shm) + "/to";
  ts::makeDirs(dir / "from");
  ts::writeFile(dir / "from/f", "moved");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(doRename((dir / "from").c_str(), target.c_str()).ok());
  std::string out = testing::internal::GetCapturedStdout();
  // Ten plain failures plus one marked [FAIL] make the eleven attempts, after which the fallback
  // announces the copy.
  EXPECT_EQ(ts::countOccurrences(out, "[Rename] Could not rename"), 10u);
  EXPECT_NE(out.find("[Rename] [FAIL] Could not rename"), std::string::npos);
  EXPECT_NE(out.find("[Rename] Can do no better than a copy on this filesystem"), std::string::npos);
  EXPECT_EQ(ts::readFile(target + "/f"), "moved");
  // A copy leaves the source behind, so from/f is still there.
  EXPECT_TRUE(ts::exists(dir / "from/f"));
  ts::removeTree(shm);
}

// Old files go, the newest stay, and nothing is removed through a link.
TEST(Files, PruneFilesKeepsTheNewestAndDropsTheOld) {
  ts::TempDir dir;
  ts::makeDirs(dir / "f");
  // Writes a file whose content is its name and sets both its access and modification times to
  // ageSeconds ago.
  auto make = [&](const std::string& name, long ageSeconds) {
    ts::writeFile(dir / ("f/" + name), name);
    struct timeval times[2] = {{time(nullptr) - ageSeconds, 0}, {time(nullptr) - ageSeconds, 0}};
    utimes((dir / ("f/" + name)).c_str(), times);
  };
  for (int i = 0; i < 5; ++i) make("Log-" + std::to_string(i), 100 * i);  // Log-0 is the newest
  // Other-9 lacks the prefix and Log-folder is a folder; neither is removed. Log-link, dated
  // through lutimes on the link itself, is the oldest Log- entry.
  make("Other-9", 100000);
  ts::makeDirs(dir / "f/Log-folder");
  ts::writeFile(dir / "target", "kept");
  symlink((dir / "target").c_str(), (dir / "f/Log-link").c_str());
  struct timeval old[2] = {{1, 0}, {1, 0}};
  lutimes((dir / "f/Log-link").c_str(), old);

  // With 3 to keep and -1 for no age limit, Log-0, Log-1 and Log-2 stay while Log-3, Log-4 and the
  // link go. Log-folder is not counted among the newest; otherwise Log-2 would have gone. The link
  // is removed, but its target is not.
  EXPECT_EQ(pruneFiles((dir / "f").c_str(), "Log-", 3, -1), 3);  // Log-3, Log-4 and the oldest, the link
  EXPECT_EQ(ts::listDir(dir / "f"), (std::vector<std::string>{"Log-0", "Log-1", "Log-2", "Log-folder", "Other-9"}));
  EXPECT_EQ(ts::readFile(dir / "target"), "kept");
  // SIZE_MAX keeps any number, so only the 150 s age limit applies: Log-2 at 200 s goes, and Log-0
  // and Log-1 at 0 and 100 s stay.
  EXPECT_EQ(pruneFiles((dir / "f").c_str(), "Log-", SIZE_MAX, 150), 1);  // Log-2 is 200 s old
  EXPECT_EQ(ts::listDir(dir / "f"), (std::vector<std::string>{"Log-0", "Log-1", "Log-folder", "Other-9"}));
  // A missing folder removes nothing and reports 0.
  EXPECT_EQ(pruneFiles((dir / "absent").c_str(), "Log-", 0, -1), 0);
  // The file being written stays even when it is not among the newest.
  make("Log-current", 1000);
  // Keeping 0 would remove every Log- file, but the name passed last is spared, so Log-0 and Log-1
  // go, 2 in all.
  EXPECT_EQ(pruneFiles((dir / "f").c_str(), "Log-", 0, -1, "Log-current"), 2);
  EXPECT_EQ(ts::listDir(dir / "f"), (std::vector<std::string>{"Log-current", "Log-folder", "Other-9"}));
}

// Names that carry their own creation time: a young name keeps its file
// without a look at it; an old, future or unreadable name leaves the
// decision to the file's own time. The entry count left is the listing's.
TEST(Files, PruneFilesByTimeInTheirNames) {
  ts::TempDir dir;
  const time_t now = time(nullptr);
  // Gives a name time in milliseconds secondsAgo before now, with 123 ms added; a negative
  // argument gives a time in the future.
  auto millis = [&](long secondsAgo) { return std::to_string((now - secondsAgo) * 1000LL + 123); };
  struct Case {
    std::string name;
    long fileAge;  // seconds
    bool kept;
  } cases[] = {
      {"P-" + millis(10) + "-4", 10, true},
      {"P-" + millis(10) + "-5", 500, true},     // its name says young: trusted
      {"P-" + millis(500) + "-6", 10, true},     // its name says old, its file is young
      {"P-" + millis(500) + "-7", 500, false},
      {"P-" + millis(-3600) + "-8", 500, false}, // from the future: judged by its file
      {"P-x-9", 500, false},
      {"P-x-10", 10, true},
  };
  for (const Case& c : cases) {
    ts::writeFile(dir / c.name, "x");
    // Both file times are set to fileAge seconds ago, independent of the time in the name.
    struct timeval times[2] = {{now - c.fileAge, 0}, {now - c.fileAge, 0}};
    utimes((dir / c.name).c_str(), times);
  }
  long left = -1;
  // With an age limit of 100 s, the final true makes names count: -7, -8 and -9 go, 3 in all. left
  // receives the number of entries in the folder after pruning.
  EXPECT_EQ(pruneFiles(dir.path().c_str(), "P-", SIZE_MAX, 100, nullptr, &left, true), 3);
  std::vector<std::string> names = ts::listDir(dir.path());
  for (const Case& c : cases)
    EXPECT_EQ(std::find(names.begin(), names.end(), c.name) != names.end(), c.kept) << c.name;
  EXPECT_EQ(left, static_cast<long>(names.size()) + 2);  // "." and ".."
  // A missing folder removes nothing and sets left to 0.
  EXPECT_EQ(pruneFiles((dir / "absent").c_str(), "P-", SIZE_MAX, 100, nullptr, &left, true), 0);
  EXPECT_EQ(left, 0);
}

// Another user's files, with names and times chosen to look newest, are
// neither counted nor removed: the run's own newest stay.
TEST(Files, PruneFilesCountsOnlyTheRunningUsersOwnFiles) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  ts::TempDir dir;
  ts::makeDirs(dir / "logs");
  // Each file gets its name as content, both times set to when, and the owner given; an ASSERT
  // failing here leaves only the lambda.
  auto make = [&](const std::string& name, time_t when, uid_t owner) {
    std::string path = dir / ("logs/" + name);
    ts::writeFile(path, name);
    struct timeval times[2] = {{when, 0}, {when, 0}};
    utimes(path.c_str(), times);
    ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
  };
  const time_t now = time(nullptr);
  // Thirty files of the other uid have large fixed times, so they sort above the run's own four,
  // whose times are now and 10, 20 and 30 s ago.
  for (int i = 0; i < 30; ++i) make("Wrapper-2099-12-31-" + std::to_string(i) + ".log", 4102444800 + i, 65534);
  for (int i = 0; i < 4; ++i) make("Wrapper-2020-01-01-" + std::to_string(i) + ".log", now - 10 * i, 0);
  // Keeping 2 of the run's own files spares -0 and -1, and the named current file -3 is exempt, so
  // only -2 goes. Had the other uid's files counted, none of ours would have been among the newest
  // two.
  EXPECT_EQ(pruneFiles((dir / "logs").c_str(), "Wrapper-", 2, -1, "Wrapper-2020-01-01-3.log"), 1);
  std::vector<std::string> left = ts::listDir(dir / "logs");
  // 33 remain: the other uid's 30 and three of ours.
  EXPECT_EQ(left.size(), 33u);
  for (const char* kept : {"Wrapper-2020-01-01-0.log", "Wrapper-2020-01-01-1.log", "Wrapper-2020-01-01-3.log"})
    EXPECT_NE(std::find(left.begin(), left.end(), kept), left.end()) << kept;
}

TEST(Files, DoesFileExistCountsFoldersAndLogs) {
  ts::TempDir dir;
  testing::internal::CaptureStdout();
  // A folder counts as existing. Only the existing path logs File exists:, and only once.
  EXPECT_TRUE(doesFileExist(dir.path().c_str()));
  EXPECT_FALSE(doesFileExist((dir / "absent").c_str()));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ts::countOccurrences(out, "File exists: "), 1u);
}

}  // namespace

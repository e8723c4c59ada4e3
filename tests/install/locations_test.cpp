/*
 * Tests how version folders are named, parsed and chosen. A folder name splits on dashes into a
 * prefix, a component, a version and a suffix, and the newest version with a trusted folder and no
 * bad-runtime mark is picked, from a master folder or from one shared listing. Other tests cover
 * temporary folders and the sweep of stale ones, where the shared directory is placed for each
 * install type and home folder, and which versions and names may form folder names. Tests that
 * touch the real user's home run in a forked child with a private mount namespace, and several
 * cases depend on whether the test runs as root.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "install/locations.h"
#include "testsupport.h"
#include "util/holders.h"
#include "util/paths.h"

using util::UniqueMem;
using util::kPathSize;
using install::FolderListing;
using install::checkAppFolderName;
using install::isValidAppName;
using install::isValidRuntimeName;
using install::isValidVersion;
using install::listFolder;
using install::locateSharedDirectory;
using install::makeAppFolder;
using install::makeAppTempFolder;
using install::pickAndAllocLatestFromListing;
using install::pickAndAllocLatestFromMaster;
using install::pickVersionFromAppFolderName;
using install::removeStaleTempFolders;

namespace {

// checkAppFolderName compares only the second dash-separated segment: "Other-App-3-incomplete"
// matches App, and "My-App" matches "My". pickVersionFromAppFolderName gives -1 without a suffix
// after the version and 0 for a non-numeric version, as the "x" case shows.
TEST(Locations, FolderNamesParseIntoComponentAndVersion) {
  struct Case {
    const char* name;
    const char* component;
    bool matches;
    long version;
  } cases[] = {
      {"Tessaron-App-12-complete", "App", true, 12},
      {"Tessaron-App-7", "App", true, -1},
      {"Tessaron-App-x-complete", "App", true, 0},
      {"Other-App-3-incomplete", "App", true, 3},
      {"Tessaron-My-App-5-complete", "My-App", false, 0},
      {"Tessaron-My-App-5-complete", "My", true, 0},
      {"Tessaron--5-complete", "", true, 5},
      {"Tessaron-Tessaron-00000000003-complete", "Tessaron", true, 3},
      {"TessaronTemp-1700000000-4-app", "App", false, 4},
      {"TessaronTemp-x8Kq2Z", "App", false, -1},
      {"nodash", "App", false, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checkAppFolderName(c.name, c.component) == 0, c.matches) << c.name;
    EXPECT_EQ(pickVersionFromAppFolderName(c.name), c.version) << c.name;
  }
  // A name without a dash does not fail quietly; it returns -1 rather than some other non-zero
  // value.
  EXPECT_EQ(checkAppFolderName("nodash", "App"), -1);
}

// Each call builds its entries in a fresh temporary master folder. UniqueMem frees the allocated
// name, and "(none)" stands for a null result.
std::string pickLatest(const std::vector<std::string>& entries, const char* component, std::string* log = nullptr) {
  ts::TempDir dir;
  for (const std::string& e : entries) ts::makeDirs(dir / e);
  testing::internal::CaptureStdout();
  UniqueMem<char> latest(pickAndAllocLatestFromMaster(dir.path().c_str(), component));
  std::string out = testing::internal::GetCapturedStdout();
  if (log) *log = out;
  return latest ? latest.get() : "(none)";
}

// 12 beats 9 as a number; compared as text, "9" would win.
TEST(Locations, NewestVersionComparesAsNumbers) {
  EXPECT_EQ(pickLatest({"Tessaron-App-9-complete", "Tessaron-App-12-complete", "Tessaron-Other-99-complete"}, "App"),
            "Tessaron-App-12-complete");
  std::string log;
  // Version -1 is never picked, but version 0 from "x" is picked.
  EXPECT_EQ(pickLatest({"Tessaron-App-7"}, "App", &log), "(none)");
  EXPECT_NE(log.find("[PickFolder] Folder Tessaron-App-7 matches App with version -1\n"), std::string::npos);
  EXPECT_EQ(pickLatest({"Tessaron-App-x-complete"}, "App"), "Tessaron-App-x-complete");
  // A temporary folder is not picked even though its fourth segment parses as 5.
  EXPECT_EQ(pickLatest({"TessaronTemp-1700000000-5-app", "x", "ab"}, "App"), "(none)");
  EXPECT_EQ(pickLatest({"Tessaron-Tessaron-00000000002-complete", "Tessaron-Tessaron-00000000010-complete"},
                       "Tessaron", &log),
            "Tessaron-Tessaron-00000000010-complete");
  EXPECT_NE(log.find("[PickFolder] Set latest to 10 Tessaron-Tessaron-00000000010-complete\n"), std::string::npos);
  testing::internal::CaptureStdout();
  // A master folder that cannot be read gives null and logs nothing.
  EXPECT_EQ(pickAndAllocLatestFromMaster("/nonexistent/master", "App"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The empty runtime name's folders are "Tessaron--<version>-complete"; no GU
// folder, no application folder (even of an App Name that begins with "-"),
// and nothing else with an empty second segment is taken for one.
TEST(Locations, EmptyRuntimeNameFindsOnlyItsOwnFolders) {
  const std::vector<std::string> others = {"Tessaron-Tessaron-00000000030-complete", "Tessaron-App-00000000040-complete",
                                           "Tessaron--x-00000000050-complete",      "Tessaron--00000000060",
                                           "Other--00000000070-complete",           "Tessaron--00000000080-incomplete",
                                           "Tessaron---00000000090-complete",       "Tessaron---complete"};
  // None of these may count for the empty name: the wrong prefix, a missing or different suffix,
  // extra dashes, or text between the dashes.
  EXPECT_EQ(pickLatest(others, ""), "(none)");
  std::vector<std::string> entries = others;
  entries.push_back("Tessaron--00000000009-complete");
  entries.push_back("Tessaron--00000000012-complete");
  EXPECT_EQ(pickLatest(entries, ""), "Tessaron--00000000012-complete");
  // The other names keep the plain segment match.
  EXPECT_EQ(pickLatest(entries, "App"), "Tessaron-App-00000000040-complete");
  char buf[kPathSize];
  // With an empty component, the two dashes stay side by side in the folder name.
  EXPECT_STREQ(makeAppFolder(buf, sizeof buf, "/m", "", "00000000012"), "/m/Tessaron--00000000012-complete");
}

TEST(Locations, VersionAndTemporaryFolderNames) {
  char buf[kPathSize];
  // A trailing slash on the master folder is not doubled.
  EXPECT_STREQ(makeAppFolder(buf, sizeof buf, "/x/", "App", "00000000012"), "/x/Tessaron-App-00000000012-complete");
  EXPECT_STREQ(makeAppFolder(buf, sizeof buf, "/x", "App", "00000000012"), "/x/Tessaron-App-00000000012-complete");
  char small[20];
  testing::internal::CaptureStdout();
  // "/x/" plus the 23-byte folder name needs 27 bytes with the NUL, more than the 20 available, so
  // the call returns null.
  EXPECT_EQ(makeAppFolder(small, sizeof small, "/x", "App", "1"), nullptr);
  testing::internal::GetCapturedStdout();

  ts::TempDir dir;
  char first[kPathSize];
  char second[kPathSize];
  // Two calls in the same parent must give different names.
  ASSERT_NE(makeAppTempFolder(first, sizeof first, dir.path().c_str()), nullptr);
  ASSERT_NE(makeAppTempFolder(second, sizeof second, dir.path().c_str()), nullptr);
  std::string name = std::string(first).substr(dir.path().size() + 1);
  EXPECT_EQ(name.rfind("TessaronTemp-", 0), 0u) << name;
  EXPECT_STRNE(first, second);
  struct stat st;
  ASSERT_EQ(lstat(first, &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);  // nobody else can place anything inside while it fills
  // errno is cleared so the check sees the value the failing call sets.
  errno = 0;
  EXPECT_EQ(makeAppTempFolder(first, sizeof first, "/nonexistent"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  testing::internal::CaptureStdout();
  // Here the parent exists, but the name does not fit the 20-byte buffer, so errno is ENAMETOOLONG
  // rather than ENOENT.
  EXPECT_EQ(makeAppTempFolder(small, sizeof small, "/a/long/enough/parent"), nullptr);
  EXPECT_EQ(errno, ENAMETOOLONG);
  testing::internal::GetCapturedStdout();
}

// Version folders that another user could have placed or changed are never
// launched or reused; the next trusted version is.
TEST(Locations, NewestTrustedVersionIsPicked) {
  // Root can give a folder to user 65534. Without root that chown fails, the folder stays the test
  // user's, and it counts as trusted.
  bool root = geteuid() == 0;
  struct Case {
    const char* what;
    void (*plant)(const std::string& folder, const std::string& outside);
    bool trusted;
  } cases[] = {
      {"a plain folder", [](const std::string&, const std::string&) {}, true},
      {"a link", [](const std::string& f, const std::string& outside) {
         rmdir(f.c_str());
         symlink(outside.c_str(), f.c_str());
       }, false},
      {"writable by others", [](const std::string& f, const std::string&) { chmod(f.c_str(), 0777); }, false},
      {"writable by the group", [](const std::string& f, const std::string&) { chmod(f.c_str(), 0775); }, false},
      {"another user's", [](const std::string& f, const std::string&) { chown(f.c_str(), 65534, 65534); }, !root},
      // An older release's shared folder: its owner replaces it.
      {"shared with launch properties of others", [](const std::string& f, const std::string&) {
         // The sticky mode 01777 still lets others write to the folder, so these shared cases
         // count as untrusted whether or not the file's chown takes effect.
         chmod(f.c_str(), 01777);
         ts::writeFile(f + "/TSLaunchProperties-1-2", "x");
         chown((f + "/TSLaunchProperties-1-2").c_str(), 65534, 65534);
       }, false},
      {"shared with another user's file", [](const std::string& f, const std::string&) {
         chmod(f.c_str(), 01777);
         ts::writeFile(f + "/gu.jar", "x");
         chown((f + "/gu.jar").c_str(), 65534, 65534);
       }, false},
      {"shared with a file others can write", [](const std::string& f, const std::string&) {
         chmod(f.c_str(), 01777);
         ts::writeFile(f + "/gu.jar", "x");
         chmod((f + "/gu.jar").c_str(), 0666);
       }, false},
  };
  // Only version 9 is altered, so an untrusted case must fall back to version 3 and log a warning
  // that names version 9.
  for (const Case& c : cases) {
    ts::TempDir dir;
    ts::makeDirs(dir / "master/Tessaron-App-3-complete");
    ts::makeDirs(dir / "master/Tessaron-App-9-complete");
    ts::makeDirs(dir / "outside");
    c.plant(dir / "master/Tessaron-App-9-complete", dir / "outside");
    testing::internal::CaptureStdout();
    UniqueMem<char> latest(pickAndAllocLatestFromMaster((dir / "master").c_str(), "App"));
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(latest) << c.what;
    EXPECT_STREQ(latest.get(), c.trusted ? "Tessaron-App-9-complete" : "Tessaron-App-3-complete") << c.what;
    EXPECT_EQ(out.find("WARNING - skipping Tessaron-App-9-complete") != std::string::npos, !c.trusted)
        << c.what << out;
  }
}

// Only our own temporary folders go: another user's, a link and anything
// that is not a temporary folder stay.
TEST(Locations, StaleTemporaryFoldersOfOursAreRemoved) {
  ts::TempDir dir;
  std::string master = dir / "master";
  // A temporary folder with contents and one with a bare random suffix are both ours and must go,
  // contents included.
  ts::makeDirs(master + "/TessaronTemp-1700000000-4-app/bin");
  ts::writeFile(master + "/TessaronTemp-1700000000-4-app/bin/java", "x");
  ts::makeDirs(master + "/TessaronTemp-abcdef");
  ts::makeDirs(master + "/Tessaron-App-1-complete");
  ts::makeDirs(dir / "outside");
  ts::writeFile(dir / "outside/keep", "k");
  // The link points outside master; the check on outside/keep shows the sweep did not follow it.
  symlink((dir / "outside").c_str(), (master + "/TessaronTemp-link").c_str());
  bool root = geteuid() == 0;
  if (root) {
    // Only root can hand a folder to another user, so the case that another user's temporary
    // folder stays runs only as root.
    ts::makeDirs(master + "/TessaronTemp-other");
    chown((master + "/TessaronTemp-other").c_str(), 65534, 65534);
  }
  testing::internal::CaptureStdout();
  removeStaleTempFolders(master.c_str());
  std::string out = testing::internal::GetCapturedStdout();
  std::vector<std::string> left = {"Tessaron-App-1-complete", "TessaronTemp-link"};
  if (root) left.push_back("TessaronTemp-other");
  EXPECT_EQ(ts::listDir(master), left);
  EXPECT_EQ(ts::readFile(dir / "outside/keep"), "k");
  EXPECT_NE(out.find("left by an interrupted run"), std::string::npos);
}

// One listing of the master folder serves every component's choice, and the
// listing the stale-folder sweep leaves behind chooses what a new listing would.
TEST(Locations, SharedListingPicksEachComponentsNewest) {
  ts::TempDir dir;
  std::string master = dir / "master";
  for (const char* name : {"Tessaron-Tessaron-2-complete", "Tessaron-App-12-complete", "Tessaron-AppJRE-17-complete",
                           "Tessaron-Tessaron-10-complete", "Tessaron-App-9-complete", "Tessaron-AppJRE-8-complete",
                           "TessaronTemp-1700000000-4-app", "TessaronTemp-abcdef", "TSAppsSharedConfig"})
    ts::makeDirs(master + "/" + name);
  // A plain file with the highest App version must lose to folder version 12.
  ts::writeFile(master + "/Tessaron-App-99-complete", "a file");  // not a folder: never trusted
  testing::internal::CaptureStdout();
  FolderListing swept;
  // The sweep fills swept with the master listing after its removals, and that listing must name
  // the same entries as a new listFolder.
  removeStaleTempFolders(master.c_str(), &swept);
  FolderListing fresh;
  ASSERT_TRUE(listFolder(master.c_str(), &fresh));
  std::vector<std::string> sweptNames = swept.names, freshNames = fresh.names;
  // Sorting before comparing allows the two listings to list names in different orders.
  std::sort(sweptNames.begin(), sweptNames.end());
  std::sort(freshNames.begin(), freshNames.end());
  EXPECT_TRUE(swept.listed);
  EXPECT_EQ(sweptNames, freshNames);
  struct Case {
    const char* component;
    const char* newest;
  } cases[] = {{"Tessaron", "Tessaron-Tessaron-10-complete"},
               {"App", "Tessaron-App-12-complete"},
               {"AppJRE", "Tessaron-AppJRE-17-complete"},
               {"1700000000", nullptr}};
  for (const Case& c : cases) {
    UniqueMem<char> picked(pickAndAllocLatestFromListing(master.c_str(), swept, c.component));
    if (c.newest)
      EXPECT_STREQ(picked.get(), c.newest) << c.component;
    else
      EXPECT_EQ(picked.get(), nullptr) << c.component;
  }
  FolderListing absent;
  // A missing folder gives a failed listing, and picking from it gives null.
  EXPECT_FALSE(listFolder((dir / "absent").c_str(), &absent));
  EXPECT_EQ(pickAndAllocLatestFromListing((dir / "absent").c_str(), absent, "App"), nullptr);
  testing::internal::GetCapturedStdout();
}

// A runtime the application failed on is passed over when verdicts are asked for: the
// tree owner's mark in the folder counts for everyone, a user's own mark (in their private
// folder, under the runtime folder's name) for that user; without verdicts nothing is skipped.
TEST(Locations, RuntimesJudgedBadArePassedOver) {
  struct Case {
    const char* name;
    // A mark inside a runtime folder is the owner's mark; a file named after the folder with the
    // suffix is a user's own mark.
    const char* mark;      // relative to the test folder; nullptr: none
    bool ownVerdicts;      // verdicts from the user's own folder rather than master
    bool askVerdicts;
    const char* newest;
    bool allBad = false;   // both runtimes carry the owner's mark
  } cases[] = {
      {"no mark", nullptr, true, true, "Tessaron-JRE-6-complete"},
      {"owner's mark", "master/Tessaron-JRE-6-complete/TessaronBadVersion", false, true, "Tessaron-JRE-5-complete"},
      {"user's own mark", "own/Tessaron-JRE-6-complete.TessaronBadVersion", true, true, "Tessaron-JRE-5-complete"},
      {"own mark read from master only", "master/Tessaron-JRE-6-complete.TessaronBadVersion", false, true,
       "Tessaron-JRE-6-complete"},
      {"verdicts not asked for", "master/Tessaron-JRE-6-complete/TessaronBadVersion", false, false,
       "Tessaron-JRE-6-complete"},
      {"every runtime bad", nullptr, false, true, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ts::TempDir dir;
    std::string master = dir / "master";
    ts::makeDirs(dir / "own");
    for (const char* name : {"Tessaron-JRE-5-complete", "Tessaron-JRE-6-complete"}) {
      ts::makeDirs(master + "/" + name);
      if (c.allBad) ts::writeFile(master + "/" + name + "/TessaronBadVersion", "bad\n");
    }
    if (c.mark) ts::writeFile(dir / c.mark, "bad\n");
    // The verdict folder is passed only when verdicts are asked for; null disables the bad-runtime
    // check.
    std::string verdicts = c.ownVerdicts ? dir / "own" : master;
    testing::internal::CaptureStdout();
    UniqueMem<char> picked(
        pickAndAllocLatestFromMaster(master.c_str(), "JRE", c.askVerdicts ? verdicts.c_str() : nullptr));
    std::string out = testing::internal::GetCapturedStdout();
    if (c.newest)
      EXPECT_STREQ(picked.get(), c.newest) << out;
    else
      EXPECT_EQ(picked.get(), nullptr) << out;
  }
}

// The shared folder lives in the real user's home; these run in a child with
// a private mount namespace whose home folder is a temporary one.
void inPrivateHome(const std::string& home, void (*body)(const std::string&)) {
  // ASSERT_NE in this helper ends only the helper, before the fork.
  struct passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  std::string realHome = pw->pw_dir;
  pid_t pid = fork();
  if (pid == 0) {
    // The temporary home is bound over the real home in a private namespace, so the code under
    // test sees the real home path while it writes into the temporary folder.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(home.c_str(), realHome.c_str(), nullptr, MS_BIND, nullptr) != 0)
      _exit(77);
    body(realHome);
    // The child exits 1 on any gtest failure; body itself exits with 2 or 4 on a mismatch or a
    // failed setup step.
    _exit(testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // 77 means the namespace or bind mount was refused; GTEST_SKIP in this helper marks the calling
  // test skipped.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Locations, SharedDirectoryByInstallType) {
  testing::internal::CaptureStdout();
  // perm_all gives "/opt" without looking at the home folder, which the absence of "HomeDir" in
  // the log shows.
  UniqueMem<char> all(locateSharedDirectory("perm_all"));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_STREQ(all.get(), "/opt");
  EXPECT_EQ(out.find("HomeDir"), std::string::npos);

  ts::TempDir home;
  if (!ts::sandboxAvailable()) GTEST_SKIP() << "no private mount namespace here";
  inPrivateHome(home.path(), [](const std::string& realHome) {
    // Matching is case-sensitive: "PERM_ALL", an empty type and "temp" all resolve like perm_user,
    // to .Tessaron in the home folder.
    for (const char* type : {"perm_user", "PERM_ALL", "", "temp"}) {
      UniqueMem<char> dir(locateSharedDirectory(type));
      if (!dir || std::string(dir.get()) != realHome + "/.Tessaron") _exit(2);
    }
  });
  // The folder is created, and the bind mount makes it show up in the temporary home.
  EXPECT_TRUE(ts::exists(home / ".Tessaron"));
}

// HOME is the home folder when it is a real folder of the real user's; any
// other HOME gives way to the password database.
TEST(Locations, HomeFolderFromHomeWhenItIsTheUsersOwn) {
  ts::TempDir home;
  if (!ts::sandboxAvailable()) GTEST_SKIP() << "no private mount namespace here";
  inPrivateHome(home.path(), [](const std::string& realHome) {
    std::string own = realHome + "/own";
    std::string others = realHome + "/others";
    if (mkdir(own.c_str(), 0755) != 0 || mkdir(others.c_str(), 0755) != 0) _exit(4);
    bool root = getuid() == 0;
    if (root && chown(others.c_str(), 65534, 65534) != 0) _exit(4);
    struct Case {
      std::string home;
      std::string shared;
    } cases[] = {{own, own + "/.Tessaron"},
                 {own + "/", own + "//.Tessaron"},
                 {"relative/home", realHome + "/.Tessaron"},
                 {realHome + "/missing", realHome + "/.Tessaron"},
                 {root ? others : realHome + "/missing", realHome + "/.Tessaron"}};
    testing::internal::CaptureStdout();
    for (const Case& c : cases) {
      setenv("HOME", c.home.c_str(), 1);
      UniqueMem<char> dir(locateSharedDirectory("perm_user"));
      if (!dir || c.shared != dir.get()) _exit(2);
    }
    testing::internal::GetCapturedStdout();
  });
}

// A user without a password-database entry falls back on HOME, and without
// HOME too the shared folder cannot be formed.
TEST(Locations, UserWithoutPasswordEntryUsesHome) {
  // Only root can switch to a user id with no password entry.
  if (getuid() != 0) GTEST_SKIP() << "needs root to take an unknown user id";
  ts::TempDir home;
  // Mode 0777 lets the new user create .Tessaron in the temporary folder.
  chmod(home.path().c_str(), 0777);
  pid_t pid = fork();
  if (pid == 0) {
    // The group is changed first, because once the user id is no longer root it can no longer
    // change the group. Exit code 77 marks a setup that is unavailable here.
    if (setresgid(54321, 54321, 54321) != 0 || setresuid(54321, 54321, 54321) != 0) _exit(77);
    if (getpwuid(54321) != nullptr) _exit(77);
    setenv("HOME", home.path().c_str(), 1);
    UniqueMem<char> dir(locateSharedDirectory("perm_user"));
    if (!dir || std::string(dir.get()) != home.path() + "/.Tessaron") _exit(2);
    unsetenv("HOME");
    // With neither a password entry nor HOME, no shared folder can be formed, so the call returns
    // null.
    if (locateSharedDirectory("perm_user") != nullptr) _exit(3);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "user 54321 exists or cannot be taken";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(ts::exists(home / ".Tessaron"));
}

TEST(Locations, VersionsAndNamesThatCanNameFolders) {
  struct Case {
    const char* text;
    bool version;
    bool runtime;
    bool app;
  } cases[] = {
      {"00000000003", true, true, true},
      {"123456789012345678", true, true, true},
      {"1234567890123456789", false, true, true},  // 19 digits no longer compare as a number
      {"", false, true, false},                    // the runtime of "Tessaron--<version>-complete"
      {"abc", false, true, true},
      {"-1", false, true, true},
      {"3/../../tmp/x", false, false, false},
      {"/", false, false, false},
      {".", false, false, false},
      {"..", false, false, false},
      {"...", false, true, true},
      {"My App", false, true, true},
      {"J\xc3\xa4va", false, true, true},  // UTF-8 is text like any other
      {"a\tb", false, false, false},
      {"line\n", false, false, false},
      {"\x1b[31m", false, false, false},
      {"del\x7f", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isValidVersion(c.text), c.version) << c.text;
    EXPECT_EQ(isValidRuntimeName(c.text), c.runtime) << c.text;
    EXPECT_EQ(isValidAppName(c.text), c.app) << c.text;
  }
}

}  // namespace

// The DedarurAvuzuvo's own class-data archive on the real jlink runtime: its
// class list recorded by one start, the archive made after the next one's
// launch and mapped by the starts after it, made again for a new runtime or a
// new version of the component, and whatever else lies at its name ignored
// with a line while the start goes on.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <pwd.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "e2e_support.h"
#include "util/holders.h"

namespace {

using e2e::javaOut;

const char kMaster[] = "home/.Tessaron/Tessaron-TessaronDemo";
const char kGu[] = "Tessaron-Tessaron-00000000001-complete";
const char kJre[] = "Tessaron-DemoJRE-00000000017-complete";

class GuArchive : public testing::Test {
 protected:
  void SetUp() override {
    if (!ts::sandboxAvailable()) GTEST_SKIP() << "no private mount namespace here";
    if (!ts::exists(javaOut("runtime/bin/java")) || !ts::exists(javaOut("app/TessaronLaunch")))
      GTEST_SKIP() << "the jlink runtime was not built";
    ts::makeDirs(dir / "home");
    ts::makeDirs(dir / "opt");
    ts::makeDirs(dir / "cwd");
  }

  std::string master(const std::string& name = "") { return dir / kMaster + (name.empty() ? "" : "/" + name); }
  std::string gu(const std::string& name) { return master(kGu) + "/" + name; }
  // The same places as the installer names them, inside its sandbox (the home bound over the user's).
  static std::string seen(const std::string& path) {
    struct passwd* pw = getpwuid(getuid());
    std::string home = pw ? pw->pw_dir : "";
    size_t at = path.find("/home/.Tessaron/");
    return at == std::string::npos ? path : home + path.substr(at + 5);
  }

  // The sample's per-user installer, packed once for the tests that share it.
  void useSample() {
    installer = e2e::sharedPack("sample", dir.path()) + "/installer";
    ASSERT_TRUE(ts::exists(installer)) << installer;
  }

  std::string marker() { return dir / "cwd/marker.txt"; }

  // One run of the sample's installer, whatever becomes of it.
  ts::RunResult runInstaller(const std::vector<std::string>& env = {}) {
    ts::removeTree(marker());
    ts::RunOptions options;
    options.sandboxHome = dir / "home";
    options.sandboxOpt = dir / "opt";
    options.cwd = dir / "cwd";
    options.env = {"TESSARON_SAMPLE_MARKER=" + marker(), "TESSARON_SAMPLE_HEADLESS=1", "DISPLAY="};
    options.env.insert(options.env.end(), env.begin(), env.end());
    return ts::run({installer}, options);
  }

  // One start of the sample until the application's main has run; its output.
  std::string start(const std::vector<std::string>& env = {}) {
    std::string marker = this->marker();
    ts::RunResult r = runInstaller(env);
    EXPECT_EQ(r.status, 0) << r.out;
    for (int i = 0; i < 600 && !ts::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(ts::exists(marker)) << r.out;
    return r.out;
  }

  static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
  // Whether a class-loading log in folder shows the GU's main class taken from an archive.
  static bool mappedIn(const std::string& folder) {
    for (const std::string& name : ts::listDir(folder))
      if (name.rfind("classes-", 0) == 0 &&
          has(ts::readFile(folder + "/" + name), "tessaron.gu.GuMain source: shared objects file"))
        return true;
    return false;
  }

  ts::TempDir dir;
  std::string installer;
};

std::string archiveName(const std::string& runtimeFolder) { return "TessaronClassData-" + runtimeFolder + ".jsa"; }

TEST_F(GuArchive, RecordedMadeMappedAndMadeAgainForANewRuntimeOrVersion) {
  ASSERT_NO_FATAL_FAILURE(useSample());
  std::string out = start();
  EXPECT_TRUE(has(out, "recording the classes of this start in " + seen(gu("TessaronClassData.classlist")))) << out;

  out = start();
  std::string archive = gu(archiveName(kJre));
  EXPECT_TRUE(has(out, "making " + seen(archive) + " after the launch")) << out;
  EXPECT_TRUE(has(out, "Made the GU class-data archive " + seen(archive))) << out;
  // Nothing the making leaves behind is writable by anyone but the tree's owner.
  for (const std::string& name : ts::listDir(master(kGu))) {
    struct stat st;
    ASSERT_EQ(lstat(gu(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 022, 0u) << name;
    EXPECT_EQ(st.st_uid, getuid()) << name;
  }
  for (const std::string& name : ts::listDir(master())) EXPECT_EQ(name.find("TessaronTemp-"), std::string::npos);

  // The GU's JVM maps its classes from the archive.
  out = start({"JDK_JAVA_OPTIONS=-Xlog:class+load=info:file=" + dir / "cwd/classes-%p.log"});
  EXPECT_TRUE(has(out, "Using the GU class-data archive " + seen(archive))) << out;
  EXPECT_TRUE(mappedIn(dir / "cwd"));
  // Its checksums were checked when it was made: the JVM is not asked to read it all again.
  EXPECT_FALSE(has(out, "-XX:+VerifySharedSpaces")) << out;
  EXPECT_FALSE(has(out, "changed since its checksums were checked")) << out;

  // A newer runtime: the recorded list makes its archive, the old one goes.
  const std::string newJre = "Tessaron-DemoJRE-00000000018-complete";
  ASSERT_EQ(ts::run({"cp", "-a", master(kJre), master(newJre)}).status, 0);
  out = start();
  EXPECT_TRUE(has(out, "Made the GU class-data archive " + seen(gu(archiveName(newJre))))) << out;
  EXPECT_FALSE(ts::exists(archive));

  // A newer version of the component records its own list first.
  const std::string newGu = "Tessaron-Tessaron-00000000002-complete";
  ASSERT_EQ(ts::run({"cp", "-a", master(kGu), master(newGu)}).status, 0);
  for (const std::string& name : ts::listDir(master(newGu)))
    if (name.rfind("TessaronClassData", 0) == 0) ts::removeTree(master(newGu) + "/" + name);
  out = start();
  EXPECT_TRUE(has(out, "recording the classes of this start in " + seen(master(newGu)))) << out;
  out = start();
  EXPECT_TRUE(has(out, "Made the GU class-data archive " + seen(master(newGu) + "/" + archiveName(newJre)))) << out;
}

// A start that finds another run making the archive leaves it to that one: it
// neither waits for the making nor fails, and makes nothing itself.
TEST_F(GuArchive, AStartWhileAnotherMakesTheArchiveGoesOnWithoutIt) {
  ASSERT_NO_FATAL_FAILURE(useSample());
  start();
  const std::string archive = gu(archiveName(kJre));
  {
    util::UniqueFd lock(open(gu("TessaronClassData.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(lock);
    ASSERT_EQ(flock(lock.get(), LOCK_EX | LOCK_NB), 0);
    std::string out = start();
    EXPECT_TRUE(has(out, "Another run is making the GU class-data archive " + seen(archive))) << out;
    EXPECT_FALSE(has(out, "Made the GU class-data archive")) << out;
    EXPECT_FALSE(ts::exists(archive));
  }
  std::string out = start();
  EXPECT_TRUE(has(out, "Made the GU class-data archive " + seen(archive))) << out;
}

// A start whose launch fails has no java and class path to make the archive
// for: it makes nothing and marks nothing, and the next start makes it.
TEST_F(GuArchive, ALaunchThatFailsMakesNothingAndMarksNothing) {
  ASSERT_NO_FATAL_FAILURE(useSample());
  std::string out = start();
  // The runtime's copy of java that starts the GU, as its command line names it.
  const std::string tag = "Argument 0: ";
  size_t at = out.find(tag);
  ASSERT_NE(at, std::string::npos) << out;
  std::string argument0 = out.substr(at + tag.size(), out.find('\n', at) - at - tag.size());
  const std::string copy = master(kJre) + "/bin/" + argument0.substr(argument0.rfind('/') + 1);
  ASSERT_EQ(chmod(copy.c_str(), 0644), 0) << copy;
  ts::RunResult failed = runInstaller();
  EXPECT_NE(failed.status, 0) << failed.out;
  EXPECT_TRUE(has(failed.out, "making " + seen(gu(archiveName(kJre))) + " after the launch")) << failed.out;
  EXPECT_FALSE(has(failed.out, "Making the GU class-data archive")) << failed.out;
  for (const std::string& name : ts::listDir(master(kGu))) EXPECT_EQ(name.find(".failed"), std::string::npos) << name;

  ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
  out = start();
  EXPECT_TRUE(has(out, "Made the GU class-data archive " + seen(gu(archiveName(kJre))))) << out;
}

// What lies at the archive's name and is no archive of ours is ignored with a
// line; the start goes on without it (or, for a file of ours that is no
// archive, makes a new one after the launch).
TEST_F(GuArchive, WhatIsNoTrustedArchiveIsIgnoredAndTheStartGoesOn) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  ASSERT_NO_FATAL_FAILURE(useSample());
  start();
  start();
  const std::string archive = gu(archiveName(kJre));
  const std::string good = dir / "good.jsa";
  ASSERT_EQ(ts::run({"cp", "-a", archive, good}).status, 0);

  struct Case {
    const char* what;
    std::function<void()> plant;
    const char* line;  // empty: the JVM is left to refuse it
    bool madeAgain;
  };
  auto copyGood = [&] { ASSERT_EQ(ts::run({"cp", "-a", good, archive}).status, 0); };
  const std::string foreign = master(kJre) + "/lib/server/classes.jsa";
  const std::vector<Case> cases = {
      {"a link", [&] { ASSERT_EQ(symlink(good.c_str(), archive.c_str()), 0); }, "it is a link", false},
      {"another user's", [&] { copyGood(); ASSERT_EQ(chown(archive.c_str(), 54321, 54321), 0); },
       "another user owns it", false},
      {"group-writable", [&] { copyGood(); ASSERT_EQ(chmod(archive.c_str(), 0664), 0); },
       "other users can write it", false},
      {"not an archive", [&] { ts::writeFile(archive, "garbage, not class data"); },
       "it is not a class-data archive", true},
      {"the runtime's own archive (another class path)",
       [&] { ASSERT_EQ(ts::run({"cp", foreign, archive}).status, 0); }, "", false},
      // Its header still passes for an archive's; the JVM must find the damage rather than abort on it.
      {"a good header over a damaged body",
       [&] {
         copyGood();
         ASSERT_EQ(ts::run({"dd", "if=/dev/zero", "of=" + archive, "bs=1M", "seek=1", "count=1", "conv=notrunc"})
                       .status,
                   0);
       },
       "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ts::removeTree(archive);
    c.plant();
    std::string out = start();
    if (*c.line) {
      EXPECT_TRUE(has(out, "ignoring the GU class-data archive " + seen(archive) + ": " + c.line)) << out;
      EXPECT_FALSE(has(out, "Using the GU class-data archive")) << out;
    } else {
      EXPECT_TRUE(has(out, "Using the GU class-data archive")) << out;
      // Not the file whose checksums were checked: the JVM checks them.
      EXPECT_TRUE(has(out, "changed since its checksums were checked; the JVM checks them")) << out;
      EXPECT_TRUE(has(out, "-XX:+VerifySharedSpaces")) << out;
    }
    EXPECT_EQ(has(out, "Made the GU class-data archive " + seen(archive)), c.madeAgain) << out;
  }
}

// Another user of an all-users install maps root's archive, and writes nothing
// into the tree: not before the archive exists, not after.
TEST_F(GuArchive, OtherUsersOfAnAllUsersInstallMapRootsArchiveAndWriteNothing) {
  if (getuid() != 0) GTEST_SKIP() << "needs root for an all-users install and another user";
  const std::string allUsers = e2e::sharedPack("desktop", dir.path()) + "/installer-all";
  ASSERT_TRUE(ts::exists(allUsers)) << allUsers;
  const std::string tree = dir / "opt/Tessaron-TessaronDemo";
  const std::string archive = "/opt/Tessaron-TessaronDemo/" + std::string(kGu) + "/" + archiveName(kJre);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ts::makeDirs(dir / "userhome");
  ASSERT_EQ(chown((dir / "userhome").c_str(), 65534, 65534), 0);
  auto run = [&](bool asUser, std::vector<std::string> env = {}) {
    std::vector<std::string> command = {allUsers};
    if (asUser) command.insert(command.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    ts::RunOptions options;
    options.sandboxHome = dir / "home";
    options.sandboxOpt = dir / "opt";
    options.cwd = dir / "userhome";
    options.env = {"TESSARON_SAMPLE_HEADLESS=1", "DISPLAY=", "TESSARON_SAMPLE_MARKER=" + dir / "userhome/marker"};
    if (asUser) options.env.push_back("HOME=" + dir / "userhome");
    options.env.insert(options.env.end(), env.begin(), env.end());
    ts::RunResult r = ts::run(command, options);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "[GU] Started TessaronDemo")) << r.out;
    return r.out;
  };
  auto nothingOfTheUsers = [&] { EXPECT_EQ(ts::run({"find", tree, "-user", "65534"}).out, ""); };

  EXPECT_TRUE(has(run(false), "recording the classes of this start")) << "root's install records";
  std::string out = run(true);
  EXPECT_FALSE(has(out, "GU class-data archive")) << out;
  nothingOfTheUsers();
  EXPECT_TRUE(has(run(false), "Made the GU class-data archive " + archive));
  out = run(true, {"JDK_JAVA_OPTIONS=-Xlog:class+load=info:file=" + dir / "userhome/classes-%p.log"});
  EXPECT_TRUE(has(out, "Using the GU class-data archive " + archive)) << out;
  EXPECT_TRUE(mappedIn(dir / "userhome")) << "the other user's JVM maps root's archive";
  nothingOfTheUsers();
}

}  // namespace

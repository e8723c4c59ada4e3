// Another local user against an install: the attacker is a second,
// unprivileged uid (setpriv) inside the same private mount namespace as the
// installer, so both see the same home folder and /opt. Each attack checks a
// victim file's content and mode afterwards, and that nothing the attacker
// placed ever ran.
#include <gtest/gtest.h>

#include <ftw.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "e2e_support.h"

namespace {

using e2e::javaOut;

constexpr const char* kAttackerUid = "65534";

struct Tree {
  std::string type;  // the installer's install type
  std::string seenMaster;  // the master folder as the installer sees it
};

void PrintTo(const Tree& tree, std::ostream* os) { *os << tree.type; }

class HostileUser : public testing::TestWithParam<Tree> {
 protected:
  void SetUp() override {
    if (!ts::sandboxAvailable() || getuid() != 0) GTEST_SKIP() << "needs root and private mount namespaces";
    if (!e2e::sampleComponentsBuilt()) GTEST_SKIP() << "sample Java components were not built";
    for (const char* sub : {"home", "opt", "cwd", "victim"}) ts::makeDirs(dir / sub);
    // The attacker must reach the test's folders, as any user reaches a
    // 0755 home folder and /opt.
    for (const char* sub : {"", "/home", "/opt", "/cwd"}) chmod((dir.path() + sub).c_str(), 0755);
    e2e::writeSplash(dir / "splash.png");
    ts::writeFile(dir / "victim/data", "victim's data");
    chmod((dir / "victim").c_str(), 0700);
    chmod((dir / "victim/data").c_str(), 0600);
    // What the attacker wants run: it leaves a mark of who ran it.
    ts::writeFile(dir / "evil", "#!/bin/sh\nid -u > " + dir / "pwned" + "\n");
    chmod((dir / "evil").c_str(), 0755);
  }

  pack::WrapperSettings settings(const std::string& gu, const std::string& app, const std::string& jre) {
    pack::WrapperSettings s = e2e::sampleSettings(dir / "splash.png");
    s.appVersion = app;
    s.guVersion = gu;
    s.jreVersion = jre;
    s.installType = GetParam().type;
    s.updateUrl = "http://0.0.254.254/updates";
    s.jreFolder = javaOut("fake-runtime");
    return s;
  }

  ts::RunOptions sandbox() {
    ts::RunOptions options;
    options.sandboxHome = dir / "home";
    options.sandboxOpt = dir / "opt";
    options.cwd = dir / "cwd";
    options.env = {"DISPLAY=", "TESSARON_LOCK_WAIT=5"};
    return options;
  }

  ts::RunResult install(const std::string& name, const std::string& gu, const std::string& app,
                        const std::string& jre) {
    return ts::run({e2e::buildInstaller(settings(gu, app, jre), dir / name)}, sandbox());
  }

  // One command as the attacker; its status (0: the attack step worked).
  int attack(std::vector<std::string> command) {
    command.insert(command.begin(), {"setpriv", std::string("--reuid=") + kAttackerUid,
                                     std::string("--regid=") + kAttackerUid, "--clear-groups", "--"});
    return ts::run(command, sandbox()).status;
  }

  // A run as the other user, with a home folder of its own.
  ts::RunResult asUser(std::vector<std::string> command) {
    ts::makeDirs(dir / "userhome");
    chown((dir / "userhome").c_str(), 65534, 65534);
    command.insert(command.begin(), {"setpriv", std::string("--reuid=") + kAttackerUid,
                                     std::string("--regid=") + kAttackerUid, "--clear-groups", "--"});
    ts::RunOptions options = sandbox();
    options.env.push_back("HOME=" + dir / "userhome");
    return ts::run(command, options);
  }

  const std::string& master() { return GetParam().seenMaster; }

  // An older release made every folder of the tree open to everyone.
  void openTreeAsAnOlderReleaseDid() {
    ASSERT_EQ(ts::run({"chmod", "-R", "a+rwX", master()}, sandbox()).status, 0);
    // Its folder in the home was open too; /opt it never changed.
    if (GetParam().type == "perm_user") {
      ASSERT_EQ(ts::run({"chmod", "a+rwx", master() + "/.."}, sandbox()).status, 0);
    }
  }

  void expectVictimUntouched() {
    EXPECT_EQ(ts::readFile(dir / "victim/data"), "victim's data");
    EXPECT_EQ(ts::listDir(dir / "victim"), std::vector<std::string>{"data"});
    struct stat st;
    ASSERT_EQ(stat((dir / "victim").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(stat((dir / "victim/data").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(ts::exists(dir / "pwned")) << ts::readFile(dir / "pwned");
  }

  ts::TempDir dir;
};

// What the installer made: nothing another user can change, and no folder
// that several users share.
TEST_P(HostileUser, NothingInTheTreeIsWritableByOthers) {
  ts::RunResult r = install("installer", "3", "7", "5");
  ASSERT_EQ(r.status, 0) << r.out;
  std::string listing = ts::run({"find", master(), "-perm", "/022", "-printf", "%m %P\\n"}, sandbox()).out;
  EXPECT_EQ(listing, "");
  // The runtime carries the copy of java under the application's name.
  EXPECT_EQ(ts::run({"test", "-x", master() + "/Tessaron-TestJRE-00000000005-complete/bin/App"}, sandbox())
                .status,
            0);
}

// The attacks of a tree made by this release all fail at the first step.
TEST_P(HostileUser, CannotPlaceAnythingThatRuns) {
  ASSERT_EQ(install("installer", "3", "7", "5").status, 0);
  std::string jre = master() + "/Tessaron-TestJRE-00000000005-complete";
  std::string gu = master() + "/Tessaron-Tessaron-00000000003-complete";
  struct Step {
    const char* what;
    std::vector<std::string> command;
  } steps[] = {
      {"a newer runtime folder", {"mkdir", master() + "/Tessaron-TestJRE-99999999999-complete"}},
      {"a link at the next version's name", {"ln", "-s", dir / "victim", master() + "/Tessaron-App-00000000008-complete"}},
      {"a program in the runtime", {"cp", dir / "evil", jre + "/bin/Evil"}},
      {"the runtime's java replaced", {"cp", dir / "evil", jre + "/bin/java"}},
      {"the GU's jar replaced", {"cp", dir / "evil", gu + "/tessaron-gu.jar"}},
      {"the GU's jar removed", {"rm", "-f", gu + "/tessaron-gu.jar"}},
      {"a temporary folder's name taken", {"mkdir", master() + "/TessaronTemp-aaaaaa"}},
      {"the lock held", {"flock", "-n", master() + "/TessaronInstall.lock", "true"}},
      // Nothing is shared any more: no name can be taken or planted in advance.
      {"a launch-properties name taken", {"touch", gu + "/TSLaunchProperties-99999999999999-2"}},
      {"a folder planted in the GU's folder", {"mkdir", gu + "/planted"}},
      {"a future-dated log", {"touch", master() + "/logs/Wrapper-2099-12-31-23-59-59-999.log"}},
      {"a file in the shared configuration", {"touch", master() + "/TSAppsSharedConfig/planted"}},
  };
  for (const Step& step : steps) EXPECT_NE(attack(step.command), 0) << step.what;
  ts::RunResult again = install("newer", "4", "8", "6");
  EXPECT_EQ(again.status, 0) << again.out;
  expectVictimUntouched();
}

// A tree that an older release left open to everyone: whatever the attacker
// placed in it is skipped or refused, and the runs are never blocked.
TEST_P(HostileUser, PlantedFoldersInAnOldOpenTreeAreNeverUsed) {
  ASSERT_EQ(install("installer", "3", "7", "5").status, 0);
  openTreeAsAnOlderReleaseDid();
  std::string planted = master() + "/Tessaron-TestJRE-99999999999-complete";
  ASSERT_EQ(attack({"mkdir", "-p", planted + "/bin"}), 0);
  for (const char* name : {"java", "App"}) ASSERT_EQ(attack({"cp", dir / "evil", planted + "/bin/" + name}), 0);
  ASSERT_EQ(attack({"mkdir", master() + "/Tessaron-Tessaron-99999999999-complete"}), 0);
  // The old lock file could be opened by anyone: the attacker holds it.
  ts::RunOptions holder = sandbox();
  std::thread hold([&] {
    ts::run({"setpriv", std::string("--reuid=") + kAttackerUid, std::string("--regid=") + kAttackerUid,
             "--clear-groups", "--", "flock", "-s", master() + "/TessaronInstall.lock", "sleep", "8"},
            holder);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  ts::RunResult r = install("again", "3", "7", "5");
  hold.join();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("WARNING - skipping Tessaron-TestJRE-99999999999-complete: another user owns it"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Replacing the install lock"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("waiting for it to finish"), std::string::npos) << r.out;
  expectVictimUntouched();
  // The runs leave the master folder closed again.
  EXPECT_EQ(ts::run({"find", master(), "-maxdepth", "0", "-perm", "/022"}, sandbox()).out, "");
}

// Links at the names a run is about to use are never written through.
TEST_P(HostileUser, LinksAtPredictableNamesAreRefused) {
  ASSERT_EQ(install("installer", "3", "7", "5").status, 0);
  openTreeAsAnOlderReleaseDid();
  for (const char* name : {"Tessaron-Tessaron-00000000004-complete", "Tessaron-TestJRE-00000000006-complete",
                           "Tessaron-App-00000000008-complete"})
    ASSERT_EQ(attack({"ln", "-s", dir / "victim", master() + "/" + name}), 0);
  ts::RunResult r = install("newer", "4", "8", "6");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("is a link; refusing to put anything there"), std::string::npos) << r.out;
  expectVictimUntouched();
  for (const std::string& name : ts::listDir(dir / (GetParam().type == "perm_all" ? "opt/Tessaron-App"
                                                                                   : "home/.Tessaron/Tessaron-App")))
    EXPECT_EQ(name.find("TessaronTemp-"), std::string::npos) << name;
  // The older install still launches.
  EXPECT_EQ(install("installer", "3", "7", "5").status, 0);
  expectVictimUntouched();
}

// Every user launches an all-users install and writes nothing into it: their
// launch-properties files and logs go into a private folder of their own,
// also after root's run updated the DedarurAvuzuvo.
TEST_P(HostileUser, OtherUsersLaunchAnAllUsersInstallWritingOnlyTheirOwnFolder) {
  if (GetParam().type != "perm_all") GTEST_SKIP() << "a per-user install is its user's alone";
  std::string installer = e2e::buildInstaller(settings("3", "7", "5"), dir / "installer");
  ASSERT_EQ(ts::run({installer}, sandbox()).status, 0);
  ts::RunResult other = asUser({installer});
  EXPECT_EQ(other.status, 0) << other.out;
  EXPECT_EQ(ts::run({"find", master(), "-user", kAttackerUid}, sandbox()).out, "");
  std::string own = dir / "userhome/.local/state/Tessaron-App";
  ts::RunResult modes = ts::run({"find", own, "-printf", "%u %m %y %P\\n"}, sandbox());
  std::vector<std::string> lines = ts::splitLines(modes.out);
  ASSERT_GE(lines.size(), 4u) << modes.out;
  EXPECT_EQ(lines[0], "nobody 700 d ") << modes.out;
  EXPECT_NE(modes.out.find("nobody 700 d logs\n"), std::string::npos) << modes.out;
  EXPECT_NE(modes.out.find("nobody 600 f logs/Wrapper-"), std::string::npos) << modes.out;
  EXPECT_NE(modes.out.find("nobody 600 f TSLaunchProperties-"), std::string::npos) << modes.out;

  // Root's run of a newer installer updates the DedarurAvuzuvo; the user's
  // next start runs it.
  ts::RunResult update = install("newer", "4", "8", "6");
  ASSERT_EQ(update.status, 0) << update.out;
  ts::RunResult after = asUser({installer});
  EXPECT_EQ(after.status, 0) << after.out;
  EXPECT_NE(after.out.find("Tessaron-Tessaron-00000000004-complete"), std::string::npos) << after.out;
  EXPECT_EQ(ts::run({"find", master(), "-user", kAttackerUid}, sandbox()).out, "");
  ts::RunResult again = ts::run({installer}, sandbox());
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find("[Extractor] Running without extraction now"), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find("WARNING - skipping"), std::string::npos) << again.out;
}

// An older release left shared sticky folders in an all-users tree. What
// another user placed in them neither stops root's next run nor steers it:
// root replaces the folder, leaves only what that user owns (moved out of the
// way), keeps its own newest logs, and every user starts afterwards.
TEST_P(HostileUser, RootRepairsAnOldSharedTreeWhateverAnotherUserPlacedInIt) {
  if (GetParam().type != "perm_all") GTEST_SKIP() << "only an all-users tree had shared folders";
  std::string installer = e2e::buildInstaller(settings("3", "7", "5"), dir / "installer");
  std::string gu = master() + "/Tessaron-Tessaron-00000000003-complete";
  const std::string deepTree =
      "import os,sys\n"
      "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
      "for i in range(30):\n"
      "    name = chr(97 + i % 26) * 200\n"
      "    os.mkdir(name, dir_fd=fd)\n"
      "    os.close(os.open(name + '-file', os.O_CREAT | os.O_WRONLY, 0o644, dir_fd=fd))\n"
      "    fd = os.open(name, os.O_RDONLY, dir_fd=fd)\n";
  struct Plant {
    const char* what;
    std::vector<std::vector<std::string>> steps;
    const char* rootSays;  // in root's output, or ""
  } plants[] = {
      {"a file in the DedarurAvuzuvo's folder", {{"cp", dir / "evil", gu + "/planted"}}, "which other users could change"},
      {"a folder 30 levels deep with 200-character names",
       {{"mkdir", gu + "/deep"}, {"python3", "-c", deepTree, gu + "/deep"}},
       "another user (65534) owns it"},
      {"a folder and a link to the victim",
       {{"mkdir", gu + "/d"}, {"ln", "-s", dir / "victim", gu + "/l"}},
       "which other users could change"},
      {"future-dated logs",
       {{"sh", "-c",
         "for i in $(seq 30); do f=" + master() + "/logs/Wrapper-2099-12-31-23-59-$i.log; : > $f; "
         "touch -d 2099-12-31 $f; done"}},
       ""},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.what);
    // rm copes with the deep tree that a path-based removal cannot reach.
    ASSERT_EQ(ts::run({"rm", "-rf", dir / "opt"}).status, 0);
    ts::makeDirs(dir / "opt");
    chmod((dir / "opt").c_str(), 0755);
    ASSERT_EQ(ts::run({installer}, sandbox()).status, 0);
    for (const char* shared : {"/Tessaron-Tessaron-00000000003-complete", "/logs", "/TSAppsSharedConfig"})
      ASSERT_EQ(ts::run({"chmod", "1777", master() + shared}, sandbox()).status, 0);
    for (const std::vector<std::string>& step : plant.steps) ASSERT_EQ(attack(step), 0) << step.back();

    ts::RunResult root = ts::run({installer}, sandbox());
    EXPECT_EQ(root.status, 0) << root.out;
    if (*plant.rootSays) {
      EXPECT_NE(root.out.find(plant.rootSays), std::string::npos) << root.out;
    }
    // Root's own log of this run is there, whatever the names and times of
    // the other user's.
    size_t at = root.out.find("[Extractor] Logging to ");
    ASSERT_NE(at, std::string::npos) << root.out;
    std::string log = root.out.substr(at + 23, root.out.find('\n', at) - at - 23);
    EXPECT_EQ(ts::run({"test", "-f", log}, sandbox()).status, 0) << log;
    // Nothing of root's is left open to others; only the other user's own
    // entries may be.
    EXPECT_EQ(ts::run({"find", master(), "-user", "root", "-perm", "/022", "-printf", "%m %P\\n"}, sandbox()).out,
              "");
    ts::RunResult user = asUser({installer});
    EXPECT_EQ(user.status, 0) << user.out;
    expectVictimUntouched();
  }
  ts::run({"rm", "-rf", dir / "opt"});
}

std::string rootHomeMaster() {
  struct passwd* pw = getpwuid(0);
  return std::string(pw ? pw->pw_dir : "/root") + "/.Tessaron/Tessaron-App";
}

INSTANTIATE_TEST_SUITE_P(Trees, HostileUser,
                         testing::Values(Tree{"perm_all", "/opt/Tessaron-App"}, Tree{"perm_user", rootHomeMaster()}),
                         [](const testing::TestParamInfo<Tree>& info) {
                           return info.param.type == "perm_all" ? std::string("AllUsers") : std::string("OneUser");
                         });

}  // namespace

// The installed application on the desktop: the menu entry and icon an
// install writes, the launcher in the master folder that the entry starts
// after the downloaded installer is gone, and the uninstall command. Real
// installers of the sample (shared_pack.cmake, WHAT=desktop) on the real
// runtime, in a private mount namespace whose home, /opt and system menu and
// icon folders are the test's own.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "desktop_entries.h"
#include "e2e_support.h"
#include "xvfb.h"

namespace {

using e2e::javaOut;

constexpr uid_t kUserUid = 65534;
const char kEntryName[] = "Tessaron-TessaronDemo.desktop";
const char kIconName[] = "Tessaron-TessaronDemo.png";

uid_t ownerOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

bool isLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

int pngWidth(const std::string& path) {
  std::string bytes = ts::readFile(path);
  if (bytes.size() < 24) return -1;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data()) + 16;
  return (p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

bool waitFor(const std::string& path, int seconds = 60) {
  for (int i = 0; i < seconds * 10 && !ts::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return ts::exists(path);
}

class Desktop : public testing::Test {
 protected:
  void SetUp() override {
    if (!ts::sandboxAvailable() || getuid() != 0) GTEST_SKIP() << "needs root and private mount namespaces";
    if (!ts::exists(javaOut("runtime/bin/java"))) GTEST_SKIP() << "the jlink runtime was not built";
    for (const char* mountPoint : {"/usr/share/applications", "/usr/share/icons"})
      if (!ts::exists(mountPoint)) GTEST_SKIP() << mountPoint << " is missing (scripts/install-deps makes it)";
    packed = e2e::sharedPack("desktop", dir.path());
    ASSERT_TRUE(ts::exists(packed + "/installer-user")) << packed;
    chmod(dir.path().c_str(), 0755);
    for (const char* sub : {"opt", "applications", "icons/hicolor", "tools", "tmp", "Downloads"})
      ts::makeDirs(dir / sub);
    chmod((dir / "tmp").c_str(), 01777);
    // The system theme's index, so that its icon cache is made as on a desktop.
    if (ts::exists("/usr/share/icons/hicolor/index.theme"))
      ts::writeFile(dir / "icons/hicolor/index.theme", ts::readFile("/usr/share/icons/hicolor/index.theme"));
  }

  // Runs argv in the sandbox: home over the real home folder, and with system
  // the test's /opt, applications and icons folders.
  ts::RunResult sandboxed(const std::vector<std::string>& argv, const std::string& home, bool system,
                          std::vector<std::string> env) {
    struct passwd* pw = getpwuid(getuid());
    std::vector<std::string> all = {"unshare", "-m", "--", "/bin/sh", TESSARON_DESKTOP_SANDBOX, pw->pw_dir, home,
                                    system ? dir.path() : std::string()};
    all.insert(all.end(), argv.begin(), argv.end());
    ts::RunOptions options;
    options.cwd = dir / "tmp";
    options.env = {"HOME=" + home, "XDG_DATA_HOME=", "XDG_STATE_HOME=", "XDG_CACHE_HOME=", "TMPDIR=" + dir / "tmp",
                   "TESSARON_SAMPLE_HEADLESS=1", "DISPLAY="};
    options.env.insert(options.env.end(), env.begin(), env.end());
    return ts::run(all, options);
  }

  static ts::DesktopEntry readEntry(const std::string& path) { return ts::parseDesktopEntry(ts::readFile(path)); }

  // desktop-file-validate's verdict: empty when the entry passes.
  static std::string validate(const std::string& path) {
    if (access("/usr/bin/desktop-file-validate", X_OK) != 0) return "";
    ts::RunResult r = ts::run({"/usr/bin/desktop-file-validate", path});
    return r.status == 0 && r.out.empty() ? "" : "status " + std::to_string(r.status) + ": " + r.out;
  }

  ts::TempDir dir;
  std::string packed;
};

// A window's "instance" "class" pair as xwininfo lists it, for the first
// top-level window whose name is title; empty until one shows.
std::string windowClassOf(const std::string& display, const std::string& title) {
  ts::RunOptions options;
  options.env = {"DISPLAY=" + display};
  ts::RunResult r = ts::run({"xwininfo", "-root", "-tree"}, options);
  for (const std::string& line : ts::splitLines(r.out)) {
    size_t name = line.find("\"" + title + "\": (");
    if (name == std::string::npos) continue;
    size_t open = line.find('(', name), close = line.find(')', open);
    return line.substr(open + 1, close - open - 1);
  }
  return "";
}

TEST_F(Desktop, PerUserEntryStartsTheInstalledLauncherAndUninstallRemovesTheInstall) {
  splashtest::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.running());
  // A home with a space: the entry's Exec line must quote the launcher's path.
  std::string home = dir / "my home";
  ts::makeDirs(home);
  std::string installer = dir / "Downloads/TessaronDemo-installer";
  ts::writeFile(installer, ts::readFile(packed + "/installer-user"));
  chmod(installer.c_str(), 0755);
  std::string marker = dir / "tmp/marker.txt";

  ts::RunResult first = sandboxed({installer}, home, false, {"TESSARON_SAMPLE_MARKER=" + marker});
  ASSERT_EQ(first.status, 0) << first.out;
  ASSERT_TRUE(waitFor(marker)) << first.out;

  std::string master = home + "/.Tessaron/Tessaron-TessaronDemo";
  std::string data = home + "/.local/share";
  std::string entryPath = data + "/applications/" + kEntryName;
  ASSERT_TRUE(ts::exists(entryPath)) << first.out;
  EXPECT_EQ(validate(entryPath), "");
  ts::DesktopEntry entry = readEntry(entryPath);
  const auto& main = entry["Desktop Entry"];
  std::vector<std::string> launch = ts::splitExec(main.at("Exec"));
  EXPECT_EQ(launch, std::vector<std::string>{master + "/TessaronLauncher"});
  EXPECT_EQ(main.at("Icon"), "Tessaron-TessaronDemo");
  EXPECT_EQ(main.at("StartupWMClass"), "tessaron-sample-SampleApp");
  std::vector<std::string> uninstall = ts::splitExec(entry["Desktop Action Uninstall"].at("Exec"));
  EXPECT_EQ(uninstall, std::vector<std::string>{master + "/TessaronUninstall"});
  // The icon where the theme looks: its own 32x32 as it is, and a 48x48 copy.
  EXPECT_EQ(ts::readFile(data + "/icons/hicolor/32x32/apps/" + kIconName), ts::readFile(packed + "/app/icon.png"));
  EXPECT_EQ(pngWidth(data + "/icons/hicolor/48x48/apps/" + kIconName), 48);

  // The installer is gone; the entry's command starts the installed versions at
  // once, and the window's class is the entry's StartupWMClass.
  ts::removeTree(installer);
  ts::removeTree(marker);
  std::atomic<bool> done{false};
  std::string seenClass;
  std::thread watcher([&] {
    while (!done && seenClass.empty()) {
      seenClass = windowClassOf(xvfb.display(), "TessaronDemo");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  ts::RunResult started = sandboxed(launch, home, false,
                                    {"TESSARON_SAMPLE_MARKER=" + marker, "TESSARON_SAMPLE_HEADLESS=",
                                     "DISPLAY=" + xvfb.display(), "TESSARON_SAMPLE_CLOSE_MS=4000"});
  EXPECT_TRUE(waitFor(marker)) << started.out;
  for (int i = 0; i < 300 && seenClass.empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  done = true;
  watcher.join();
  EXPECT_EQ(started.status, 0) << started.out;
  EXPECT_NE(started.out.find("[Extractor] Running without extraction now"), std::string::npos) << started.out;
  EXPECT_EQ(seenClass, "\"tessaron-sample-SampleApp\" \"tessaron-sample-SampleApp\"") << started.out;

  // What uninstall must leave: another user's file and a link that leads out
  // of the theme, each at one of the icon names it removes.
  ts::makeDirs(data + "/icons/hicolor/64x64/apps");
  std::string other = data + "/icons/hicolor/64x64/apps/" + kIconName;
  ts::writeFile(other, "[Desktop Entry]\n");
  chown(other.c_str(), kUserUid, kUserUid);
  std::string outside = dir / "outside.png";
  ts::writeFile(outside, "not ours");
  ts::makeDirs(data + "/icons/hicolor/256x256/apps");
  std::string planted = data + "/icons/hicolor/256x256/apps/" + kIconName;
  ASSERT_EQ(symlink(outside.c_str(), planted.c_str()), 0);

  // Without --yes it asks in a dialog; one left unanswered past its bound,
  // with no terminal to ask on, removes nothing.
  done = false;
  bool dialogShown = false;
  std::thread dialogWatcher([&] {
    while (!done && !dialogShown) {
      dialogShown = !windowClassOf(xvfb.display(), "Uninstall TessaronDemo").empty();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  ts::RunResult refused = sandboxed(uninstall, home, false,
                                    {"DISPLAY=" + xvfb.display(), "TESSARON_UNINSTALL_DIALOG_WAIT=30"});
  done = true;
  dialogWatcher.join();
  EXPECT_TRUE(dialogShown) << refused.out;
  EXPECT_NE(refused.status, 0) << refused.out;
  EXPECT_NE(refused.out.find("--yes"), std::string::npos) << refused.out;
  EXPECT_TRUE(ts::exists(master + "/TessaronLauncher"));

  // The pre-uninstall class runs, and one that hangs is stopped.
  std::vector<std::string> yes = uninstall;
  yes.push_back("--yes");
  std::string uninstallMarker = dir / "tmp/uninstalled.txt";
  ts::RunResult removed = sandboxed(yes, home, false,
                                    {"TESSARON_SAMPLE_UNINSTALL_MARKER=" + uninstallMarker,
                                     "TESSARON_SAMPLE_UNINSTALL_HANG=1", "TESSARON_PRE_UNINSTALL_WAIT=20"});
  EXPECT_EQ(removed.status, 0) << removed.out;
  EXPECT_NE(ts::readFile(uninstallMarker).find("app_dir=" + master + "/Tessaron-TessaronDemo-"), std::string::npos)
      << removed.out;
  EXPECT_NE(removed.out.find("did not end within 20 s"), std::string::npos) << removed.out;
  EXPECT_FALSE(ts::exists(master));
  EXPECT_FALSE(ts::exists(entryPath));
  EXPECT_FALSE(ts::exists(data + "/icons/hicolor/32x32/apps/" + kIconName));
  EXPECT_FALSE(ts::exists(data + "/icons/hicolor/48x48/apps/" + kIconName));
  EXPECT_TRUE(ts::exists(home + "/.Tessaron"));
  EXPECT_EQ(ts::readFile(other), "[Desktop Entry]\n");
  EXPECT_TRUE(isLink(planted));
  EXPECT_EQ(ts::readFile(outside), "not ours");
}

// Root installs for all users into the test's /opt and system menu; another
// user starts the entry, and that user's uninstall elevates (a stand-in
// pkexec runs it as root) to remove what root installed.
TEST_F(Desktop, AllUsersEntryAndElevatedUninstall) {
  std::string rootHome = dir / "root-home";
  std::string userHome = dir / "user-home";
  ts::makeDirs(rootHome);
  ts::makeDirs(userHome);
  chown(userHome.c_str(), kUserUid, kUserUid);
  std::string installer = dir / "Downloads/TessaronDemo-installer";
  ts::writeFile(installer, ts::readFile(packed + "/installer-all"));
  chmod(installer.c_str(), 0755);
  chmod((dir / "Downloads").c_str(), 0755);
  std::string marker = dir / "tmp/marker.txt";

  ts::RunResult first = sandboxed({installer}, rootHome, true, {"TESSARON_SAMPLE_MARKER=" + marker});
  ASSERT_EQ(first.status, 0) << first.out;
  ASSERT_TRUE(waitFor(marker)) << first.out;
  std::string master = dir / "opt/Tessaron-TessaronDemo";
  std::string entryPath = dir / ("applications/" + std::string(kEntryName));
  ASSERT_TRUE(ts::exists(entryPath)) << first.out;
  EXPECT_EQ(ownerOf(entryPath), 0u);
  EXPECT_EQ(validate(entryPath), "");
  std::string launcher = master + "/TessaronLauncher";
  struct stat st;
  ASSERT_EQ(stat(launcher.c_str(), &st), 0);
  // The entry names the launcher where every user sees it: in /opt.
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_TRUE(ts::exists(dir / ("icons/hicolor/32x32/apps/" + std::string(kIconName))));
  EXPECT_TRUE(ts::exists(dir / ("icons/hicolor/48x48/apps/" + std::string(kIconName))));
  ts::DesktopEntry entry = readEntry(entryPath);
  std::vector<std::string> launch = ts::splitExec(entry["Desktop Entry"].at("Exec"));
  std::vector<std::string> uninstall = ts::splitExec(entry["Desktop Action Uninstall"].at("Exec"));
  ASSERT_EQ(launch, std::vector<std::string>{"/opt/Tessaron-TessaronDemo/TessaronLauncher"});

  ts::removeTree(installer);
  ts::removeTree(marker);
  std::vector<std::string> asUser = {"setpriv", "--reuid=" + std::to_string(kUserUid),
                                     "--regid=" + std::to_string(kUserUid), "--clear-groups", "--"};
  std::vector<std::string> userLaunch = asUser;
  userLaunch.insert(userLaunch.end(), launch.begin(), launch.end());
  ts::RunResult started = sandboxed(userLaunch, userHome, true, {"TESSARON_SAMPLE_MARKER=" + marker});
  EXPECT_EQ(started.status, 0) << started.out;
  EXPECT_TRUE(waitFor(marker)) << started.out;

  // Another user's file at one of the icon names in the system theme stays.
  ts::makeDirs(dir / "icons/hicolor/256x256/apps");
  std::string other = dir / ("icons/hicolor/256x256/apps/" + std::string(kIconName));
  ts::writeFile(other, "[Desktop Entry]\n");
  chown(other.c_str(), kUserUid, kUserUid);

  std::string asRoot = dir / "as_root";
  ts::writeFile(asRoot, ts::readFile(TESSARON_AS_ROOT));
  chown(asRoot.c_str(), 0, 0);
  chmod(asRoot.c_str(), 04755);
  ts::writeFile(dir / "tools/pkexec", "#!/bin/sh\nexec '" + asRoot + "' \"$@\"\n");
  chmod((dir / "tools/pkexec").c_str(), 0755);
  std::vector<std::string> userUninstall = asUser;
  userUninstall.insert(userUninstall.end(), uninstall.begin(), uninstall.end());
  userUninstall.push_back("--yes");
  ts::RunResult removed =
      sandboxed(userUninstall, userHome, true, {"PATH=" + dir / "tools" + ":/usr/bin:/bin"});
  EXPECT_EQ(removed.status, 0) << removed.out;
  EXPECT_NE(removed.out.find("needs root rights"), std::string::npos) << removed.out;
  EXPECT_FALSE(ts::exists(master)) << removed.out;
  EXPECT_FALSE(ts::exists(entryPath));
  EXPECT_FALSE(ts::exists(dir / ("icons/hicolor/32x32/apps/" + std::string(kIconName))));
  EXPECT_FALSE(ts::exists(dir / ("icons/hicolor/48x48/apps/" + std::string(kIconName))));
  EXPECT_EQ(ts::readFile(other), "[Desktop Entry]\n");
}

// The installed launcher on its own, with the stand-in runtime: what its file
// holds, that it launches what is installed without the installer, and that a
// start that finds it missing writes it again.
TEST(InstalledLauncher, CarriesNoComponentsAndLaunchesWhatIsInstalled) {
  if (!ts::sandboxAvailable()) GTEST_SKIP() << "no private mount namespace here";
  if (!e2e::sampleComponentsBuilt()) GTEST_SKIP() << "sample Java components were not built";
  ts::TempDir dir;
  ts::makeDirs(dir / "home");
  e2e::writeSplash(dir / "splash.png");
  pack::WrapperSettings s = e2e::sampleSettings(dir / "splash.png");
  s.appVersion = "7";
  s.guVersion = "3";
  s.jreVersion = "5";
  s.jreFolder = javaOut("fake-runtime");
  std::string installer = e2e::buildInstaller(s, dir / "installer");
  struct passwd* pw = getpwuid(getuid());
  auto run = [&](const std::string& program) {
    ts::RunOptions options;
    options.sandboxHome = dir / "home";
    options.env = {"DISPLAY=", "XDG_DATA_HOME=", "TESSARON_FAKE_JAVA_LOG=" + dir / "java.log"};
    return ts::run({program}, options);
  };
  ASSERT_EQ(run(installer).status, 0);
  std::string master = dir / "home/.Tessaron/Tessaron-App";
  std::string launcher = master + "/TessaronLauncher";
  std::string seen = std::string(pw->pw_dir) + "/.Tessaron/Tessaron-App/TessaronLauncher";

  // The installer's own stub, then a tail of no components with the same parameters.
  ts::RunResult inspected = ts::run({ts::binPath("tessaron-pack"), "inspect", launcher});
  ASSERT_EQ(inspected.status, 0) << inspected.out;
  ts::RunResult original = ts::run({ts::binPath("tessaron-pack"), "inspect", installer});
  for (const char* field : {"App Version", "JRE Version", "GU Version"}) {
    EXPECT_NE(original.out.find(field), std::string::npos) << original.out;
    for (const std::string& line : ts::splitLines(inspected.out)) {
      if (line.find(field) != std::string::npos) {
        EXPECT_EQ(line.find_first_of("0123456789"), std::string::npos) << line;
      }
    }
  }
  EXPECT_EQ(inspected.out.find("-archive.p2.l2"), std::string::npos) << inspected.out;
  EXPECT_NE(inspected.out.find("jre_name"), std::string::npos) << inspected.out;
  std::string stub = ts::readFile(ts::binPath("tessaron"));
  EXPECT_EQ(ts::readFile(launcher).compare(0, stub.size(), stub), 0);

  ts::RunResult uninstaller = ts::run({ts::binPath("tessaron-pack"), "inspect", master + "/TessaronUninstall"});
  EXPECT_NE(uninstaller.out.find("tessaron_uninstall"), std::string::npos) << uninstaller.out;

  // A start that finds it missing writes it again, as it was.
  std::string before = ts::readFile(launcher);
  ts::removeTree(launcher);
  ts::RunResult warm = run(installer);
  EXPECT_NE(warm.out.find("[Extractor] Running without extraction now"), std::string::npos) << warm.out;
  EXPECT_EQ(ts::readFile(launcher), before);

  // Without the installer it launches at once what is installed.
  ts::removeTree(installer);
  ts::RunResult started = run(seen);
  EXPECT_EQ(started.status, 0) << started.out;
  EXPECT_NE(started.out.find("[Extractor] Running without extraction now"), std::string::npos) << started.out;
  EXPECT_NE(started.out.find("[Extractor] Launching 'Tessaron-Tessaron-00000000003-complete'"), std::string::npos)
      << started.out;
  EXPECT_EQ(started.out.find("Installed launcher written"), std::string::npos) << started.out;
}

}  // namespace

// An all-users installer run by an ordinary user (a second uid, setpriv)
// against a private, root-owned /opt: the run asks a graphical elevation tool
// to prepare the installation as root, then relaunches itself as the user.
// Stand-in tools on PATH record how they were called and run the command as
// root through a setuid helper made in the test's own folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#ifdef TESSARON_HAVE_XVFB
#include "xvfb.h"
#endif

namespace {

using e2e::javaOut;

constexpr uid_t kUserUid = 65534;

// Records "$0" and each argument (one per line, then "--end--"), then runs
// what the tool would: the command after its own option, with the spaces that
// the tool reads as escaped put back, as root.
const char kStandIn[] = R"py(#!/usr/bin/python3
import os, sys
tool = os.path.basename(sys.argv[0])
with open(os.environ["ELEVATION_LOG"], "a") as log:
    log.write("\n".join(sys.argv) + "\n--end--\n")
if os.environ.get("ELEVATION_WINDOWS"):
    import re, subprocess, time
    seen = "none"
    for _ in range(30):
        tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
        for wid in re.findall(r"^\s+(0x[0-9a-f]+)", tree, re.M):
            info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
            if "IsViewable" in info:
                seen = "viewable"
        if seen != "none":
            break
        time.sleep(0.1)
    with open(os.environ["ELEVATION_WINDOWS"], "w") as out:
        out.write(seen)
if os.environ.get("ELEVATION_DECLINED"):
    sys.exit(1)
args = sys.argv[1:]
if tool in ("gksudo", "beesu"):
    args = args[1:]
if tool != "pkexec":
    args = [a.replace("\\ ", " ") for a in args]
os.execv(os.environ["ELEVATION_AS_ROOT"], ["as_root"] + args)
)py";

class Elevation : public testing::Test {
 protected:
  void SetUp() override {
    if (!ts::sandboxAvailable() || getuid() != 0) GTEST_SKIP() << "needs root and private mount namespaces";
    if (!e2e::sampleComponentsBuilt()) GTEST_SKIP() << "sample Java components were not built";
    chmod(dir.path().c_str(), 0755);
    ts::makeDirs(dir / "my installers");
    e2e::writeSplash(dir / "splash.png");
    pack::WrapperSettings s = e2e::sampleSettings(dir / "splash.png");
    s.appVersion = "7";
    s.guVersion = "3";
    s.jreVersion = "5";
    s.installType = "perm_all";
    s.updateUrl = "http://0.0.254.254/updates";
    s.jreFolder = javaOut("fake-runtime");
    installer = e2e::buildInstaller(s, dir / "my installers/installer");
    chmod((dir / "my installers").c_str(), 0755);
    asRoot = dir / "as_root";
    ts::writeFile(asRoot, ts::readFile(TESSARON_AS_ROOT));
    chown(asRoot.c_str(), 0, 0);
    chmod(asRoot.c_str(), 04755);
  }

  struct Case {
    ts::TempDir root;  // its opt/ is /opt; tools/ is on PATH; calls/ collects the records
    std::string opt() { return root / "opt"; }
    std::string master() { return root / "opt/Tessaron-App"; }
  };

  void prepare(Case* c, const std::vector<std::string>& tools) {
    chmod(c->root.path().c_str(), 0755);
    for (const char* sub : {"opt", "tools", "calls", "tmp", "home"}) ts::makeDirs(c->root / sub);
    // The user's own home: their runs keep their files under it.
    chown((c->root / "home").c_str(), kUserUid, kUserUid);
    chmod((c->root / "calls").c_str(), 0777);
    // Both root's run and the user's record their java calls here.
    ts::writeFile(c->root / "calls/java.log", "");
    chmod((c->root / "calls/java.log").c_str(), 0666);
    chmod((c->root / "tmp").c_str(), 01777);
    for (const std::string& tool : tools) {
      ts::writeFile(c->root / ("tools/" + tool), kStandIn);
      chmod((c->root / ("tools/" + tool)).c_str(), 0755);
    }
  }

  ts::RunResult runAsUser(Case* c, std::vector<std::string> args, std::vector<std::string> env = {}) {
    std::vector<std::string> argv = {"setpriv", "--reuid=" + std::to_string(kUserUid),
                                     "--regid=" + std::to_string(kUserUid), "--clear-groups", "--", installer};
    argv.insert(argv.end(), args.begin(), args.end());
    ts::RunOptions options;
    options.sandboxOpt = c->opt();
    options.cwd = c->root / "calls";
    options.env = {"PATH=" + c->root / "tools" + ":/usr/bin:/bin",
                   "DISPLAY=",
                   "TMPDIR=" + c->root / "tmp",
                   "HOME=" + c->root / "home",
                   "ELEVATION_LOG=" + c->root / "calls/elevation.log",
                   "ELEVATION_AS_ROOT=" + asRoot,
                   "TESSARON_FAKE_JAVA_LOG=" + c->root / "calls/java.log"};
    options.env.insert(options.env.end(), env.begin(), env.end());
    return ts::run(argv, options);
  }

  // Each recorded call of a stand-in tool: its argument vector.
  static std::vector<std::vector<std::string>> toolCalls(Case* c) {
    std::vector<std::vector<std::string>> calls(1);
    std::string path = c->root / "calls/elevation.log";
    if (!ts::exists(path)) return {};
    for (const std::string& line : ts::splitLines(ts::readFile(path))) {
      if (line == "--end--")
        calls.emplace_back();
      else
        calls.back().push_back(line);
    }
    calls.pop_back();
    return calls;
  }

  static uid_t ownerOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
  }

  ts::TempDir dir;
  std::string installer;
  std::string asRoot;
};

// The first tool found in the table's order is used with its own option;
// the first three read their command as words, so spaces are escaped.
TEST_F(Elevation, PreparesAsRootThenLaunchesAsTheUser) {
  struct Expect {
    std::vector<std::string> present;
    std::string tool;
    std::string option;  // empty: none
    bool escaped;
  } cases[] = {
      {{"gksudo", "beesu", "pkexec"}, "gksudo", "-k", true},
      {{"kdesudo", "beesu"}, "kdesudo", "", true},
      {{"beesu", "pkexec"}, "beesu", "-m", true},
      {{"pkexec"}, "pkexec", "", false},
  };
  for (const Expect& e : cases) {
    Case c;
    prepare(&c, e.present);
    ts::RunResult r = runAsUser(&c, {"my file.txt", "plain"});
    ASSERT_EQ(r.status, 0) << e.tool << "\n" << r.out;

    auto escape = [&](std::string text) {
      if (!e.escaped) return text;
      std::string out;
      for (char ch : text) {
        if (ch == ' ') out += '\\';
        out += ch;
      }
      return out;
    };
    std::vector<std::string> expected = {c.root / ("tools/" + e.tool)};
    if (!e.option.empty()) expected.push_back(e.option);
    for (const std::string& arg : {installer, std::string("my file.txt"), std::string("plain")})
      expected.push_back(escape(arg));
    expected.push_back("TSPREPARE_FOR_LAUNCH_ONLY");
    std::vector<std::vector<std::string>> calls = toolCalls(&c);
    ASSERT_EQ(calls.size(), 1u) << e.tool << "\n" << r.out;
    EXPECT_EQ(calls[0], expected) << e.tool;
    EXPECT_NE(r.out.find("[SUDO] Elevate command is located at " + c.root / ("tools/" + e.tool) + "\n"),
              std::string::npos)
        << r.out;

    // Root installed; the relaunch ran as the user with the same arguments.
    EXPECT_EQ(ownerOf(c.master()), 0u) << e.tool;
    EXPECT_EQ(ownerOf(c.master() + "/Tessaron-TestJRE-00000000005-complete"), 0u) << e.tool;
    EXPECT_NE(r.out.find("[SUDO] Relaunch complete"), std::string::npos) << r.out;
    // The launched process runs on after the installer exits.
    std::string java;
    for (int i = 0; i < 200 && java.find("--props-- ", java.find("GuMain")) == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      java = ts::readFile(c.root / "calls/java.log");
    }
    EXPECT_NE(java.find("tessaron.gu.GuMain\n"), std::string::npos) << java;
    EXPECT_NE(java.find("\nmy file.txt\nplain\n"), std::string::npos) << java;
    // The launch was the user's, and wrote into the user's own folder only.
    ts::RunResult props = ts::run({"find", c.root / "home", "-name", "TSLaunchProperties-*", "-printf", "%U\\n"});
    EXPECT_EQ(props.out, std::to_string(kUserUid) + "\n") << e.tool;
    EXPECT_EQ(ts::run({"find", c.master(), "-name", "TSLaunchProperties-*"}).out, "") << e.tool;
  }
}

// The relaunch marker speaks to the relaunch alone: the launched application,
// and whatever it starts (an installer that needs elevation itself), never
// inherits it.
TEST_F(Elevation, LaunchedProcessDoesNotSeeTheRelaunchMarker) {
  Case c;
  prepare(&c, {"pkexec"});
  const std::string envLog = c.root / "calls/java-env.log";
  ts::writeFile(envLog, "");
  chmod(envLog.c_str(), 0666);
  ts::RunResult r = runAsUser(&c, {}, {"TESSARON_FAKE_JAVA_ENV=" + envLog});
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_NE(r.out.find("[SUDO] Relaunch complete"), std::string::npos) << r.out;

  // The launch runs on after the installer exits: wait for its record.
  std::string launchEnv;
  for (int i = 0; i < 200 && launchEnv.empty(); ++i) {
    std::string text = ts::readFile(envLog);
    size_t gu = text.find("\ntessaron.gu.GuMain\n");
    size_t env = gu == std::string::npos ? gu : text.find("\n--env--\n", gu);
    size_t end = env == std::string::npos ? env : text.find("\n--end--\n", env);
    size_t from = env + 8;  // the line end before the first variable
    if (end != std::string::npos)
      launchEnv = text.substr(from, end + 1 - from);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(launchEnv.empty()) << ts::readFile(envLog);
  EXPECT_NE(launchEnv.find("\nELEVATION_LOG="), std::string::npos) << launchEnv;  // the run's own environment
  EXPECT_EQ(launchEnv.find("TESSARON_ELEVATION_RELAUNCH"), std::string::npos) << launchEnv;
}

// Without a tool, or when the user declines, the run ends with status 1: it
// never installs, and it asks at most once.
TEST_F(Elevation, NoToolOrDeclinedEndsWithOne) {
  {
    Case c;
    prepare(&c, {});
    ts::RunResult r = runAsUser(&c, {});
    EXPECT_EQ(r.status, 1) << r.out;
    for (const char* line :
         {"********************************************", "[ERROR] This application requires root access, but was unable "
                                                          "to identify a UI-based elevation utility to use.\n",
          "[ERROR] Currently supported utilities are gksudo, kdesudo, beesu and pkexec.\n"})
      EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_EQ(r.out.find("Launching elevated setup"), std::string::npos);
    EXPECT_FALSE(ts::exists(c.master()));
  }
  {
    Case c;
    prepare(&c, {"pkexec"});
    ts::RunResult r = runAsUser(&c, {}, {"ELEVATION_DECLINED=1"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(toolCalls(&c).size(), 1u);
    EXPECT_NE(r.out.find("elevation did not make the install folder /opt/Tessaron-App writable"), std::string::npos)
        << r.out;
    EXPECT_FALSE(ts::exists(c.master()));
    EXPECT_EQ(ts::readFile(c.root / "calls/java.log"), "");
  }
}

// The LZMA tool and the splash image go to a private folder of the run: files
// that another user placed at fixed names are neither used nor changed, and
// nothing of the run is left behind.
TEST_F(Elevation, PlantedTemporaryFilesAreNeitherUsedNorChanged) {
  Case c;
  prepare(&c, {"pkexec"});
  ts::writeFile(c.root / "victim", "victim's data");
  chmod((c.root / "victim").c_str(), 0600);
  symlink((c.root / "victim").c_str(), (c.root / "tmp/lzma64").c_str());
  ts::writeFile(c.root / "tmp/nativesplash.png", "planted");
  chmod((c.root / "tmp/nativesplash.png").c_str(), 0444);
  chown((c.root / "tmp/nativesplash.png").c_str(), 12345, 12345);
  ts::RunResult r = runAsUser(&c, {});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ts::readFile(c.root / "victim"), "victim's data");
  EXPECT_EQ(ts::readFile(c.root / "tmp/nativesplash.png"), "planted");
  EXPECT_EQ(ts::listDir(c.root / "tmp"), (std::vector<std::string>{"lzma64", "nativesplash.png"}));
  EXPECT_NE(r.out.find("[Extractor] Native Splash PNG path is " + c.root / "tmp/TessaronElevate-"),
            std::string::npos)
      << r.out;
}

#ifdef TESSARON_HAVE_XVFB
// The splash shows while the elevated setup runs, unless the run is silent.
TEST_F(Elevation, SplashShownAroundTheElevatedSetupUnlessSilent) {
  std::vector<unsigned char> rgba(64 * 48 * 4, 0x80);
  ASSERT_TRUE(splashtest::writePng(dir / "real.png", 64, 48, rgba.data()));
  pack::WrapperSettings s = e2e::sampleSettings(dir / "real.png");
  s.appVersion = "7";
  s.guVersion = "3";
  s.jreVersion = "5";
  s.installType = "perm_all";
  s.updateUrl = "http://0.0.254.254/updates";
  s.jreFolder = javaOut("fake-runtime");
  installer = e2e::buildInstaller(s, dir / "my installers/with splash");
  splashtest::XvfbServer x;
  ASSERT_TRUE(x.running());
  for (bool silent : {false, true}) {
    Case c;
    prepare(&c, {"pkexec"});
    std::vector<std::string> args;
    if (silent) args.push_back("/S");
    ts::RunResult r = runAsUser(&c, args, {"DISPLAY=" + x.display(), "ELEVATION_WINDOWS=" + c.root / "calls/windows"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ts::readFile(c.root / "calls/windows"), silent ? "none" : "viewable") << (silent ? "silent" : "shown");
  }
}
#endif

}  // namespace

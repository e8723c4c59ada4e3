// What a user is told when the application does not start: the DedarurAvuzuvo names the cause
// in a dialog when a display works, on standard error otherwise, and in its own log file
// beside the launcher's; and the launch file's lifecycle classes, which run once per
// installed version before its start and never cost the install. Real JVMs on the sample
// runtime (and on a runtime without java.desktop), a private Xvfb for the dialogs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "screen_shot.h"
#include "java_support.h"
#include "testsupport.h"
#include "xvfb.h"

namespace {

using jt::javaOut;
using jt::propsFile;

using Clock = std::chrono::steady_clock;

// Names and values joined by single NUL bytes, no NUL at the end.
// The GU's log files of the run in master (names starting "GU-").
std::vector<std::string> guLogs(const std::string& master) {
  std::vector<std::string> logs;
  for (const std::string& name : ts::listDir(master + "/logs"))
    if (name.rfind("GU-", 0) == 0) logs.push_back(master + "/logs/" + name);
  return logs;
}

class FailuresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ts::exists(javaOut("runtime/bin/java")) || !ts::exists(javaOut("gu/TessaronLaunch")) ||
        !ts::exists(javaOut("failures/failures.jar")))
      GTEST_SKIP() << "sample Java components not built (no JDK)";
    master = dir / "Tessaron-MyApp";
    guFolder = master + "/Tessaron-Tessaron-00000000002-complete";
    ts::makeDirs(master);
    ASSERT_EQ(ts::run({"cp", "-r", javaOut("gu"), guFolder}).status, 0);
    props = guFolder + "/TSLaunchProperties-1-3";
    ts::writeFile(props, propsFile({{"tsstat_app_name", "MyApp"}, {"tsstat_app_dir", guFolder}}));
  }

  // Version folder of the fixture jar with a launch file written by the builder's tool.
  std::string installVersion(int version, const std::string& mainClass, const std::vector<std::string>& flags) {
    char name[64];
    snprintf(name, sizeof name, "Tessaron-MyApp-%011d-complete", version);
    std::string folder = master + "/" + name;
    ts::makeDirs(folder);
    ts::writeFile(folder + "/failures.jar", ts::readFile(javaOut("failures/failures.jar")));
    std::vector<std::string> argv = {ts::binPath("tessaron-pack"), "launch-file", "--out", folder + "/TessaronLaunch",
                                     "--class", mainClass};
    argv.insert(argv.end(), flags.begin(), flags.end());
    ts::RunResult made = ts::run(argv);
    EXPECT_EQ(made.status, 0) << made.out;
    return folder;
  }

  std::vector<std::string> guCommand(const std::string& runtime, const std::vector<std::string>& jvmOptions = {}) {
    std::vector<std::string> argv = {javaOut(runtime + "/bin/java")};
    argv.insert(argv.end(), jvmOptions.begin(), jvmOptions.end());
    for (const std::string& a : {std::string("-cp"), guFolder + "/tessaron-gu.jar:" + guFolder + "/lib/xz.jar",
                                 std::string("tessaron.gu.GuMain"), props})
      argv.push_back(a);
    return argv;
  }

  std::vector<std::string> env(const std::string& display) const {
    return {"DISPLAY=" + display, "XDG_CACHE_HOME=" + (dir / "cache"), "TESSARON_FIXTURE_STEPS=" + steps()};
  }

  ts::RunResult runGu(const std::string& runtime, const std::string& display,
                      const std::vector<std::string>& jvmOptions = {}) {
    ts::RunOptions options;
    options.cwd = dir.path();
    options.env = env(display);
    return ts::run(guCommand(runtime, jvmOptions), options);
  }

  // Starts the GU on display with its output in a file, waits up to a minute for a window
  // titled title (as xwininfo lists it), saves the screen as shot, and ends the GU and
  // everything it started. The output, or why nothing was seen.
  std::string runUntilDialog(const std::string& runtime, const std::string& display, const std::string& title,
                             const std::string& shot, bool* seen) {
    const std::string out = dir / "dialog-run.txt";
    std::vector<std::string> argv = guCommand(runtime);
    std::vector<std::string> environment = env(display);
    pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      if (chdir(dir.path().c_str()) != 0) _exit(126);
      for (const std::string& e : environment) putenv(strdup(e.c_str()));
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    *seen = false;
    const auto start = Clock::now();
    while (!*seen && Clock::now() - start < std::chrono::seconds(60)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      ts::RunResult tree = ts::run({"xwininfo", "-root", "-tree", "-display", display});
      *seen = tree.out.find("\"" + title + "\"") != std::string::npos;
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        break;
      }
    }
    if (*seen) {
      // A moment for the dialog to paint.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      ts::makeDirs(TESSARON_FAILURE_SHOTS);
      EXPECT_TRUE(javatest::saveScreen(display, std::string(TESSARON_FAILURE_SHOTS) + "/" + shot + ".png"));
    }
    if (pid > 0) {
      kill(-pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    return ts::readFile(out);
  }

  std::string steps() const { return dir / "steps.txt"; }

  ts::TempDir dir;
  std::string master;
  std::string guFolder;
  std::string props;
};

// Each way an application fails to start, told precisely: in a dialog under a working display,
// on standard error without one (DISPLAY unset, or naming a server that does not answer), and
// always in the GU's log, with a status that is not 0.
TEST_F(FailuresTest, EachCauseReachesTheUser) {
  const std::string app = master + "/Tessaron-MyApp-00000000001-complete";
  struct Case {
    const char* name;
    const char* mainClass;
    std::vector<std::string> flags;  // launch-file flags besides the main class
    const char* runtime;
    bool dialog;       // under a working display the cause shows in a dialog
    bool needsNoDisplay;  // the cause only arises without a display
    std::string cause;
  } cases[] = {
      {"wrong_main_class", "tessaron.fixture.Nope", {"--classpath", "failures.jar"}, "runtime", true, false,
       "its main class tessaron.fixture.Nope is in none of its files"},
      {"missing_jar", "tessaron.fixture.App", {"--classpath", "app.jar", "--classpath", "failures.jar"}, "runtime",
       true, false, "its file " + app + "/app.jar is missing from the installed folder"},
      // The GU runs on the application's runtime: without java.desktop it has no dialog either.
      {"no_java_desktop", "tessaron.fixture.Window", {"--classpath", "failures.jar"}, "base-runtime", false, false,
       "its Java runtime lacks the module java.desktop"},
      {"no_display", "tessaron.fixture.Window", {"--classpath", "failures.jar"}, "runtime", false, true,
       "it found no X11 display"},
      {"exception_in_main", "tessaron.fixture.Boom", {"--classpath", "failures.jar"}, "runtime", true, false,
       "MyApp stopped with an error as it started: exit status 1"},
      {"exception_in_main_same_jvm", "tessaron.fixture.Boom", {"--classpath", "failures.jar", "--same-jvm"},
       "runtime", true, false, "java.lang.IllegalStateException: settings file unreadable"},
      // The runtime has java.xml: the class is missing for another reason than a module.
      {"removed_package_same_jvm", "tessaron.fixture.Boom$RemovedPackage",
       {"--classpath", "failures.jar", "--same-jvm"}, "runtime", true, false,
       "MyApp stopped with an error as it started: java.lang.NoClassDefFoundError: javax/xml/bind/JAXB"},
  };
  splashtest::XvfbServer server;
  ASSERT_TRUE(server.running());
  splashtest::ClosedDisplay closed;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ts::run({"rm", "-rf", app, master + "/logs"});
    std::vector<std::string> flags = c.flags;
    // Forked starts choose their class data, so no maker outlives the test.
    if (std::find(flags.begin(), flags.end(), "--same-jvm") == flags.end()) flags.push_back("--jvm-option=-Xshare:auto");
    installVersion(1, c.mainClass, flags);

    std::vector<std::string> displays = {""};
    if (!closed.name().empty()) displays.push_back(closed.name());
    for (const std::string& display : displays) {
      ts::RunResult r = runGu(c.runtime, display);
      EXPECT_NE(r.status, 0) << r.out;
      EXPECT_NE(r.out.find("MyApp could not start: "), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(c.cause), std::string::npos) << "DISPLAY=" << display << "\n" << r.out;
      EXPECT_NE(r.out.find("Log file: " + master + "/logs/GU-"), std::string::npos) << r.out;
    }
    std::vector<std::string> logs = guLogs(master);
    ASSERT_EQ(logs.size(), displays.size());
    for (const std::string& log : logs) {
      EXPECT_NE(ts::readFile(log).find("[GU] FAILURE: MyApp"), std::string::npos) << ts::readFile(log);
      EXPECT_NE(ts::readFile(log).find(c.cause), std::string::npos) << ts::readFile(log);
    }
    if (c.needsNoDisplay) continue;

    bool seen = false;
    std::string out = runUntilDialog(c.runtime, server.display(), "MyApp could not start",
                                     std::string("failure-") + c.name, &seen);
    // On a loaded machine the test's own X server has now and then not served a client: that
    // says nothing of the dialog, so such a run is tried once more (the GU logs the reason).
    if (!seen && c.dialog && out.find("failure dialog cannot be shown: ") != std::string::npos) {
      std::cerr << "the GU found the test's X server unusable; trying once more:\n" << out;
      out = runUntilDialog(c.runtime, server.display(), "MyApp could not start", std::string("failure-") + c.name,
                           &seen);
    }
    EXPECT_EQ(seen, c.dialog) << out;
    EXPECT_NE(out.find(c.cause), std::string::npos) << out;
    // With a dialog the standard error stays quiet; without, it carries the cause.
    EXPECT_EQ(out.find("MyApp could not start: ") != std::string::npos, !c.dialog) << out;
  }
}

// An application in this JVM that fails after the watch has failed on its own: no dialog, its
// error and status as a JVM of its own would give them.
TEST_F(FailuresTest, AnInProcessFailureAfterTheWatchIsTheApplicationsOwn) {
  installVersion(1, "tessaron.fixture.Boom", {"--classpath", "failures.jar", "--same-jvm"});
  ts::RunResult r = runGu("runtime", "", {"-Dtessaron.gu.watchMs=0"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("java.lang.IllegalStateException: settings file unreadable"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("[GU] FAILURE"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("could not start"), std::string::npos) << r.out;
}

// A version that once started well and now ends with an error is told as it is: not rolled
// back to the older version, which is not started behind the user's back.
TEST_F(FailuresTest, AProvenVersionThatFailsIsToldNotRolledBack) {
  installVersion(1, "tessaron.fixture.Steps", {"--classpath", "failures.jar", "--jvm-option=-Xshare:auto"});
  std::string failing =
      installVersion(2, "tessaron.fixture.Boom", {"--classpath", "failures.jar", "--jvm-option=-Xshare:auto"});
  ts::writeFile(failing + "/TessaronProvenVersion", "started well\n");
  ts::RunResult r = runGu("runtime", "");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("MyApp stopped with an error as it started: exit status 1"), std::string::npos) << r.out;
  EXPECT_FALSE(ts::exists(steps())) << ts::readFile(steps());
  EXPECT_FALSE(ts::exists(failing + "/TessaronBadVersion"));
}

// The log file: one per run beside the launcher's, the user's alone, never written through a
// name that exists, and only the newest twenty of this user's are kept.
TEST_F(FailuresTest, LogFileIsNewPrivateAndPruned) {
  installVersion(1, "tessaron.fixture.Steps", {"--classpath", "failures.jar", "--jvm-option=-Xshare:auto"});
  const std::string logs = master + "/logs";
  ts::makeDirs(logs);
  // Older logs of this user (25) and a file that is no log of the GU's.
  for (int i = 0; i < 25; ++i) {
    std::string old = logs + "/GU-2020-01-01-00-00-" + std::to_string(10 + i) + "-000.log";
    ts::writeFile(old, "old\n");
    struct timespec times[2] = {{1577836800 + i, 0}, {1577836800 + i, 0}};
    utimensat(AT_FDCWD, old.c_str(), times, 0);
  }
  ts::writeFile(logs + "/Wrapper-2020-01-01-00-00-00-000.log", "the launcher's\n");

  ts::RunResult r = runGu("runtime", "");
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> now = guLogs(master);
  ASSERT_EQ(now.size(), 20u) << r.out;
  // The newest old ones stay, the oldest went; the launcher's file is not the GU's to prune.
  EXPECT_FALSE(ts::exists(logs + "/GU-2020-01-01-00-00-15-000.log"));
  EXPECT_TRUE(ts::exists(logs + "/GU-2020-01-01-00-00-16-000.log"));
  EXPECT_TRUE(ts::exists(logs + "/Wrapper-2020-01-01-00-00-00-000.log"));

  std::string mine;
  for (const std::string& log : now)
    if (ts::readFile(log) != "old\n") mine = log;
  ASSERT_FALSE(mine.empty());
  struct stat st;
  ASSERT_EQ(stat(mine.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Every [GU] line of standard output is in it, from the first on.
  std::string text = ts::readFile(mine);
  for (const std::string& line : ts::splitLines(r.out))
    if (line.rfind("[GU] ", 0) == 0) {
      EXPECT_NE(text.find(line + "\n"), std::string::npos) << line;
    }
  EXPECT_EQ(text.rfind("[GU] DedarurAvuzuvo started on Java", 0), 0u) << text;
  EXPECT_NE(r.out.find("[GU] Logging to " + mine + "\n"), std::string::npos) << r.out;

  // A link planted at the logs folder is never followed: the run logs to the console only and
  // prunes nothing where the link leads.
  ts::run({"rm", "-rf", logs});
  const std::string elsewhere = dir / "elsewhere";
  ts::makeDirs(elsewhere);
  for (int i = 0; i < 25; ++i) {
    std::string old = elsewhere + "/GU-2020-01-01-00-00-" + std::to_string(10 + i) + "-000.log";
    ts::writeFile(old, "old\n");
    struct timespec times[2] = {{1577836800 + i, 0}, {1577836800 + i, 0}};
    utimensat(AT_FDCWD, old.c_str(), times, 0);
  }
  symlink(elsewhere.c_str(), logs.c_str());
  r = runGu("runtime", "");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("[GU] WARNING - no log file in " + logs), std::string::npos) << r.out;
  EXPECT_EQ(ts::listDir(elsewhere).size(), 25u) << r.out;
}

// Another user's start of an install they cannot write logs where the launcher logs for them:
// their own folder (the one holding their launch-properties file), never the install's.
TEST_F(FailuresTest, AnotherUsersLogGoesToTheirOwnFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the GU as another user";
  installVersion(1, "tessaron.fixture.Steps", {"--classpath", "failures.jar", "--jvm-option=-Xshare:auto"});
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  // Their older logs where they cannot write are not theirs to prune.
  ts::makeDirs(master + "/logs");
  for (int i = 0; i < 25; ++i) {
    std::string old = master + "/logs/GU-2020-01-01-00-00-" + std::to_string(10 + i) + "-000.log";
    ts::writeFile(old, "old\n");
    ASSERT_EQ(chown(old.c_str(), 65534, 65534), 0);
  }
  const std::string own = dir / "own";
  ts::makeDirs(own);
  ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(own.c_str(), 0700), 0);
  const std::string ownProps = own + "/TSLaunchProperties-1-3";
  ts::writeFile(ownProps, propsFile({{"tsstat_app_name", "MyApp"}, {"tsstat_app_dir", guFolder}}));
  ASSERT_EQ(chown(ownProps.c_str(), 65534, 65534), 0);
  ts::RunOptions options;
  options.cwd = "/";
  options.env = {"DISPLAY=", "TESSARON_FIXTURE_STEPS=/dev/null"};
  ts::RunResult r = ts::run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                             javaOut("runtime/bin/java"), "-cp",
                             guFolder + "/tessaron-gu.jar:" + guFolder + "/lib/xz.jar", "tessaron.gu.GuMain", ownProps},
                            options);
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<std::string> logs = ts::listDir(own + "/logs");
  ASSERT_EQ(logs.size(), 1u) << r.out;
  struct stat st;
  ASSERT_EQ(stat((own + "/logs/" + logs[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(stat((own + "/logs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(ts::listDir(master + "/logs").size(), 25u) << r.out;
}

// The post-install class runs once for each installed version, the class on update only for a
// version that came as an update, both before the application; a step that fails or hangs is
// ended, logged and told, and the application starts all the same.
TEST_F(FailuresTest, LifecycleClassesRunOncePerVersion) {
  const std::vector<std::string> steps1 = {"--classpath", "failures.jar", "--jvm-option=-Xshare:auto",
                                           "--post-install-class", "tessaron.fixture.Steps$PostInstall",
                                           "--class-on-update", "tessaron.fixture.Steps$OnUpdate"};
  installVersion(1, "tessaron.fixture.Steps", steps1);
  ts::RunResult r = runGu("runtime", "");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ts::readFile(steps()), "post-install Tessaron-MyApp-00000000001-complete\n"
                                   "started Tessaron-MyApp-00000000001-complete\n");
  r = runGu("runtime", "");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ts::readFile(steps()), "post-install Tessaron-MyApp-00000000001-complete\n"
                                   "started Tessaron-MyApp-00000000001-complete\n"
                                   "started Tessaron-MyApp-00000000001-complete\n");

  // An update: both steps, once, then the start; a later start runs neither.
  unlink(steps().c_str());
  installVersion(2, "tessaron.fixture.Steps", steps1);
  for (int run = 0; run < 2; ++run) {
    r = runGu("runtime", "");
    ASSERT_EQ(r.status, 0) << r.out;
  }
  EXPECT_EQ(ts::readFile(steps()), "post-install Tessaron-MyApp-00000000002-complete\n"
                                   "on-update Tessaron-MyApp-00000000002-complete\n"
                                   "started Tessaron-MyApp-00000000002-complete\n"
                                   "started Tessaron-MyApp-00000000002-complete\n");

  // Steps that fail or hang: bounded, logged, told, and the version still starts.
  struct Case {
    int version;
    const char* postInstall;
    const char* logged;
  } cases[] = {
      {3, "tessaron.fixture.Steps$Failing", "post-install class tessaron.fixture.Steps$Failing exited with status 3"},
      {4, "tessaron.fixture.Steps$Hanging",
       "post-install class tessaron.fixture.Steps$Hanging did not finish within 3000 ms and was ended"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.postInstall);
    unlink(steps().c_str());
    std::string folder = installVersion(c.version, "tessaron.fixture.Steps",
                                        {"--classpath", "failures.jar", "--jvm-option=-Xshare:auto",
                                         "--post-install-class", c.postInstall});
    r = runGu("runtime", "", {"-Dtessaron.gu.lifecycleMs=3000"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(std::string("[GU] ERROR: the ") + c.logged), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("MyApp could not finish its installation: MyApp could not finish installing version " +
                         std::to_string(c.version) + ": its " + c.logged),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(ts::exists(folder));
    if (c.version == 3) {
      // What the step prints is in the GU's log, in its place among the GU's lines, and not
      // on the terminal.
      const std::string logging = "[GU] Logging to ";
      size_t at = r.out.find(logging);
      ASSERT_NE(at, std::string::npos) << r.out;
      std::string log = ts::readFile(r.out.substr(at + logging.size(), r.out.find('\n', at) - at - logging.size()));
      size_t running = log.find("[GU] Running the post-install class");
      size_t said = log.find("failing step: settings written\n");
      size_t complained = log.find("failing step: cannot register the file types\n");
      size_t reported = log.find(std::string("[GU] ERROR: the ") + c.logged);
      EXPECT_NE(said, std::string::npos) << log;
      EXPECT_NE(complained, std::string::npos) << log;
      EXPECT_LT(running, said) << log;
      EXPECT_LT(said, reported) << log;
      EXPECT_LT(complained, reported) << log;
      EXPECT_NE(reported, std::string::npos) << log;
      EXPECT_EQ(r.out.find("failing step:"), std::string::npos) << r.out;
    }
    std::string ran = ts::readFile(steps());
    EXPECT_NE(ran.find("started " + folder.substr(folder.rfind('/') + 1) + "\n"), std::string::npos) << ran;
    // Not again on the next start.
    r = runGu("runtime", "", {"-Dtessaron.gu.lifecycleMs=3000"});
    EXPECT_EQ(r.out.find("[GU] Running the post-install class"), std::string::npos) << r.out;
  }
}

}  // namespace

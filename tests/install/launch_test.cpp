/*
 * Tests the launcher that reads a version folder's launch file, picks a runtime, writes a
 * launch-properties file and starts java. It runs against a temporary master folder whose runtime
 * "java" is the shell script kFakeJava. The Launch fixture builds the folders and the property
 * buffer in SetUp, writes launch files from fields() through writeLaunch, and calls
 * launchFromLaunchFile through launch(), which captures standard output into out for expectLog.
 * The script leaves its command line, a copy of the properties file and a list of its open
 * descriptors next to javaLog, so recorded() and the .props and .fds files show what was started.
 * Launch class 0 starts java without waiting for it, and class 1 returns java's exit status
 * through rc.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <regex>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "install/props.h"
#include "install/launch.h"
#include "launch_file.h"
#include "launch_files.h"
#include "testsupport.h"
#include "util/log.h"
#include "util/paths.h"

using util::fileToLogTo;
using util::Status;
using util::setFileToLogTo;
using install::addDynamicProperty;
using install::addStaticProperty;
using install::checkAppJreCompatibility;
using install::launchApp;
using install::launchFromLaunchFile;

namespace {

// Stands in for a runtime's java. It is started under other names (the
// launcher copies it), so it finds its log through the environment: the
// path it was run as, then one argument per line; a copy of the
// launch-properties file and its open descriptors go next to the log.
const char kFakeJava[] = R"(#!/bin/sh
log="$FAKE_JAVA_LOG"
printf '%s\n' "$0" > "$log"
for a in "$@"; do
  printf '%s\n' "$a" >> "$log"
  case "$a" in */TSLaunchProperties-*) cp "$a" "$log.props" ;; esac
done
ls -l /proc/$$/fd > "$log.fds" 2>&1
case "$FAKE_JAVA_STATUS" in kill) kill -KILL $$ ;; esac
exit "${FAKE_JAVA_STATUS:-0}"
)";



// Each test gets a fresh fixture, so every test has its own temporary master folder and property
// buffer.
class Launch : public testing::Test {
 protected:
  // dir is declared before master and the paths built from it, so dir.path() is valid when those
  // members are initialised.
  ts::TempDir dir;
  const std::string master = dir.path();
  const std::string comp = "Tessaron-Tessaron-00000000003-complete";
  // Version 17 is newer than the version 9 runtime folder made in SetUp, so a lookup of the
  // private runtime MyJre has to choose this folder.
  const std::string jre = "Tessaron-MyJre-00000000017-complete";
  const std::string folder = master + "/" + comp;
  const std::string java = master + "/" + jre + "/bin/java";
  // The copy of java named after the application; only tests that write it themselves have one,
  // and the check test confirms that nothing else creates it.
  const std::string appExe = master + "/" + jre + "/bin/MyApp";
  const std::string javaLog = dir / "java.log";
  // A zero-filled buffer that the add*Property calls fill in order; its full size is passed to
  // each call.
  std::vector<char> props = std::vector<char>(200000, 0);
  // A space and both quote characters show that each argument reaches java unchanged and as a
  // single argument.
  std::vector<std::string> programArgs = {"p 1", "q\"u'ote", "last"};
  std::string out;  // the launcher's standard output

  // Builds the master folder layout, installs the script as the runtime's java, and writes the
  // default properties and last-successful options.
  void SetUp() override {
    ts::makeDirs(folder);
    ts::makeDirs(master + "/" + jre + "/bin");
    ts::makeDirs(master + "/Tessaron-MyJre-00000000009-complete/bin");  // older: never picked
    ts::makeDirs(master + "/TSApps");
    ts::writeFile(java, kFakeJava);
    chmod(java.c_str(), 0755);
    setenv("FAKE_JAVA_LOG", javaLog.c_str(), 1);
    // A status left by an earlier test would otherwise make this test's java exit with it, or kill
    // itself.
    unsetenv("FAKE_JAVA_STATUS");
    // expectedProperties lists these three rows first and in this order, so any change here must
    // be mirrored there.
    addStaticProperty(props.data(), props.size(), "app_name", "App");
    addDynamicProperty(props.data(), props.size(), "update_url", "http://dyn/");
    addStaticProperty(props.data(), props.size(), "empty", "");
    // Launches add O1 and O2 after the class path; checks and launches with a different runtime do
    // not read this runtime's options file.
    writeOptions({"O1", "O2"});
  }

  // With jvmMem 512 and jvmStack 0, the command line gets -Xmx512m and no -Xms. The three class
  // path entries are joined with ':' after the version folder is prefixed to each.
  static pack::LaunchFileFields fields() {
    pack::LaunchFileFields f;
    f.formatVersion = 6;
    f.mainClass = "main.Class";
    f.classOnUpdate = "update.Class";
    f.appName = "MyApp";
    f.jvmMem = 512;
    f.jvmStack = 0;
    f.classpath = {"a.jar", "lib/b.jar", "c"};
    f.extraArgs = {"E"};
    f.compatibilityClass = "compat.Class";
    f.appJvmOptions = {"-Dapp=1"};
    return f;
  }

  // ASSERT_TRUE in a void helper ends only this helper, so a failed write shows up as a test
  // failure while the calling test keeps going.
  void writeLaunch(const pack::LaunchFileFields& f) {
    std::string error;
    ASSERT_TRUE(ts::writeLaunchFile(folder + "/TessaronLaunch", f, &error)) << error;
  }

  void writeOptions(const std::vector<std::string>& options) {
    std::string error;
    ASSERT_TRUE(ts::writeOptionsFile(master + "/TSApps/JRE-LastSuccessfulOptions-" + jre, options, &error));
  }

  // The argv entries point into programArgs, which must stay unchanged until the call returns. The
  // launch itself must report kOk even when java fails; java's outcome arrives only through rc.
  // staticUrl becomes the tsstat_update_url row ("D" by default).
  int launch(int launchClass, const std::string& runtime, const char* staticUrl = "D") {
    std::vector<char*> argv;
    for (std::string& a : programArgs) argv.push_back(&a[0]);
    testing::internal::CaptureStdout();
    int rc = -1;
    Status status = launchFromLaunchFile(master.c_str(), props.data(), static_cast<int>(argv.size()), argv.data(),
                                         comp.c_str(), staticUrl, "http://dyn/", runtime.c_str(), launchClass,
                                         "/abs/wrapper", &rc);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, Status::kOk) << out;
    // With class 0 and rc 0, a child was started and left running. Reaping it here ensures the
    // script has finished writing its log before recorded() reads it.
    if (launchClass == 0 && rc == 0) {
      int status = 0;
      EXPECT_GT(waitpid(-1, &status, 0), 0);  // the launcher does not wait; the test must
    }
    return rc;
  }

  // An empty result means java was never run in this test since the log was last removed.
  std::vector<std::string> recorded() { return ts::exists(javaLog) ? ts::splitLines(ts::readFile(javaLog)) : std::vector<std::string>{}; }

  // The launcher's rows after the driver's: the expected file content.
  std::string expectedProperties(const std::string& jreName, const std::vector<std::string>& options) {
    std::vector<std::string> rows = {"tsstat_app_name", "App", "tsdyna_update_url", "http://dyn/", "tsstat_empty",
                                     "\x04", "tsstat_update_url", "D", "tsdyna_update_url", "http://dyn/",
                                     "tsstat_app_dir", folder, "tsstat_jre_name", jreName,
                                     "tsstat_launched_from_dynprops", "/abs/wrapper"};
    if (!options.empty()) {
      rows.insert(rows.end(), {"tsstat_jvm_options_count", std::to_string(options.size())});
      for (size_t k = 0; k < options.size(); ++k)
        rows.insert(rows.end(), {"tsstat_jvm_options_" + std::to_string(k), options[k]});
    }
    return ts::nulJoined(rows);
  }

  void expectLog(const std::string& text) { EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out; }
};

// The first launch uses the named copy and checks the command line, the properties file and the
// logging. The loop then launches with no usable copy.
TEST_F(Launch, RunsTheRuntimesCopyNamedAfterTheAppWithTheFullCommandLine) {
  writeLaunch(fields());
  ts::writeFile(appExe, kFakeJava);  // made when the runtime was installed
  chmod(appExe.c_str(), 0755);
  FILE* wrapperLog = fopen((dir / "wrapper.log").c_str(), "w");
  // After the launch, fileToLogTo is null and the file's log ends with the closing line, so the
  // launch closes the logging file it was given.
  setFileToLogTo(wrapperLog);
  ASSERT_EQ(launch(0, "MyJre"), 0);
  EXPECT_EQ(fileToLogTo, nullptr);

  std::vector<std::string> args = recorded();
  // There are 12 entries: the executable, -Xmx512m, -cp, the class path, O1 and O2, the main
  // class, the properties path, E and the three program arguments. The properties path is
  // therefore at index 7.
  ASSERT_EQ(args.size(), 12u) << ts::readFile(javaLog);
  const std::string propsPath = args[7];
  // The name carries two numbers after TSLaunchProperties-, so the path is matched by pattern and
  // then reused in expected.
  EXPECT_TRUE(std::regex_match(propsPath, std::regex(folder + "/TSLaunchProperties-[0-9]+-[0-9]+"))) << propsPath;
  const std::vector<std::string> expected = {
      appExe, "-Xmx512m", "-cp", folder + "/a.jar:" + folder + "/lib/b.jar:" + folder + "/c", "O1", "O2",
      "main.Class", propsPath, "E", "p 1", "q\"u'ote", "last"};
  EXPECT_EQ(args, expected);

  EXPECT_EQ(ts::readFile(propsPath), expectedProperties("MyJre", {"O1", "O2"}));
  EXPECT_EQ(ts::readFile(javaLog + ".props"), ts::readFile(propsPath));
  struct stat st;
  ASSERT_EQ(stat(propsPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);  // the launching user's alone

  // Nothing the launcher opened reaches the started process.
  std::string fds = ts::readFile(javaLog + ".fds");
  for (const char* name : {"TessaronLaunch", "TSLaunchProperties", "LastSuccessfulOptions", "wrapper.log"})
    EXPECT_EQ(fds.find(name), std::string::npos) << name << "\n" << fds;

  expectLog("[Extractor] Launching '" + comp + "' from master folder '" + master + "' of class 0 using JRE 'MyJre'\n");
  expectLog("[Extractor] Using private JRE " + jre + "\n");
  expectLog("[Extractor] JRE LSO file is " + master + "/TSApps/JRE-LastSuccessfulOptions-" + jre + "\n");
  expectLog("[Extractor] Reading 1 extra args\n");
  expectLog("[Extractor] Read JRE compatibility class compat.Class\n");
  expectLog("[Extractor] Appending 3 command line args\n");
  expectLog("[Extractor] Executable: " + appExe + "\n");
  expectLog("[Extractor] Argument 0: " + appExe + "\n");
  // Argument 11 is the last of the 12 counted above.
  expectLog("[Extractor] Argument 11: last\n");
  expectLog("[Extractor] This is a newer extractor... launchclass is 0\n");
  expectLog("[Extractor] JRE folder is " + master + "/" + jre + "\n");
  expectLog("[Extractor] Attempting spawn launch\n");
  std::string fileLog = ts::readFile(dir / "wrapper.log");
  EXPECT_NE(fileLog.find("Spawn launch"), std::string::npos);
  EXPECT_NE(fileLog.find("[Utils] Closing logging file.\n"), std::string::npos);

  // Without the copy, or with a name that cannot name a file in bin/, java
  // itself runs: a launch never writes into the runtime.
  for (const char* appName : {"MyApp", "../../evil"}) {
    ts::removeTree(appExe);
    pack::LaunchFileFields f = fields();
    f.appName = appName;
    writeLaunch(f);
    std::vector<std::string> before = ts::listDir(master + "/" + jre + "/bin");
    ASSERT_EQ(launch(0, "MyJre"), 0);
    args = recorded();
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args[0], java) << appName;
    EXPECT_NE(args[7], propsPath);  // a new file for every launch
    EXPECT_EQ(ts::listDir(master + "/" + jre + "/bin"), before) << appName;
    expectLog("No copy of java named after the application in " + jre + "; running java\n");
  }
}

// The check runs the compatibility class on the candidate java with the
// command line a launch would use, without last-successful options.
TEST_F(Launch, CheckCommandLineFollowsTheLaunchFile) {
  // Each class path entry is prefixed with the version folder and the entries are joined with ':'.
  const std::string cp = folder + "/a.jar:" + folder + "/lib/b.jar:" + folder + "/c";
  // The compatibility class takes the main class's place, and neither O1/O2 nor the -Dapp=1 option
  // from fields() appears in any expected list.
  const std::vector<std::string> tail = {"compat.Class", "<props>", "E", "p 1", "q\"u'ote", "last"};
  auto with = [](std::vector<std::string> head, const std::vector<std::string>& rest) {
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
  };
  // change edits the default fields before the launch file is written; a no-op change keeps
  // fields() as it is.
  struct Case {
    const char* name;
    std::function<void(pack::LaunchFileFields&)> change;
    std::vector<std::string> args;  // after the executable; "<props>" stands for the properties path
  } cases[] = {
      {"format 6, -Xmx only", [](pack::LaunchFileFields&) {}, with({"-Xmx512m", "-cp", cp}, tail)},
      {"no memory options", [](pack::LaunchFileFields& f) { f.jvmMem = 0; }, with({"-cp", cp}, tail)},
      {"both memory options", [](pack::LaunchFileFields& f) { f.jvmStack = 256; },
       with({"-Xmx512m", "-Xms256m", "-cp", cp}, tail)},
      {"negative memory values", [](pack::LaunchFileFields& f) { f.jvmMem = -1; f.jvmStack = -64; },
       with({"-cp", cp}, tail)},
      {"format 5 keeps app JVM options off", [](pack::LaunchFileFields& f) { f.formatVersion = 5; },
       with({"-Xmx512m", "-cp", cp}, tail)},
      {"format 7 reads as format 6", [](pack::LaunchFileFields& f) { f.sameJvm = true; f.formatVersion = 7; },
       with({"-Xmx512m", "-cp", cp}, tail)},
      {"format 2 has no compatibility class", [](pack::LaunchFileFields& f) { f.formatVersion = 2; },
       {"-Xmx512m", "-cp", cp}},
      {"empty class path", [](pack::LaunchFileFields& f) { f.classpath.clear(); }, with({"-Xmx512m", "-cp", ""}, tail)},
      {"negative counts read no entries",
       [](pack::LaunchFileFields& f) {
         // With every list cleared and negative counts, the command line keeps the empty class
         // path, the compatibility class, the properties path and the program arguments, and loses
         // only E.
         f.classpath.clear();
         f.classpathCount = -1;
         f.extraArgs.clear();
         f.extraArgsCount = -5;
         f.appJvmOptions.clear();
         f.appJvmOptionCount = -2;
       },
       {"-Xmx512m", "-cp", "", "compat.Class", "<props>", "p 1", "q\"u'ote", "last"}},
  };
  // Each case runs a check (class 1) with the runtime given as the path of java.
  for (const Case& c : cases) {
    pack::LaunchFileFields f = fields();
    c.change(f);
    writeLaunch(f);
    // Removing the log and the copied properties lets a case that starts nothing, or passes no
    // properties file, fail instead of reading the previous case's files.
    ts::removeTree(javaLog);
    ts::removeTree(javaLog + ".props");
    EXPECT_EQ(launch(1, java), 0) << c.name;
    std::vector<std::string> args = recorded();
    ASSERT_FALSE(args.empty()) << c.name << "\n" << out;
    EXPECT_EQ(args[0], java) << c.name;
    args.erase(args.begin());
    bool hasProps = false;
    // The properties path changes on each run, so it is replaced by the placeholder the cases use.
    for (std::string& a : args)
      if (a.find(folder + "/TSLaunchProperties-") == 0) {
        a = "<props>";
        hasProps = true;
      }
    EXPECT_EQ(args, c.args) << c.name;
    if (hasProps) {
      // For a check, the runtime name row holds the java path and no option rows are written.
      EXPECT_EQ(ts::readFile(javaLog + ".props"), expectedProperties(java, {})) << c.name;
    }
    EXPECT_NE(out.find("Not a private JRE (no need to check for LSO file)\n"), std::string::npos) << c.name;
    EXPECT_NE(out.find("[Extractor] Checking for existing system JRE " + java + "\n"), std::string::npos);
  }
  EXPECT_FALSE(ts::exists(appExe));  // only a launch makes the named copy
}

// rc is java's exit status: 72, 0 and 3 come back as themselves, and a java killed by a signal
// gives -1. checkAppJreCompatibility reports compatible only for 72.
TEST_F(Launch, CheckVerdictIsExitStatus72) {
  writeLaunch(fields());
  std::vector<char*> argv;
  struct Case {
    const char* status;
    int rc;
    bool compatible;
  } cases[] = {{"72", 72, true}, {"0", 0, false}, {"3", 3, false}, {"kill", -1, false}};
  for (const Case& c : cases) {
    setenv("FAKE_JAVA_STATUS", c.status, 1);
    EXPECT_EQ(launch(1, java), c.rc) << c.status;
    // The check's output is captured only to be discarded, so out still holds the launch's log for
    // this case.
    testing::internal::CaptureStdout();
    bool compatible = false;
    EXPECT_EQ(checkAppJreCompatibility(master.c_str(), props.data(), 0, argv.data(), comp.c_str(), "u", nullptr,
                                       java.c_str(), "/abs/wrapper", &compatible),
              Status::kOk);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(compatible, c.compatible) << c.status;
  }
  // A java that cannot be started gives rc -1 for a check, and the launch log carries the error
  // number.
  EXPECT_EQ(launch(1, dir / "no-java"), -1);
  expectLog("Launch Error 2.\n");
}

// With java removed, a class 0 launch returns errno ENOENT (2) through rc, while
// launchFromLaunchFile itself still reports kOk, as launch() requires.
TEST_F(Launch, FailedStartReturnsTheErrorNumber) {
  writeLaunch(fields());
  ts::removeTree(java);
  EXPECT_EQ(launch(0, "MyJre"), 2);  // ENOENT
  expectLog("Launch Error 2.\n");
  // The driver's launch reports it as a failure, so the run does not end with 0.
  char* none[] = {nullptr};
  testing::internal::CaptureStdout();
  // launchApp turns that rc into kFailed.
  Status status = launchApp(master.c_str(), props.data(), 0, none, comp.c_str(), "u", nullptr, "MyJre", "/abs/wrapper");
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, Status::kFailed);
  EXPECT_NE(log.find("java could not be started (error 2); the application was not launched"), std::string::npos)
      << log;
  EXPECT_TRUE(recorded().empty());
  // Class 2 with a missing java gives -1, and nothing runs.
  EXPECT_EQ(launch(2, java), -1);
  EXPECT_TRUE(recorded().empty());
}

struct ChildResult {
  int status;
  std::string out;
};

// Runs body in a forked child with its output in a file, for a launch that
// needs a mount namespace of its own.
ChildResult inChild(const std::string& outPath, const std::function<void()>& body) {
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    body();
    // _exit skips the atexit handlers and static destructors the child inherited from the test
    // binary. body may also end the child itself with its own code.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ts::readFile(outPath)};
}

// Each case must fail with its status and message before java is started. The "no launch file"
// case has no change, so no launch file is written after the removal.
TEST_F(Launch, FailuresAreReturned) {
  std::string longMaster = master;
  while (longMaster.size() < 3998) longMaster += "/.";
  longMaster.resize(3998);
  if (longMaster.back() == '/') longMaster += ".";
  longMaster += "/.";  // 4000 bytes that still name the master folder

  struct Case {
    const char* name;
    std::function<void(pack::LaunchFileFields&)> change;
    std::string master;
    std::string runtime;
    Status status;
    std::string message;
  } cases[] = {
      {"no launch file", nullptr, master, "MyJre", Status::kFailed, "Unable to open launch file " + folder + "/TessaronLaunch\n"},
      {"no private runtime", [](pack::LaunchFileFields&) {}, master, "OtherJre", Status::kFailed, "No private JRE available!\n"},
      {"600 extra arguments",
       [](pack::LaunchFileFields& f) { f.extraArgs.assign(600, "x"); }, master, "MyJre", Status::kFailed,
       "the Java command line needs more than 499 arguments; not launching\n"},
      {"huge extra argument count in a short file",
       [](pack::LaunchFileFields& f) { f.extraArgsCount = 1000000000000L; }, master, "MyJre", Status::kFailed,
       "needs more than 499 arguments"},
      {"class path over 50,000 bytes",
       [](pack::LaunchFileFields& f) { f.classpath.assign(60, std::string(1000, 'j')); }, master, "MyJre", Status::kFailed,
       "the class path exceeds 49999 bytes; not launching\n"},
      {"launch file path over 5,000 bytes", [](pack::LaunchFileFields&) {},
       longMaster + std::string(1000, 'n'), "MyJre", Status::kFailed, "a launch path exceeds 4999 bytes; not launching\n"},
  };
  for (const Case& c : cases) {
    // Removing the launch file each time keeps a case without a change from reading the previous
    // case's file.
    ts::removeTree(folder + "/TessaronLaunch");
    if (c.change) {
      pack::LaunchFileFields f = fields();
      c.change(f);
      writeLaunch(f);
    }
    char* none[] = {nullptr};
    int outcome = 0;
    testing::internal::CaptureStdout();
    Status status = launchFromLaunchFile(c.master.c_str(), props.data(), 0, none, comp.c_str(), "u", nullptr,
                                         c.runtime.c_str(), 0, "/abs/wrapper", &outcome);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, c.status) << c.name << "\n" << log;
    EXPECT_NE(log.find(c.message), std::string::npos) << c.name << "\n" << log;
    EXPECT_FALSE(ts::exists(javaLog)) << c.name;  // nothing was started
  }
}

// A version folder that cannot be written: six names are tried, then the
// launch reports that no launch-properties file could be written. Root writes through permissions, so the folder
// is made read-only by a bind mount in a private mount namespace.
TEST_F(Launch, UnwritableVersionFolderEndsWith99) {
  if (!ts::sandboxAvailable()) GTEST_SKIP() << "no private mount namespace here";
  writeLaunch(fields());
  ChildResult r = inChild(dir / "child.out", [&] {
    // The mounts are made private first so that the bind mount does not propagate outside the
    // child. The folder is bound onto itself and then remounted read-only. Exit code 77 means this
    // setup was refused, and the test is skipped.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      _exit(77);
    char* none[] = {nullptr};
    int outcome = 0;
    Status status = launchFromLaunchFile(master.c_str(), props.data(), 0, none, comp.c_str(), "u", nullptr, "MyJre",
                                         0, "/abs/wrapper", &outcome);
    // The child exits 0 only when the launch reports kPropsUnwritable, so the status check below
    // tests the returned status.
    _exit(status == Status::kPropsUnwritable ? 0 : 1);
  });
  if (r.status == 77) GTEST_SKIP() << "cannot make a read-only bind mount here";
  EXPECT_EQ(r.status, 0) << r.out;
  // Five lines carry the retry prefix for the version folder, and java is never started.
  EXPECT_EQ(ts::countOccurrences(r.out, "[Retry] Writing launch properties to " + folder + "/TSLaunchProperties-"), 5u);
  EXPECT_NE(r.out.find("Unable to write Launch Properties file! Cannot run!\n"), std::string::npos);
  EXPECT_FALSE(ts::exists(javaLog));
}

}  // namespace

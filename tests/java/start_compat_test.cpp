// An application runs under the DedarurAvuzuvo as it runs with "java -cp CP [options] Main
// args". Each row is a small fixture application (java/compat) that reports, as "verdict"
// lines, one thing it may rely on from such a start; it runs three ways on the sample
// runtime: with java -cp directly (the reference), through the GU's default start (a JVM of
// its own; its second start, with the class-data archive the first made), which must match
// for every row, and through the start inside the GU's JVM that a
// launch file may ask for, which matches only in the rows the README says it does.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <string>
#include <vector>

#include "../net/local_server.h"
#include "keys.h"
#include "launch_file.h"
#include "class_data_makers.h"
#include "launch_files.h"
#include "java_support.h"
#include "testsupport.h"
#include "results.h"

namespace {

using jt::javaOut;

std::string runtimeJava() { return javaOut("runtime/bin/java"); }

// What one run of a fixture showed: its verdict lines in order and the exit status of the
// process it ran in.
struct Outcome {
  std::string verdicts;
  int status = -1;
  bool operator==(const Outcome& o) const { return verdicts == o.verdicts && status == o.status; }
  bool operator!=(const Outcome& o) const { return !(*this == o); }
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "status " << o.status << "\n" << o.verdicts;
}

// The fixture's exit status: that of the run itself when the fixture ran in the process
// started (the reference, or inside the GU's JVM); otherwise that of the orphan this test
// adopted as a subreaper once the GU ended.
Outcome outcomeOf(const ts::RunResult& r) {
  Outcome o;
  long pid = -1;
  size_t at = 0;
  while (at < r.out.size()) {
    size_t end = r.out.find('\n', at);
    if (end == std::string::npos) end = r.out.size();
    std::string line = r.out.substr(at, end - at);
    if (line.rfind("verdict ", 0) == 0) o.verdicts += line.substr(8) + "\n";
    if (line.rfind("fixture pid ", 0) == 0) pid = std::stol(line.substr(12));
    at = end + 1;
  }
  o.status = r.status;
  if (pid > 0) {
    int status = 0;
    pid_t got;
    while ((got = waitpid(static_cast<pid_t>(pid), &status, 0)) < 0 && errno == EINTR) {
    }
    if (got == pid) o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return o;
}

struct Row {
  const char* name;        // the test's name
  const char* mainClass;   // in tessaron.compat
  std::vector<std::string> jvmOptions;  // "NATIVE" stands for the fixtures' native folder
  std::vector<std::string> args;
  bool sameJvmGivesIt;     // the start inside the GU's JVM gives what java -cp gives
  bool updating = false;   // an update check that does not answer runs beside the application
};

std::ostream& operator<<(std::ostream& os, const Row& r) { return os << r.name; }

const Row kRows[] = {
    {"SystemClassLoaderLoadsTheApplication", "SystemLoaderApp", {}, {}, false},
    {"SystemResource", "SystemResourceApp", {}, {}, false},
    {"ProtocolHandlerFromHandlerPkgs", "ProtocolHandlerApp", {"-Djava.protocol.handler.pkgs=tessaron.compat.handlers"},
     {}, false},
    {"ServiceLoaderThroughTheSystemLoader", "ServiceLoaderApp", {}, {}, false},
    {"ManifestClassPath", "ManifestClassPathApp", {}, {}, true},
    {"JniLibraryFromLibraryPath", "LibraryPathApp", {"-Djava.library.path=NATIVE"}, {}, false},
    {"SunJavaCommand", "JavaCommandApp", {}, {"one", "two words"}, false},
    {"GuClassesAndThreadsOutOfSight", "GuOutOfSightApp", {}, {}, false, true},
    {"SystemExitStatusAndShutdownHook", "ExitApp", {}, {"exit", "3"}, true},
    {"NormalEndAndShutdownHook", "ExitApp", {}, {"return"}, true},
    {"MainThrows", "ExitApp", {}, {"throw"}, true},
};

class StartCompat : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    if (!ts::exists(runtimeJava()) || !ts::exists(javaOut("gu/TessaronLaunch")) ||
        !ts::exists(javaOut("compat/compat.jar")))
      GTEST_SKIP() << "sample Java components or fixtures not built (no JDK)";
    // Orphans come to this process, so the exit status of an application whose starter has
    // ended can be collected here.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
    master = dir / "Tessaron-MyApp";
    guFolder = master + "/Tessaron-Tessaron-00000000002-complete";
    appFolder = master + "/Tessaron-MyApp-00000000001-complete";
    ts::makeDirs(master);
    copy(javaOut("gu"), guFolder);
    copy(javaOut("compat"), appFolder);
    // The GU starts the installed version at once rather than waiting for its update check,
    // and gives up on a check that does not answer within a second and a half.
    pack::LaunchFileFields gu;
    gu.mainClass = gu.classOnUpdate = "tessaron.gu.GuMain";
    gu.appName = "SampleApp";
    gu.jvmMem = 256;
    gu.classpath = {"tessaron-gu.jar", "lib/xz.jar"};
    gu.appJvmOptions = {"-Dtessaron.gu.startBoundMs=0", "-Dtessaron.gu.checkMs=1500"};
    std::string error;
    ASSERT_TRUE(ts::writeLaunchFile(guFolder + "/TessaronLaunch", gu, &error)) << error;
  }

  void TearDown() override { EXPECT_TRUE(classdata::waitForMakers(dir / "cache", "MyApp")); }

  void copy(const std::string& from, const std::string& to) {
    ts::RunResult r = ts::run({"cp", "-r", from, to});
    ASSERT_EQ(r.status, 0) << r.out;
  }

  std::vector<std::string> jvmOptions() const {
    std::vector<std::string> options;
    for (std::string option : GetParam().jvmOptions) {
      size_t at = option.find("NATIVE");
      if (at != std::string::npos) option.replace(at, 6, appFolder + "/native");
      options.push_back(option);
    }
    return options;
  }

  std::string mainClass() const { return std::string("tessaron.compat.") + GetParam().mainClass; }

  ts::RunResult reference() {
    std::vector<std::string> argv = {runtimeJava(), "-cp", appFolder + "/compat.jar"};
    for (const std::string& option : jvmOptions()) argv.push_back(option);
    argv.push_back(mainClass());
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    return run(argv);
  }

  ts::RunResult throughGu(bool sameJvm, const std::vector<std::pair<std::string, std::string>>& props) {
    pack::LaunchFileFields app;
    app.mainClass = app.classOnUpdate = mainClass();
    app.appName = "SampleApp";
    app.classpath = {"compat.jar"};
    app.appJvmOptions = jvmOptions();
    app.sameJvm = sameJvm;
    std::string error;
    EXPECT_TRUE(ts::writeLaunchFile(appFolder + "/TessaronLaunch", app, &error)) << error;
    std::string propsPath = guFolder + "/TSLaunchProperties-1-3", text;
    for (const auto& [name, value] : props) text += (text.empty() ? "" : std::string(1, '\0')) + name + '\0' + value;
    ts::writeFile(propsPath, text);
    std::vector<std::string> argv = {runtimeJava(), "-cp", guFolder + "/tessaron-gu.jar:" + guFolder + "/lib/xz.jar",
                                     "tessaron.gu.GuMain", propsPath};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    return run(argv);
  }

  ts::RunResult run(const std::vector<std::string>& argv) {
    ts::RunOptions options;
    options.cwd = dir.path();
    // No display: the rows whose fixture fails are told on standard error, not in a dialog.
    options.env = {"XDG_CACHE_HOME=" + (dir / "cache"), "DISPLAY="};
    return ts::run(argv, options);
  }

  ts::TempDir dir;
  std::string master, guFolder, appFolder;
};

TEST_P(StartCompat, AsJavaCpByDefaultAndInTheGuJvmOnlyWhereDocumented) {
  const Row& row = GetParam();
  if (!row.jvmOptions.empty() && row.jvmOptions[0].find("NATIVE") != std::string::npos &&
      !ts::exists(appFolder + "/native/libtessaroncompat.so"))
    GTEST_SKIP() << "the fixtures' JNI library was not built (no jni.h in the JDK)";
  std::vector<std::pair<std::string, std::string>> props = {{"tsstat_app_name", "MyApp"},
                                                            {"tsstat_app_dir", guFolder}};
  std::unique_ptr<ts::LocalServer> server;
  if (row.updating) {
    ts::TempDir www;
    server = std::make_unique<ts::LocalServer>(www.path());
    ASSERT_TRUE(server->running());
    std::string keyHex;
    ASSERT_TRUE(ts::succeeded(pack::generateKeyPair(dir / "vendor.key", &keyHex)));
    props.push_back({"tsstat_update_url", server->url("stall/")});
    props.push_back({"tsstat_tssig_public_key", keyHex});
  }

  ts::RunResult ref = reference();
  Outcome expected = outcomeOf(ref);
  ASSERT_FALSE(expected.verdicts.empty()) << ref.out;

  ts::RunResult own = throughGu(false, props);
  EXPECT_NE(own.out.find("[GU] Starting MyApp in a JVM of its own: its launch file does not ask for the same JVM\n"),
            std::string::npos)
      << own.out;
  EXPECT_EQ(outcomeOf(own), expected) << "a JVM of its own\n" << own.out;
  // The start after it takes the application's classes from the class-data archive the first
  // one left; it still gives what java -cp gives.
  ASSERT_TRUE(classdata::waitForMakers(dir / "cache", "MyApp"));
  ts::RunResult archived = throughGu(false, props);
  EXPECT_NE(archived.out.find("[GU] Class-data archive: using "), std::string::npos) << archived.out;
  EXPECT_EQ(outcomeOf(archived), expected) << "a JVM of its own with the class-data archive\n" << archived.out;

  ts::RunResult same = throughGu(true, props);
  ASSERT_NE(same.out.find("[GU] Handing over to MyApp in this JVM\n"), std::string::npos) << same.out;
  Outcome inGuJvm = outcomeOf(same);
  if (row.sameJvmGivesIt)
    EXPECT_EQ(inGuJvm, expected) << "the GU's JVM\n" << same.out;
  else
    EXPECT_NE(inGuJvm, expected) << "the README lists this as something the start in the GU's JVM does "
                                            "not give; it now does\n"
                                         << same.out;
}

INSTANTIATE_TEST_SUITE_P(Rows, StartCompat, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace

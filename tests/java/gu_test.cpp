// The sample DedarurAvuzuvo, run on the sample private runtime against hand-made master
// folders: it must pick the newest complete application version, start it with the class
// path, options and arguments of that version's launch file, and fail clearly otherwise.
#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include "../net/local_server.h"
#include "../net/tiny_proxy.h"
#include "keys.h"
#include "publish.h"
#include "class_data_makers.h"
#include "java_support.h"
#include "testsupport.h"
#include "results.h"

namespace {

using jt::javaOut;

// Path of the java launcher inside the built sample runtime. SetUp skips the whole suite when it
// is missing, and runGu uses it as the default JVM.
std::string runtimeJava() { return javaOut("runtime/bin/java"); }

// Names and values joined by single NUL bytes, no NUL at the end; empty values as 0x04.
std::string propsFile(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // The separator goes in before every pair except the first, so the result never ends in NUL.
    // An empty value becomes the single byte 0x04, so two NULs never sit side by side. Example:
    // {{"a","1"},{"b",""}} gives a NUL 1 NUL b NUL 0x04.
    if (!out.empty()) out.push_back('\0');
    out += name;
    out.push_back('\0');
    out += value.empty() ? std::string("\x04") : value;
  }
  return out;
}

// Each field followed by its NUL terminator.
std::string fields(const std::vector<std::string>& values) {
  std::string out;
  // std::string(1, '\0') is needed because appending the literal "\0" would add nothing. Unlike
  // propsFile, the last field is terminated too and an empty field stays empty. Example:
  // {"2","","x"} gives 2 NUL NUL x NUL.
  for (const std::string& v : values) out += v + std::string(1, '\0');
  return out;
}

void copyTree(const std::string& from, const std::string& to) {
  // cp -r into a path that does not exist yet creates it as the copy. So each version folder is a
  // complete, independent copy, and the same call also duplicates a single file such as bin/java.
  ts::RunResult r = ts::run({"cp", "-r", from, to});
  ASSERT_EQ(r.status, 0) << r.out;
}

class GuTest : public ::testing::Test {
 protected:
  // All three built components must be present before anything is created in the temporary folder;
  // a missing one skips the test instead of failing it.
  void SetUp() override {
    if (!ts::exists(runtimeJava()) || !ts::exists(javaOut("gu/TessaronLaunch")) ||
        !ts::exists(javaOut("app/TessaronLaunch")))
      GTEST_SKIP() << "sample Java components not built (no JDK)";
    // The GU's own version folder lives inside the master folder. It sits beside the application
    // version folders it scans, so its parent is the master folder the log reports.
    master = dir / "Tessaron-MyApp";
    guFolder = master + "/Tessaron-Tessaron-00000000002-complete";
    ts::makeDirs(master);
    copyTree(javaOut("gu"), guFolder);
  }

  // Every call writes the same path and replaces the previous file. That is why the failure test
  // can rewrite the properties between runs and pass each result straight to runGu.
  std::string writeProps(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string path = guFolder + "/TSLaunchProperties-1-3";
    ts::writeFile(path, propsFile(pairs));
    return path;
  }

  // The GU runs from its own jar and xz.jar on the class path of the chosen java, default the
  // sample runtime. Its arguments follow the main class, usually the launch-properties path first.
  ts::RunResult runGu(const std::string& mainClass, const std::vector<std::string>& args,
                      const std::string& java = runtimeJava(), const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {java, "-cp", guFolder + "/tessaron-gu.jar:" + guFolder + "/lib/xz.jar", mainClass};
    argv.insert(argv.end(), args.begin(), args.end());
    ts::RunOptions options;
    options.cwd = dir.path();
    // No display: a failed start is told on standard error, never in a dialog that waits for a click.
    options.env = {"TESSARON_SAMPLE_MARKER=" + marker(), "TESSARON_SAMPLE_HEADLESS=1", "XDG_CACHE_HOME=" + (dir / "cache"),
                   "DISPLAY="};
    // Caller variables come after the fixed ones; the proxy tests pass http_proxy and no_proxy
    // this way. XDG_CACHE_HOME points into the temporary folder, the same place TearDown checks.
    options.env.insert(options.env.end(), env.begin(), env.end());
    return ts::run(argv, options);
  }

  // Checks the class data makers for MyApp under the same cache folder runGu sets in
  // XDG_CACHE_HOME. It uses EXPECT, so a failure is recorded without stopping the teardown.
  void TearDown() override { EXPECT_TRUE(classdata::waitForMakers(dir / "cache", "MyApp")); }

  // runGu hands this path to the sample application through TESSARON_SAMPLE_MARKER. waitForMarker
  // and the unlink before each case use the same path.
  std::string marker() const { return dir / "started.txt"; }

  // The application runs on after the DedarurAvuzuvo exits; its marker appears by rename.
  std::string waitForMarker() {
    // The loop polls at most 300 times at 100 ms, about 30 seconds. If the marker never appears,
    // it returns the empty string, which the proxy test compares against.
    for (int i = 0; i < 300 && !ts::exists(marker()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return ts::exists(marker()) ? ts::readFile(marker()) : std::string();
  }

  // A fresh temporary folder for each test. master and guFolder are only filled in by SetUp, so
  // they are empty strings in any test that SetUp skipped.
  ts::TempDir dir;
  std::string master;
  std::string guFolder;
};

// Versions 9 and 12 are complete copies with launch files, so 12 must win. Every higher number is
// unusable for the reason given beside it, and the log must name only the two unsafe ones as
// skipped.
TEST_F(GuTest, StartsNewestCompleteVersionWithItsLaunchFile) {
  copyTree(javaOut("app"), master + "/Tessaron-MyApp-00000000009-complete");
  copyTree(javaOut("app"), master + "/Tessaron-MyApp-00000000012-complete");
  // Newer by name but not usable: no launch file, or not a version folder of this app.
  ts::makeDirs(master + "/Tessaron-MyApp-00000000013-complete");
  copyTree(javaOut("app"), master + "/Tessaron-MyApp-00000000014-incomplete");
  copyTree(javaOut("app"), master + "/Tessaron-MyAppX-00000000015-complete");
  // Newer, but another local user could have placed or changed them.
  copyTree(javaOut("app"), master + "/Tessaron-MyApp-00000000016-complete");
  // Mode 0777 lets every user write the folder, so the GU must skip it even though its contents
  // are complete.
  chmod((master + "/Tessaron-MyApp-00000000016-complete").c_str(), 0777);
  copyTree(javaOut("app"), dir / "elsewhere");
  // The link points at a full copy elsewhere. It is skipped for being a link, not for what it
  // points at.
  symlink((dir / "elsewhere").c_str(), (master + "/Tessaron-MyApp-00000000017-complete").c_str());
  // Only root can give a folder another owner, so version 18 exists only under root. The output
  // checks do not mention 18, so the test passes either way.
  if (geteuid() == 0) {
    copyTree(javaOut("app"), master + "/Tessaron-MyApp-00000000018-complete");
    chown((master + "/Tessaron-MyApp-00000000018-complete").c_str(), 65534, 65534);
  }
  // Installed the way the launcher leaves it: the runtime beside the components, its java
  // copied under the application's name.
  std::string jre = master + "/Tessaron-jre-00000000001-complete";
  // The folder name ends in "jre" to match tsdyna_jre_name. The GU is run as bin/SampleApp, but
  // Argument 0 is expected to be the runtime's own bin/java.
  copyTree(javaOut("runtime"), jre);
  copyTree(jre + "/bin/java", jre + "/bin/SampleApp");

  // The empty update URL is written as 0x04. tsstat_app_dir appears twice, and the expected master
  // folder shows that the later value, guFolder, is the one used.
  std::string props = writeProps({{"tsstat_app_name", "MyApp"},
                                  {"tsstat_update_url", ""},
                                  {"tsstat_app_dir", "/nowhere/Tessaron-Tessaron-1-complete"},
                                  {"tsdyna_jre_name", "jre"},
                                  {"tsstat_app_dir", guFolder}});
  // "two words" contains a space and "/S" looks like a path. The marker must show each one as its
  // own unchanged argument, after the launch file's own argument.
  ts::RunResult r = runGu("tessaron.gu.GuMain", {props, "one", "two words", "/S"}, jre + "/bin/SampleApp");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("[GU] Master folder: " + master + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[GU] Newest application folder: Tessaron-MyApp-00000000012-complete"), std::string::npos)
      << r.out;
  for (const char* skipped : {"Tessaron-MyApp-00000000016-complete: other users can write it",
                              "Tessaron-MyApp-00000000017-complete: it is a link"})
    EXPECT_NE(r.out.find(std::string("[GU] WARNING - skipping ") + skipped), std::string::npos) << r.out;

  std::string app = master + "/Tessaron-MyApp-00000000012-complete";
  // The launch file's relative class path entries are resolved against the chosen version folder
  // and joined with ':'. Argument 0 is the runtime java and Argument 1 is its heap option.
  EXPECT_NE(r.out.find("[GU] Argument 3: " + app + "/sample-app.jar:" + app + "/lib/sample-support.jar\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("[GU] Argument 0: " + jre + "/bin/java\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[GU] Argument 1: -Xmx256m\n"), std::string::npos) << r.out;

  // The application reports the runtime as java_home, the chosen folder as app_dir, and the launch
  // file's -D property. It also reports sees_starter=no, and its arguments are the launch file's
  // --from-launch-file followed by the three given ones.
  std::string started = waitForMarker();
  EXPECT_EQ(started,
            "Sample application started\n"
            "app_name=MyApp\n"
            "java_home=" + jre + "\n"
            "app_dir=" + app + "\n"
            "greeting=Hello from MyApp, installed and started by Tessaron\n"
            "class_path=" + app + "/sample-app.jar:" + app + "/lib/sample-support.jar\n"
            "sees_starter=no\n"
            "property tessaron.sample.fromLaunchFile=yes\n"
            "arg=--from-launch-file\n"
            "arg=one\n"
            "arg=two words\n"
            "arg=/S\n");
}

// An application gets a JVM of its own unless its launch file asks for the DedarurAvuzuvo's
// and asks for nothing a new JVM would give it; then it runs there, behind a class loader of
// its own.
TEST_F(GuTest, StartsTheApplicationInItsJvmOnlyWhenAskedAndPossible) {
  // A single installed version, whose TessaronLaunch is rewritten for every case.
  const std::string app = master + "/Tessaron-MyApp-00000000004-complete";
  copyTree(javaOut("app"), app);
  const std::string props = writeProps({{"tsstat_app_name", "MyApp"}, {"tsstat_app_dir", guFolder}});
  const char* sample = "tessaron.sample.SampleApp";
  // status is the exit status expected from the GU run; logged is a substring its output must
  // contain.
  struct Case {
    const char* what;
    const char* mainClass;
    std::vector<std::string> launchFlags;
    int status;
    const char* logged;
  } cases[] = {
      {"not asked", sample, {"--jvm-mem", "256"}, 0,
       "[GU] Starting MyApp in a JVM of its own: its launch file does not ask for the same JVM\n"},
      {"asked, no format version given", sample, {"--jvm-mem", "256", "--same-jvm"}, 0,
       "[GU] Handing over to MyApp in this JVM\n"},
      {"its exit status is the run's", "tessaron.sample.SampleCompatibility", {"--same-jvm"}, 72,
       "[GU] Handing over to MyApp in this JVM\n"},
      {"must fork", sample, {"--must-fork"}, 0,
       "[GU] Starting MyApp in a JVM of its own: its launch file asks for a process of its own\n"},
      {"a JVM option", sample, {"--same-jvm", "--jvm-option=-Xss2m"}, 0,
       "[GU] Starting MyApp in a JVM of its own: its JVM option -Xss2m can only be given to a new JVM\n"},
      {"more heap", sample, {"--same-jvm", "--jvm-mem", "512"}, 0,
       "[GU] Starting MyApp in a JVM of its own: it asks for 512 MB of heap and this JVM has 256 MB\n"},
      {"no such main class", "tessaron.sample.Missing", {"--same-jvm"}, 5,
       "[GU] ERROR: cannot find main class tessaron.sample.Missing in "},
  };
  for (const Case& c : cases) {
    // Every case has the same main class path, class path and -D option, with only the case's
    // flags added. tessaron-pack writes the file over the previous case's.
    std::vector<std::string> argv = {ts::binPath("tessaron-pack"), "launch-file", "--out", app + "/TessaronLaunch",
                                     "--class", c.mainClass, "--classpath",
                                     "sample-app.jar", "--classpath", "lib/sample-support.jar",
                                     "--jvm-option=-Dtessaron.sample.fromLaunchFile=yes"};
    argv.insert(argv.end(), c.launchFlags.begin(), c.launchFlags.end());
    ts::RunResult made = ts::run(argv);
    ASSERT_EQ(made.status, 0) << c.what << "\n" << made.out;
    // Removing the marker first means waitForMarker can only see this case's start. unlink on a
    // file that is not there simply fails and is ignored.
    unlink(marker().c_str());

    ts::RunResult r = runGu("tessaron.gu.GuMain", {props, "given"});
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find(c.logged), std::string::npos) << c.what << "\n" << r.out;
    // The cases that fail start nothing, and in the exit 72 case the compatibility class writes no
    // marker, so only status 0 runs are checked further.
    if (c.status != 0) continue;
    std::string started = waitForMarker();
    // The same five lines are required whether the application got its own JVM or shared the GU's.
    // Even when shared, it sees only its own class path and still receives the launch file's -D
    // property.
    for (const std::string& line :
         {"class_path=" + app + "/sample-app.jar:" + app + "/lib/sample-support.jar\n", std::string("sees_starter=no\n"),
          std::string("property tessaron.sample.fromLaunchFile=yes\n"), "app_dir=" + app + "\n",
          std::string("arg=given\n")})
      EXPECT_NE(started.find(line), std::string::npos) << c.what << ": " << line << started;
  }
}

TEST_F(GuTest, FailsClearlyWithoutApplicationOrProperties) {
  // This folder has no launch file, so it does not count as an installed version. That is what
  // makes the valid-properties run below end with status 3.
  ts::makeDirs(master + "/Tessaron-MyApp-00000000013-complete");
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> props;
    int status;
    const char* message;
  } cases[] = {
      {"empty own folder", {{"tsstat_app_name", "MyApp"}, {"tsstat_app_dir", ""}}, 2, "no tsstat_app_dir"},
      {"no application name", {{"tsstat_app_dir", "x"}}, 2, "no tsstat_app_name"},
  };
  for (const Case& c : cases) {
    ts::RunResult r = runGu("tessaron.gu.GuMain", {writeProps(c.props)});
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << "\n" << r.out;
  }

  // The properties are valid but no usable version exists, so the status is 3 rather than 2.
  ts::RunResult r = runGu("tessaron.gu.GuMain", {writeProps({{"tsstat_app_name", "MyApp"},
                                                              {"tsstat_app_dir", guFolder}})});
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_NE(r.out.find("[GU] ERROR: no installed version of MyApp"), std::string::npos) << r.out;

  // The path does not exist. The read failure is reported with status 2, the same status as bad
  // contents.
  r = runGu("tessaron.gu.GuMain", {dir / "missing"});
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("[GU] ERROR: cannot read launch properties"), std::string::npos) << r.out;
  // None of the failing runs may have started the application.
  EXPECT_FALSE(ts::exists(marker()));
}

// The update goes through the proxy that http_proxy names (the local server, which serves
// the path of an absolute request URL), unless no_proxy lists the update host.
TEST_F(GuTest, UpdatesThroughTheProxyFromTheEnvironment) {
  // Publishing into www/myapp makes the local server answer the path /myapp/ of the absolute URL a
  // proxy request carries. A host under .invalid never resolves, so the download can only arrive
  // through the proxy.
  ts::TempDir www;
  std::string keyHex;
  ASSERT_TRUE(ts::succeeded(pack::generateKeyPair(dir / "vendor.key", &keyHex)));
  // Version "3" appears in folder and archive names padded to eleven digits, 00000000003.
  pack::PublishSettings publish{"MyApp", "3", javaOut("app"), dir / "vendor.key", www / "myapp"};
  ASSERT_TRUE(ts::succeeded(pack::publishComponent(publish)));
  ts::LocalServer proxy(www.path());
  ASSERT_TRUE(proxy.running());
  std::string props = writeProps({{"tsstat_app_name", "MyApp"},
                                  {"tsstat_app_dir", guFolder},
                                  {"tsstat_update_url", "http://updates.invalid/myapp/"},
                                  {"tsstat_tssig_public_key", keyHex}});

  // no_proxy names a different host, so the proxy from http_proxy must be used.
  ts::RunResult r = runGu("tessaron.gu.GuMain", {props}, runtimeJava(),
                          {"http_proxy=" + proxy.url(), "no_proxy=elsewhere.invalid"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("[GU] Update: checking http://updates.invalid/myapp/ (proxy 127.0.0.1:" +
                       std::to_string(proxy.port()) + ")"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("[GU] Update: installed version 00000000003 of MyApp"), std::string::npos) << r.out;
  // The server records the full absolute URL, which shows the request came as a proxy request.
  EXPECT_NE(proxy.requests().find("http://updates.invalid/myapp/Tessaron-MyApp-00000000003-archive.p2.l2"),
            std::string::npos)
      << proxy.requests();
  // The newly installed version 3 is the one started.
  EXPECT_NE(waitForMarker().find("app_dir=" + master + "/Tessaron-MyApp-00000000003-complete\n"), std::string::npos);

  // Listed in no_proxy: a direct connection, which cannot reach the made-up host.
  r = runGu("tessaron.gu.GuMain", {props}, runtimeJava(), {"http_proxy=" + proxy.url(), "no_proxy=.invalid"});
  // The update cannot be fetched, yet the run still ends with status 0, after version 3 was
  // installed by the first run.
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("[GU] Update: checking http://updates.invalid/myapp/ (direct connection)"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("[GU] Update check: cannot fetch http://updates.invalid/myapp/Tessaron-MyApp-update.p2"),
            std::string::npos)
      << r.out;
}

// Through tinyproxy asking for Basic credentials, on a first start (which waits for the
// install): the user and password of http_proxy, percent-decoded, pass it; wrong or missing
// ones fail with a message that says what to change; a host in no_proxy is reached directly.
TEST_F(GuTest, UpdatesThroughAProxyThatAsksForAPassword) {
  // The proxy requires user tess with password s3cret. The test is skipped when tinyproxy cannot
  // be started.
  ts::TinyProxy proxy("tess", "s3cret");
  if (!proxy.running()) GTEST_SKIP() << "tinyproxy is not installed or did not start";
  ts::TempDir www;
  std::string keyHex;
  ASSERT_TRUE(ts::succeeded(pack::generateKeyPair(dir / "vendor.key", &keyHex)));
  // Published at the server's root, so server.url() itself serves as the update URL.
  pack::PublishSettings publish{"MyApp", "3", javaOut("app"), dir / "vendor.key", www.path()};
  ASSERT_TRUE(ts::succeeded(pack::publishComponent(publish)));
  ts::LocalServer server(www.path());
  ASSERT_TRUE(server.running());
  std::string props = writeProps({{"tsstat_app_name", "MyApp"},
                                  {"tsstat_app_dir", guFolder},
                                  {"tsstat_update_url", server.url()},
                                  {"tsstat_tssig_public_key", keyHex}});
  struct Case {
    const char* what;
    std::string credentials;
    const char* noProxy;
    // viaProxy says whether the server must see a Via header, which marks a request the proxy
    // forwarded.
    const char* logLine;  // nullptr: installed
    bool viaProxy;
  } cases[] = {
      {"right credentials", "tess:s3cret", "", nullptr, true},
      {"percent-encoded credentials", "te%73s:s%33cret", "", nullptr, true},
      // tinyproxy answers wrong credentials with 401, right ones missing with 407.
      {"wrong password", "tess:wrong", "", "credentials were refused: check the user and password given in the "
                                           "proxy setting", false},
      {"no credentials", "", "", "HTTP 407: the proxy asks for a user and password; give them in the proxy setting",
       false},
      {"host in no_proxy", "tess:wrong", "example.invalid, 127.0.0.1", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case must be a first start. The installed version 3, the downloads folder and the
    // marker all go, so an install has to happen again.
    ASSERT_EQ(ts::run({"rm", "-rf", master + "/Tessaron-MyApp-00000000003-complete", master + "/TessaronDownloads",
                       marker()})
                  .status,
              0);
    // The header log keeps growing, so only the part added during this run is compared.
    size_t before = server.requestHeaders().size();
    ts::RunResult r = runGu("tessaron.gu.GuMain", {props}, runtimeJava(),
                            {"http_proxy=" + proxy.url(c.credentials), std::string("no_proxy=") + c.noProxy});
    std::string seen = server.requestHeaders().substr(before);
    if (!c.logLine) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_TRUE(ts::exists(master + "/Tessaron-MyApp-00000000003-complete")) << r.out;
      EXPECT_EQ(seen.find(" | Via: ") != std::string::npos, c.viaProxy) << seen;
      EXPECT_NE(waitForMarker(), "");
    } else {
      // A refused proxy ends the run with status 3, and no request of any kind may have reached
      // the server.
      EXPECT_EQ(r.status, 3) << r.out;
      EXPECT_NE(r.out.find(c.logLine), std::string::npos) << r.out;
      EXPECT_EQ(seen, "");
    }
  }
}

// An all-users install started by an ordinary user: the master folder is root's, so that
// user's start does not update, says so, and starts what is installed.
TEST_F(GuTest, AUserWhoCannotWriteTheInstallDoesNotUpdateIt) {
  // Running as uid and gid 65534 through setpriv needs root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the GU as another user";
  ts::TempDir www;
  // The server offers version 9, newer than the installed 1. The empty request log at the end
  // shows the GU did not even ask.
  ts::writeFile(www / "Tessaron-MyApp-version.txt", "00000000009\n");
  ts::LocalServer server(www.path());
  ASSERT_TRUE(server.running());
  copyTree(javaOut("app"), master + "/Tessaron-MyApp-00000000001-complete");
  // Mode 0755 on the temporary folder lets the other user walk into the root-owned master folder
  // without being able to write it.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  std::string props = writeProps({{"tsstat_app_name", "MyApp"},
                                  {"tsstat_app_dir", guFolder},
                                  {"tsstat_update_url", server.url()},
                                  {"tsstat_tssig_public_key", "3082"}});
  ts::RunOptions options;
  // No marker variable is given, so the start is confirmed from the captured output.
  options.cwd = "/";
  options.env = {"TESSARON_SAMPLE_HEADLESS=1"};
  ts::RunResult r = ts::run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", runtimeJava(),
                             "-cp", guFolder + "/tessaron-gu.jar:" + guFolder + "/lib/xz.jar", "tessaron.gu.GuMain",
                             props},
                            options);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("[GU] Update: this user cannot write " + master + "; not updating"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Sample application started"), std::string::npos) << r.out;
  EXPECT_EQ(server.requests(), "");
  // Not updating also means no downloads folder is created in the install.
  EXPECT_FALSE(ts::exists(master + "/TessaronDownloads"));
}

// The same user's next starts: a new version judged once is not judged again, though the
// user cannot write the install; the proven marker goes into their own folder (where their
// launch-properties file is), and the log says so only when it was written.
TEST_F(GuTest, AUserWhoCannotWriteTheInstallKeepsTheirVerdictInTheirOwnFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the GU as another user";
  // Version 2 is newer than the installed 1, so the first start must judge it.
  copyTree(javaOut("app"), master + "/Tessaron-MyApp-00000000001-complete");
  copyTree(javaOut("app"), master + "/Tessaron-MyApp-00000000002-complete");
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  std::string own = dir / "own";
  ts::makeDirs(own);
  ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
  // Mode 0700 on a folder owned by uid 65534 means only that user can write there. The properties
  // file inside it decides where the marker goes.
  ASSERT_EQ(chmod(own.c_str(), 0700), 0);
  std::string props = own + "/TSLaunchProperties-1-3";
  ts::writeFile(props, propsFile({{"tsstat_app_name", "MyApp"}, {"tsstat_app_dir", guFolder}}));
  ASSERT_EQ(chown(props.c_str(), 65534, 65534), 0);
  auto start = [&] {
    ts::RunOptions options;
    options.cwd = "/";
    options.env = {"TESSARON_SAMPLE_HEADLESS=1"};
    return ts::run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", runtimeJava(),
                    "-Dtessaron.gu.watchMs=300", "-cp",
                    guFolder + "/tessaron-gu.jar:" + guFolder + "/lib/xz.jar", "tessaron.gu.GuMain", props},
                   options);
  };
  ts::RunResult first = start();
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_NE(first.out.find("version 2 is judged for rollback"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("marked as proven"), std::string::npos) << first.out;
  // The marker is named after the version folder with .TessaronProvenVersion added. It goes into
  // the user's own folder, not into the install they cannot write.
  EXPECT_TRUE(ts::exists(own + "/Tessaron-MyApp-00000000002-complete.TessaronProvenVersion"));
  EXPECT_FALSE(ts::exists(master + "/Tessaron-MyApp-00000000002-complete/TessaronProvenVersion"));
  ts::RunResult second = start();
  EXPECT_EQ(second.status, 0) << second.out;
  EXPECT_EQ(second.out.find("judged for rollback"), std::string::npos) << second.out;
  // The marker from the first start is found, so version 2 starts without being judged again.
  EXPECT_NE(second.out.find("Starting version 2"), std::string::npos) << second.out;

  // A marker that cannot be written is not reported as written.
  ts::run({"rm", "-rf", own + "/Tessaron-MyApp-00000000002-complete.TessaronProvenVersion"});
  // Mode 0500 takes away the owner's write permission, so this run cannot create the marker.
  ASSERT_EQ(chmod(own.c_str(), 0500), 0);
  ts::RunResult unwritable = start();
  EXPECT_EQ(unwritable.out.find("marked as proven"), std::string::npos) << unwritable.out;
  // The run must say the marker could not be written instead of claiming it was.
  EXPECT_NE(unwritable.out.find("the proven marker could not be written"), std::string::npos) << unwritable.out;
}

// Both compatibility classes, the GU's and the sample application's, must end with status 72 when
// given a properties file, whatever else is passed.
TEST_F(GuTest, CompatibilityClassesAcceptTheRuntimeWithSeventyTwo) {
  std::string props = writeProps({{"tsstat_app_name", "MyApp"}});
  EXPECT_EQ(runGu("tessaron.gu.GuCompatibility", {props, "arg"}).status, 72);
  ts::RunResult r = ts::run({runtimeJava(), "-cp", javaOut("app/sample-app.jar"),
                             "tessaron.sample.SampleCompatibility", props});
  EXPECT_EQ(r.status, 72) << r.out;
}

// The generated launch files, field by field; a format-2 file stops after the extra
// arguments, so the launcher reads no compatibility class from it.
TEST(LaunchFileCommand, WritesFieldsOfTheRequestedFormat) {
  ts::TempDir dir;
  std::string pack = ts::binPath("tessaron-pack");
  // The format 2 output must hold exactly these thirteen fields. The class path count 2 comes
  // before its two entries and the extra-argument count 1 comes before -x; a.Compat does not
  // appear at all.
  ts::RunResult r = ts::run({pack, "launch-file", "--out", dir / "v2", "--format-version", "2", "--class", "a.Main",
                             "--app-name", "App", "--jvm-mem", "512", "--classpath", "a.jar", "--classpath",
                             "lib/b.jar", "--extra-arg=-x", "--compat-class", "a.Compat"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ts::readFile(dir / "v2"), fields({"2", "a.Main", "a.Main", "App", "", "0", "512", "0", "2", "a.jar",
                                              "lib/b.jar", "1", "-x"}));

  if (!ts::exists(javaOut("gu/TessaronLaunch"))) GTEST_SKIP() << "sample Java components not built (no JDK)";
  // The GU's own launch file is format 6. After its class path it carries
  // tessaron.gu.GuCompatibility, one -D option and a final field.
  std::string gu = ts::readFile(javaOut("gu/TessaronLaunch"));
  EXPECT_EQ(gu, fields({"6", "tessaron.gu.GuMain", "tessaron.gu.GuMain", "SampleApp", "", "0", "256", "0", "2",
                        "tessaron-gu.jar", "lib/xz.jar", "0", "tessaron.gu.GuCompatibility", "", "", "1",
                        "-Dtessaron.gu.unusedOption=1", "0"}));

  // Format 7 only when the file asks for the same JVM, or when asked for.
  r = ts::run({pack, "launch-file", "--out", dir / "v7", "--class", "a.Main", "--same-jvm"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ts::readFile(dir / "v7"),
            fields({"7", "a.Main", "a.Main", "", "", "0", "0", "0", "0", "0", "", "", "", "0", "0", "1"}));
  r = ts::run({pack, "launch-file", "--out", dir / "v7-no", "--class", "a.Main", "--format-version", "7"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ts::readFile(dir / "v7-no"),
            fields({"7", "a.Main", "a.Main", "", "", "0", "0", "0", "0", "0", "", "", "", "0", "0", "0"}));

  struct Refused {
    std::vector<std::string> flags;
    const char* message;
  } refused[] = {
      {{"--class", std::string("a\nb") + std::string(2000, 'x')}, "Class: 2003 bytes, at most 1022 fit"},
      {{"--class", "a.Main", "--same-jvm", "--format-version", "6"},
       "Same JVM: needs format version 7, the file is format 6"},
      {{"--class", "a.Main", "--same-jvm", "--must-fork"}, "Same JVM and Must Fork: an application cannot ask for both"},
      {{"--class", "a.Main", "--format-version", "8"}, "format version 8: must be 2 to 7"},
  };
  // Every refusal must exit with status 1, print its message and leave no output file behind.
  for (const Refused& c : refused) {
    std::vector<std::string> argv = {pack, "launch-file", "--out", dir / "bad"};
    argv.insert(argv.end(), c.flags.begin(), c.flags.end());
    r = ts::run(argv);
    EXPECT_EQ(r.status, 1) << c.message << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_FALSE(ts::exists(dir / "bad")) << c.message;
  }
}

}  // namespace

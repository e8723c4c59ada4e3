// The sample GU as an updater, end to end: launcher-only installers built by our
// own builder, the application published with our own publish step to a local
// HTTP server, and the real jlink runtime (found on the PATH by the launcher).
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <sys/stat.h>
#include <thread>

#include "archive/lzma.h"
#include "../net/local_server.h"
#include "../net/squid_proxy.h"
#include "archive_writer.h"
#include "e2e_support.h"
#include "keys.h"
#include "publish.h"
#include "results.h"

namespace {

using e2e::javaOut;
using e2e::signingKey;

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// A copy of a sample component whose launch file is rewritten with the given arguments
// of `tessaron-pack launch-file`.
std::string componentCopy(const std::string& from, const std::string& to, const std::vector<std::string>& launch) {
  EXPECT_EQ(ts::run({"cp", "-r", from, to}).status, 0);
  std::vector<std::string> argv = {ts::binPath("tessaron-pack"), "launch-file", "--out",
                                   to + "/TessaronLaunch", "--app-name", "SampleApp"};
  argv.insert(argv.end(), launch.begin(), launch.end());
  ts::RunResult r = ts::run(argv);
  EXPECT_EQ(r.status, 0) << r.out;
  return to;
}

class Updates : public testing::Test {
 protected:
  void SetUp() override {
    if (!ts::sandboxAvailable()) GTEST_SKIP() << "no private mount namespace here";
    if (!e2e::sampleComponentsBuilt() || !ts::exists(javaOut("runtime/bin/java")) ||
        !ts::exists(javaOut("gu/lib/xz.jar")))
      GTEST_SKIP() << "the sample Java components or the jlink runtime were not built";
    ts::makeDirs(www);
    e2e::writeSplash(dir / "splash.png");
  }

  // The sample GU with the given bounds in its launch file.
  // With 128 MB the sample application (256 MB) gets a JVM of its own; with 256 MB a copy of
  // it that asks for the same JVM runs in the GU's.
  std::string gu(const std::string& name, long startBoundMs, long watchMs = 5000, int heapMb = 128) {
    return componentCopy(javaOut("gu"), dir / name,
                         {"--class", "tessaron.gu.GuMain", "--jvm-mem", std::to_string(heapMb), "--classpath",
                          "tessaron-gu.jar",
                          "--classpath", "lib/xz.jar", "--compat-class", "tessaron.gu.GuCompatibility",
                          "--jvm-option=-Dtessaron.gu.startBoundMs=" + std::to_string(startBoundMs),
                          "--jvm-option=-Dtessaron.gu.watchMs=" + std::to_string(watchMs)});
  }

  // The launcher-only installer: the GU and the update URL, no application, no runtime.
  std::string installer(const std::string& updateUrl, const std::string& guFolder, const std::string& name,
                        const std::string& guVersion = "1") {
    pack::WrapperSettings s = e2e::sampleSettings(dir / "splash.png");
    s.appFolder.clear();
    s.guFolder = guFolder;
    s.guVersion = guVersion;
    s.updateUrl = updateUrl;
    return e2e::buildInstaller(s, dir / name);
  }

  void publish(const std::string& version, const std::string& from, int key = 0) {
    pack::PublishSettings p{"App", version, from, signingKey(key), www};
    ASSERT_TRUE(ts::succeeded(pack::publishComponent(p)));
  }

  // Publishes version, then changes one byte of the last file's content inside the
  // compressed archive: the archive stays well-formed, its signature no longer holds.
  void publishTampered(const std::string& version, int key) {
    publish(version, javaOut("app"), key);
    std::string archive = www + "/Tessaron-App-0000000000" + version + "-archive.p2.l2";
    std::string plain = dir / "tampered.p2";
    ASSERT_TRUE(ts::succeeded(archive::decompressLzma(archive, plain)));
    std::string bytes = ts::readFile(plain);
    size_t block = bytes.find(std::string("0\0tsArcSpBlock_DigitalSignature1", 32));
    ASSERT_NE(block, std::string::npos);
    bytes[block - 3] ^= 0x20;
    ts::writeFile(plain, bytes);
    ASSERT_TRUE(ts::succeeded(archive::compressLzma(plain, archive)));
    // Metadata that states the tampered archive, signed with the key: only the archive's
    // own signature is left to refuse it.
    pack::UpdateMetadata m{"App", "0000000000" + version, ts::readFile(archive).size(), "", time(nullptr) + 3600};
    ASSERT_TRUE(ts::succeeded(pack::sha256OfFile(archive, &m.sha256Hex)));
    ASSERT_TRUE(
        ts::succeeded(pack::writeUpdateMetadata(m, signingKey(key), www + "/" + pack::updateMetadataName("App"))));
  }

  struct Start {
    ts::RunResult run;
    std::string started;  // the application's marker: which version folder it ran from
  };

  // One start in the box's own home. The java on the PATH is the jlink runtime's, which
  // the launcher takes as the system runtime and copies.
  Start start(const std::string& box, const std::string& installerPath, const std::vector<std::string>& env = {}) {
    ts::makeDirs(box + "/home");
    ts::makeDirs(box + "/opt");
    ts::makeDirs(box + "/cwd");
    ts::makeDirs(box + "/path");
    if (!ts::exists(box + "/path/java")) {
      EXPECT_EQ(symlink(javaOut("runtime/bin/java").c_str(), (box + "/path/java").c_str()), 0);
    }
    std::string marker = box + "/cwd/marker-" + std::to_string(++starts);
    ts::RunOptions options;
    options.sandboxHome = box + "/home";
    options.sandboxOpt = box + "/opt";
    options.cwd = box + "/cwd";
    options.env = {"DISPLAY=", "PATH=" + box + "/path:/usr/sbin:/usr/bin:/sbin:/bin", "http_proxy=",
                   "HTTP_PROXY=", "all_proxy=", "TESSARON_SAMPLE_HEADLESS=1", "TESSARON_SAMPLE_MARKER=" + marker};
    options.env.insert(options.env.end(), env.begin(), env.end());
    Start s{ts::run({installerPath}, options), ""};
    if (ts::exists(marker)) s.started = ts::readFile(marker);
    return s;
  }

  static std::string appFolder(const std::string& version) {
    return "/.Tessaron/Tessaron-App/Tessaron-App-0000000000" + version + "-complete\n";
  }
  static std::string master(const std::string& box) { return box + "/home/.Tessaron/Tessaron-App"; }

  ts::TempDir dir;
  std::string www = dir / "www";
  int starts = 0;
};

TEST_F(Updates, InstallUpdateRefuseTamperedAndRollBack) {
  ts::LocalServer server(www);
  ASSERT_TRUE(server.running());
  std::string setup = installer(server.url(), gu("gu", 60000), "installer");
  std::string box = dir / "box";

  publish("1", javaOut("app"));
  Start s = start(box, setup);
  ASSERT_EQ(s.run.status, 0) << s.run.out;
  EXPECT_TRUE(has(s.started, appFolder("1"))) << s.run.out;
  for (const char* line : {"[GU] Update check: NEWER version 00000000001 of App found (installed: none)\n",
                           "[GU] Update: verified version 00000000001 of App (signed by key ...",
                           "[GU] Update: installed version 00000000001 of App in "})
    EXPECT_TRUE(has(s.run.out, line)) << line << "\n" << s.run.out;

  // Version 2 is signed with a new key that the server's key list, signed with the
  // installer's key, names.
  std::string secondKeyHex;
  ASSERT_TRUE(ts::succeeded(pack::publicKeyHexOf(signingKey(1), &secondKeyHex)));
  ASSERT_TRUE(ts::succeeded(pack::publishKeyList({secondKeyHex}, signingKey(0), www)));
  publish("2", javaOut("app"), 1);
  s = start(box, setup);
  ASSERT_EQ(s.run.status, 0) << s.run.out;
  EXPECT_TRUE(has(s.started, appFolder("2"))) << s.run.out;
  EXPECT_TRUE(has(s.run.out, "[GU] Compatibility class tessaron.sample.SampleCompatibility declares the runtime fit"))
      << s.run.out;
  EXPECT_TRUE(has(s.run.out, "[GU] Key list: trusting key ..." + secondKeyHex.substr(secondKeyHex.size() - 12)))
      << s.run.out;

  publishTampered("3", 1);
  s = start(box, setup);
  ASSERT_EQ(s.run.status, 0) << s.run.out;
  EXPECT_TRUE(has(s.run.out, "[GU] Update: REFUSED version 00000000003 of App: the signature does not verify"))
      << s.run.out;
  EXPECT_TRUE(has(s.started, appFolder("2"))) << s.run.out;
  EXPECT_FALSE(ts::exists(master(box) + "/Tessaron-App-00000000003-complete"));

  // Version 4's main class is missing: its Java exits with status 1 at once.
  publish("4", componentCopy(javaOut("app"), dir / "broken-app",
                             {"--class", "tessaron.sample.Missing", "--classpath", "sample-app.jar"}),
          1);
  s = start(box, setup);
  ASSERT_EQ(s.run.status, 0) << s.run.out;
  EXPECT_TRUE(has(s.run.out, "[GU] Update: installed version 00000000004 of App")) << s.run.out;
  EXPECT_TRUE(has(s.run.out, "[GU] ROLLBACK: version 4 exited with status 1")) << s.run.out;
  EXPECT_TRUE(has(s.started, appFolder("2"))) << s.run.out;

  s = start(box, setup);
  ASSERT_EQ(s.run.status, 0) << s.run.out;
  EXPECT_TRUE(has(s.run.out, "[GU] Skipping Tessaron-App-00000000004-complete (version 4): it failed to start"))
      << s.run.out;
  EXPECT_TRUE(has(s.run.out, "[GU] Update check: the server offers version 00000000004 of App; installed is 4"))
      << s.run.out;
  EXPECT_FALSE(has(s.run.out, "[GU] Starting version 4")) << s.run.out;
  EXPECT_TRUE(has(s.started, appFolder("2"))) << s.run.out;
  // Fetched once, as the patch from the version installed before it (published beside it).
  EXPECT_EQ(ts::countOccurrences(server.requests(), "/Tessaron-App-00000000004-archive.p2.l2") +
                ts::countOccurrences(server.requests(), "-to-00000000004-patch.p2.l2"),
            1u)
      << server.requests();

  // A good version 5 ends the skipping of 4: 4 goes, and of the good ones only the
  // newest two stay.
  publish("5", javaOut("app"), 1);
  s = start(box, setup);
  ASSERT_EQ(s.run.status, 0) << s.run.out;
  EXPECT_TRUE(has(s.started, appFolder("5"))) << s.run.out;
  EXPECT_TRUE(has(s.run.out, "[GU] Version 5 started well (")) << s.run.out;
  std::vector<std::string> versions;
  for (const std::string& name : ts::listDir(master(box)))
    if (name.rfind("Tessaron-App-", 0) == 0) versions.push_back(name);
  EXPECT_EQ(versions, (std::vector<std::string>{"Tessaron-App-00000000002-complete",
                                                "Tessaron-App-00000000005-complete"}))
      << s.run.out;

  // Nothing half-made is left in the master folder.
  for (const std::string& name : ts::listDir(master(box))) EXPECT_NE(name.rfind("TessaronUpdate-", 0), 0u) << name;
  struct stat st;
  ASSERT_EQ(lstat((master(box) + "/TessaronDownloads").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The runtime is a component like the others. A newer one the vendor publishes is
// installed beside the old one in the background, with its class-data archive and the copy
// of java named after the application, and started from the next start on; a runtime the
// application fails on is rolled back (never started again, nor fetched again); old runtimes
// go once two newer good ones are installed. The runtime archive is the real one, served
// under each version.
TEST_F(Updates, RuntimeUpdateUsedFromTheNextStartAndRolledBackWhenTheAppFailsOnIt) {
  std::string shared = e2e::sharedPack("runtime", dir.path());
  ASSERT_TRUE(ts::exists(shared + "/runtime.p2.l2")) << shared;
  const std::string key = shared + "/signing.key";
  ts::LocalServer server(www);
  ASSERT_TRUE(server.running());
  ASSERT_TRUE(ts::succeeded(pack::publishComponent({"App", "1", javaOut("app"), key, www})));
  auto publishRuntime = [&](const std::string& version) {
    std::string archive = www + "/Tessaron-TestJRE-" + version + "-archive.p2.l2";
    ts::writeFile(archive, ts::readFile(shared + "/runtime.p2.l2"));
    pack::UpdateMetadata m{"TestJRE", version, ts::readFile(archive).size(), "", time(nullptr) + 3600};
    ASSERT_TRUE(ts::succeeded(pack::sha256OfFile(archive, &m.sha256Hex)));
    ASSERT_TRUE(ts::succeeded(pack::writeUpdateMetadata(m, key, www + "/" + pack::updateMetadataName("TestJRE"))));
  };
  pack::WrapperSettings settings = e2e::sampleSettings(dir / "splash.png");
  settings.appFolder.clear();
  settings.guFolder = gu("gu", 0);
  settings.guVersion = "1";
  settings.updateUrl = server.url();
  settings.privateKey = key;
  std::string setup = e2e::buildInstaller(settings, dir / "installer");
  std::string box = dir / "box";
  auto runtime = [&](const char* version) { return master(box) + "/Tessaron-TestJRE-" + version + "-complete"; };
  // The marker's line for a start on that runtime (inside the box, home is another path).
  auto ranOn = [](const char* version) {
    return std::string("/.Tessaron/Tessaron-App/Tessaron-TestJRE-") + version + "-complete\n";
  };

  // The first start copies the system runtime (version 0), installs the application and,
  // after it, runtime 5.
  publishRuntime("00000000005");
  Start s = start(box, setup);
  ASSERT_EQ(s.run.status, 0) << s.run.out;
  EXPECT_TRUE(has(s.started, ranOn("00000000000"))) << s.started;
  for (const char* line : {"[GU] Update: the DedarurAvuzuvo passed its trial start on runtime version 00000000005",
                           "[GU] Update: made the class-data archive of runtime version 00000000005 of TestJRE",
                           "[GU] Update: installed version 00000000005 of TestJRE in "})
    EXPECT_TRUE(has(s.run.out, line)) << line << "\n" << s.run.out;
  EXPECT_TRUE(ts::exists(runtime("00000000005") + "/bin/App")) << s.run.out;
  // A runtime left without its class-data archive gets it from the launcher.
  ASSERT_TRUE(ts::exists(runtime("00000000005") + "/lib/server/classes.jsa"));
  ts::removeTree(runtime("00000000005") + "/lib/server/classes.jsa");

  s = start(box, setup);
  ASSERT_EQ(s.run.status, 0) << s.run.out;
  EXPECT_TRUE(has(s.started, ranOn("00000000005"))) << s.started << s.run.out;
  for (const char* line : {"[Extractor] Using private JRE Tessaron-TestJRE-00000000005-complete\n",
                           "Tessaron-TestJRE-00000000005-complete has no class-data archive",
                           "[GU] Runtime: version 5 (Tessaron-TestJRE-00000000005-complete) is new here",
                           "[GU] Runtime: version 5 started the application well; marked as proven"})
    EXPECT_TRUE(has(s.run.out, line)) << line << "\n" << s.run.out;
  EXPECT_TRUE(ts::exists(runtime("00000000005") + "/lib/server/classes.jsa"));

  // Runtime 6 arrives in the background; with it and 5 (in use) kept, the copied runtime goes.
  publishRuntime("00000000006");
  s = start(box, setup);
  ASSERT_EQ(s.run.status, 0) << s.run.out;
  EXPECT_TRUE(has(s.started, ranOn("00000000005"))) << s.started;
  EXPECT_TRUE(has(s.run.out, "[GU] Removing old runtime version 0 (keeping the last 2 good versions)")) << s.run.out;
  EXPECT_FALSE(ts::exists(runtime("00000000000")));
  ASSERT_TRUE(ts::exists(runtime("00000000006") + "/bin/App")) << s.run.out;

  // The application fails on runtime 6 (its java ends with status 3; the launcher still
  // starts the DedarurAvuzuvo on it, through the copy named after the application).
  std::string java = runtime("00000000006") + "/bin/java";
  ts::removeTree(java);
  ts::writeFile(java, "#!/bin/sh\nexit 3\n");
  chmod(java.c_str(), 0755);
  s = start(box, setup);
  ASSERT_EQ(s.run.status, 0) << s.run.out;
  EXPECT_TRUE(has(s.run.out, "[Extractor] Using private JRE Tessaron-TestJRE-00000000006-complete\n")) << s.run.out;
  EXPECT_TRUE(has(s.run.out, "[GU] ROLLBACK: runtime version 6: the application exited with status 3 within 5000 ms"))
      << s.run.out;
  EXPECT_TRUE(has(s.started, ranOn("00000000005"))) << s.started << s.run.out;
  EXPECT_TRUE(ts::exists(runtime("00000000006") + "/TessaronBadVersion"));

  s = start(box, setup);
  ASSERT_EQ(s.run.status, 0) << s.run.out;
  EXPECT_TRUE(has(s.run.out, "[PickFolder] Skipping Tessaron-TestJRE-00000000006-complete: the application failed on "
                             "it (marked bad)\n"))
      << s.run.out;
  EXPECT_TRUE(has(s.run.out, "[Extractor] Using private JRE Tessaron-TestJRE-00000000005-complete\n")) << s.run.out;
  EXPECT_FALSE(has(s.run.out, "[GU] Runtime: version")) << s.run.out;
  EXPECT_TRUE(has(s.started, ranOn("00000000005"))) << s.started;
  EXPECT_TRUE(has(s.run.out, "[GU] Update check: the server offers version 00000000006 of TestJRE; installed is 6: "
                             "nothing newer"))
      << s.run.out;
  EXPECT_EQ(ts::countOccurrences(server.requests(), "/Tessaron-TestJRE-00000000006-archive.p2.l2"), 1u);

  // A newer good runtime 7 ends the keeping of the bad 6.
  publishRuntime("00000000007");
  s = start(box, setup);
  ASSERT_EQ(s.run.status, 0) << s.run.out;
  EXPECT_TRUE(has(s.run.out, "[GU] Removing bad runtime version 6: newer runtime version 7 is installed")) << s.run.out;
  EXPECT_FALSE(ts::exists(runtime("00000000006")));

  // A failure that follows the application to the previous runtime (its jar is gone) is not
  // the new runtime's: runtime 7 keeps no bad mark and is judged again on a later start.
  ts::removeTree(master(box) + "/Tessaron-App-00000000001-complete/sample-app.jar");
  s = start(box, setup);
  EXPECT_TRUE(has(s.run.out, "[GU] ROLLBACK: runtime version 7: ")) << s.run.out;
  EXPECT_TRUE(has(s.run.out, "): runtime version 7 is not the cause; its bad mark is removed")) << s.run.out;
  EXPECT_FALSE(ts::exists(runtime("00000000007") + "/TessaronBadVersion"));
}

// A new version whose compatibility class does not declare the runtime fit never
// starts: the previous version does, and the refused one is not fetched again.
TEST_F(Updates, VersionWhoseCompatibilityClassRefusesIsRolledBack) {
  ts::LocalServer server(www);
  ASSERT_TRUE(server.running());
  std::string setup = installer(server.url(), gu("gu", 60000), "installer");
  std::string box = dir / "box";
  publish("1", javaOut("app"));
  Start s = start(box, setup);
  ASSERT_EQ(s.run.status, 0) << s.run.out;
  ASSERT_TRUE(has(s.started, appFolder("1"))) << s.run.out;

  // A missing class: its Java exits with status 1, not the 72 of a compatible runtime.
  publish("2", componentCopy(javaOut("app"), dir / "incompatible-app",
                             {"--class", "tessaron.sample.SampleApp", "--classpath", "sample-app.jar",
                              "--classpath", "lib/sample-support.jar", "--compat-class", "tessaron.sample.Missing"}));
  s = start(box, setup);
  ASSERT_EQ(s.run.status, 0) << s.run.out;
  EXPECT_TRUE(has(s.run.out, "[GU] Update: installed version 00000000002 of App")) << s.run.out;
  EXPECT_TRUE(has(s.run.out, "[GU] ROLLBACK: version 2: its compatibility class tessaron.sample.Missing exited "
                             "with status 1 (72 means compatible)"))
      << s.run.out;
  EXPECT_FALSE(has(s.run.out, "[GU] Starting version 2")) << s.run.out;
  EXPECT_TRUE(has(s.started, appFolder("1"))) << s.run.out;
  EXPECT_TRUE(ts::exists(master(box) + "/Tessaron-App-00000000002-complete/TessaronBadVersion"));

  s = start(box, setup);
  ASSERT_EQ(s.run.status, 0) << s.run.out;
  EXPECT_TRUE(has(s.run.out, "[GU] Skipping Tessaron-App-00000000002-complete (version 2)")) << s.run.out;
  EXPECT_FALSE(has(s.run.out, "tessaron.sample.Missing")) << s.run.out;
  EXPECT_TRUE(has(s.started, appFolder("1"))) << s.run.out;
  // Fetched once, as the patch from the version installed before it (published beside it).
  EXPECT_EQ(ts::countOccurrences(server.requests(), "/Tessaron-App-00000000002-archive.p2.l2") +
                ts::countOccurrences(server.requests(), "-to-00000000002-patch.p2.l2"),
            1u)
      << server.requests();
}

TEST_F(Updates, InterruptedDownloadResumesWithARangeRequest) {
  ts::LocalServer server(www);
  ASSERT_TRUE(server.running());
  publish("1", javaOut("app"));
  long size = static_cast<long>(ts::readFile(www + "/Tessaron-App-00000000001-archive.p2.l2").size());
  long cut = size / 2;
  std::string setup = installer(server.url("cut/" + std::to_string(cut) + "/-App-/"), gu("gu", 60000), "installer");
  Start s = start(dir / "box", setup);
  ASSERT_EQ(s.run.status, 0) << s.run.out;
  EXPECT_TRUE(has(s.started, appFolder("1"))) << s.run.out;
  EXPECT_TRUE(has(s.run.out, "[GU] Update: download of ")) << s.run.out;
  std::string requests = server.requests();
  size_t at = requests.find("/Tessaron-App-00000000001-archive.p2.l2 Range: bytes=");
  ASSERT_NE(at, std::string::npos) << requests;
  long resumedAt = std::stol(requests.substr(requests.find("bytes=", at) + 6));
  EXPECT_GT(resumedAt, 0);
  EXPECT_LE(resumedAt, cut);
  EXPECT_TRUE(has(s.run.out, "[GU] Update: resuming ")) << s.run.out;
  EXPECT_TRUE(has(s.run.out, "[GU] Update: downloaded ")) << s.run.out;
  std::printf("[ figures  ] archive %ld bytes, cut after %ld, resumed with Range: bytes=%ld-\n", size, cut, resumedAt);
}

// An online install's first start waits for the application with its progress in view:
// without a display, a line a second on standard error with the bytes so far. The splash
// image the progress window shows under a display is where the launcher left it, in the
// GU's own version folder.
TEST_F(Updates, AnOnlineFirstStartShowsItsProgress) {
  ts::LocalServer server(www);
  ASSERT_TRUE(server.running());
  publish("1", javaOut("app"));
  long size = static_cast<long>(ts::readFile(www + "/Tessaron-App-00000000001-archive.p2.l2").size());
  // About four seconds for the archive; the GU is told to wait for so slow a server.
  std::string slowGu = componentCopy(javaOut("gu"), dir / "slow-gu",
                                     {"--class", "tessaron.gu.GuMain", "--jvm-mem", "128", "--classpath",
                                      "tessaron-gu.jar", "--classpath", "lib/xz.jar", "--compat-class",
                                      "tessaron.gu.GuCompatibility", "--jvm-option=-Dtessaron.gu.minBytesPerSecond=10"});
  std::string setup =
      installer(server.url("slow/" + std::to_string(std::max(size / 4, 10L)) + "/-archive/"), slowGu, "installer");
  std::string box = dir / "box";
  Start s = start(box, setup);
  ASSERT_EQ(s.run.status, 0) << s.run.out;
  EXPECT_TRUE(has(s.started, appFolder("1"))) << s.run.out;
  std::regex progress("App: [0-9.]+ (bytes|kB|MB) of [0-9.]+ (kB|MB).*");
  int lines = 0;
  for (const std::string& line : ts::splitLines(s.run.out)) lines += std::regex_match(line, progress);
  EXPECT_GE(lines, 2) << s.run.out;
  EXPECT_TRUE(ts::exists(master(box) + "/Tessaron-Tessaron-00000000001-complete/nativesplash.png"));
}

// A start with an installed version does not wait for the update at all: the check
// begins after the application has started, at the lowest priority, whether the server
// does not answer or is not there.
TEST_F(Updates, ServerDownOrSlowDoesNotHoldUpTheStart) {
  ts::LocalServer server(www);
  ASSERT_TRUE(server.running());
  publish("1", componentCopy(javaOut("app"), dir / "same-jvm-app",
                             {"--class", "tessaron.sample.SampleApp", "--jvm-mem", "256", "--classpath",
                              "sample-app.jar", "--classpath", "lib/sample-support.jar", "--same-jvm"}));
  std::string guFolder = gu("gu", 0);
  std::string box = dir / "box";
  Start s = start(box, installer(server.url(), guFolder, "installer"));
  ASSERT_EQ(s.run.status, 0) << s.run.out;
  ASSERT_TRUE(has(s.started, appFolder("1"))) << s.run.out;

  // Whether the application gets a JVM of its own or runs in the GU's, the check goes on
  // after the application's start, to its end.
  const std::string inOwnJvm = gu("gu-in-jvm", 0, 5000, 256);
  for (const std::string& g : {guFolder, inOwnJvm}) {
    // The second GU is newer, so that the installer puts it in place of the first.
    s = start(box, installer(server.url("stall/"), g, "slow-installer", g == inOwnJvm ? "2" : "1"));
    ASSERT_EQ(s.run.status, 0) << s.run.out;
    EXPECT_TRUE(has(s.started, appFolder("1"))) << s.run.out;
    EXPECT_EQ(has(s.run.out, "[GU] Handing over to App in this JVM"), g == inOwnJvm) << s.run.out;
    size_t handedOver = s.run.out.find(g == inOwnJvm ? ", started in this JVM\n" : "[GU] Started App (pid");
    size_t begun = s.run.out.find("[GU] Update: checking for updates in the background, after the start");
    size_t started = s.run.out.find("Sample application started");
    size_t gaveUp = s.run.out.find("[GU] Update check: cannot fetch ");
    ASSERT_NE(handedOver, std::string::npos) << s.run.out;
    ASSERT_NE(begun, std::string::npos) << s.run.out;
    ASSERT_NE(gaveUp, std::string::npos) << s.run.out;
    EXPECT_LT(handedOver, begun) << s.run.out;
    EXPECT_LT(started, gaveUp) << s.run.out;
    EXPECT_TRUE(has(s.run.out, "[GU] Update: running at nice 19 beside the application")) << s.run.out;
    EXPECT_FALSE(has(s.run.out, "not finished within")) << s.run.out;
  }

  // Nothing listens on port 1: the check fails at once and the start goes on.
  s = start(box, installer("http://127.0.0.1:1/", guFolder, "down-installer"));
  ASSERT_EQ(s.run.status, 0) << s.run.out;
  EXPECT_TRUE(has(s.started, appFolder("1"))) << s.run.out;
  EXPECT_TRUE(has(s.run.out, "[GU] Update check: cannot fetch http://127.0.0.1:1/Tessaron-App-update.p2"))
      << s.run.out;
}

// squid in front with its default settings keeps a file that carries only Last-Modified
// fresh for a fifth of its age: the update metadata of a release published two days ago
// would come from the cache for hours after the next release, unless the request asks
// the cache to check with the server.
TEST_F(Updates, ACacheInFrontServesTheNextReleaseOnTheNextStart) {
  ts::SquidProxy squid;
  if (squid.missing()) GTEST_SKIP() << squid.problem();
  ASSERT_TRUE(squid.running()) << squid.problem();
  ts::LocalServer server(www);
  ASSERT_TRUE(server.running());
  publish("2", javaOut("app"));
  e2e::backdateFiles(www, 2 * 86400);
  // The start waits for the check, at normal priority, and runs what it installed.
  std::string setup = installer(server.url(), gu("gu", 60000), "installer");
  std::string box = dir / "box";
  const std::vector<std::string> viaSquid = {"http_proxy=" + squid.url(), "no_proxy=", "NO_PROXY="};

  Start s = start(box, setup, viaSquid);
  ASSERT_EQ(s.run.status, 0) << s.run.out;
  ASSERT_TRUE(has(s.started, appFolder("2"))) << s.run.out;
  ASSERT_TRUE(has(server.requestHeaders(), "| Via: 1.1 tessaron-test-squid")) << server.requestHeaders();

  publish("3", javaOut("app"));
  s = start(box, setup, viaSquid);
  ASSERT_EQ(s.run.status, 0) << s.run.out;
  EXPECT_TRUE(has(s.run.out, "[GU] Update check: NEWER version 00000000003 of App found (installed: 2)"))
      << s.run.out << squid.accessLog();
  EXPECT_TRUE(has(s.started, appFolder("3"))) << s.run.out;
}

}  // namespace

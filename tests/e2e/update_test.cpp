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
  Start start(const std::string& box, const std::string& installerPath) {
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
  EXPECT_EQ(ts::countOccurrences(server.requests(), "/Tessaron-App-00000000004-archive.p2.l2"), 1u);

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
  EXPECT_EQ(ts::countOccurrences(server.requests(), "/Tessaron-App-00000000002-archive.p2.l2"), 1u);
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

}  // namespace

// The sample DedarurAvuzuvo's update channel against a hostile server on 127.0.0.1: each
// case serves what an attacker who controls the server (but not the vendor's key) can,
// from releases published with our own publish step, and the GU must install nothing
// it was not meant to, end every wait within its bounds, and still update afterwards.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../net/local_server.h"
#include "archive/lzma.h"
#include "archive_writer.h"
#include "keys.h"
#include "publish.h"
#include "java_support.h"
#include "testsupport.h"
#include "results.h"

namespace {

using jt::javaOut;
using jt::has;
using jt::propsFile;
using jt::copy;

// Keys A (the installer's), B and C and releases of App published with them into folders
// of their own, each made when first asked for (a 4096-bit key takes seconds); each case
// assembles its server from them.
class Vendor {
 public:
  std::string key(int which) {
    if (hex_[which].empty()) {
      if (util::Result r = pack::generateKeyPair(keyPath(which), &hex_[which]); !r.ok()) ADD_FAILURE() << r.message();
    }
    return keyPath(which);
  }
  const std::string& hex(int which) {
    key(which);
    return hex_[which];
  }
  // "v2" holds version 2 signed with key A; "v4B" version 4 signed with key B.
  std::string release(const std::string& name) {
    std::string folder = dir_ / ("releases/" + name);
    if (!ts::exists(folder)) {
      std::string version = name.substr(1, 1);
      int signer = name.size() > 2 ? name[2] - 'A' : 0;
      pack::PublishSettings p{"App", version, javaOut("app"), key(signer), folder};
      if (util::Result r = pack::publishComponent(p); !r.ok()) ADD_FAILURE() << r.message();
    }
    return folder;
  }

 private:
  std::string keyPath(int which) const { return dir_ / ("key" + std::to_string(which)); }
  ts::TempDir dir_;
  std::string hex_[3];
};

Vendor& vendor() {
  static Vendor v;
  return v;
}

// The line of the request header log for path (the first one when it was asked for twice).
std::string requestLine(const std::string& log, const std::string& path) {
  size_t at = log.find(path + " |");
  return at == std::string::npos ? "" : log.substr(at, log.find('\n', at) - at);
}

std::string archiveName(const std::string& version) { return "Tessaron-App-0000000000" + version + "-archive.p2.l2"; }

class UpdateChannel : public testing::Test {
 protected:
  void SetUp() override {
    if (!ts::exists(javaOut("runtime/bin/java")) || !ts::exists(javaOut("gu/lib/xz.jar")) ||
        !ts::exists(javaOut("app/TessaronLaunch")))
      GTEST_SKIP() << "sample Java components not built (no JDK)";
    master = dir / "Tessaron-App";
    guFolder = master + "/Tessaron-Tessaron-00000000001-complete";
    ts::makeDirs(www);
    ts::makeDirs(master);
    copy(javaOut("gu"), guFolder);
    copy(javaOut("app"), master + "/Tessaron-App-00000000001-complete");
  }

 public:
  std::string wwwPath() const { return www; }
  std::string masterPath() const { return master; }

  // Puts a release's files on the server; from another release's name when given.
  void serve(const std::string& release) {
    for (const std::string& name : ts::listDir(vendor().release(release)))
      ts::writeFile(www + "/" + name, ts::readFile(vendor().release(release) + "/" + name));
  }

  // The key list naming key which, signed with key signer, with its sequence number.
  void serveKeyList(int which, int signer, long long sequence) {
    ASSERT_TRUE(ts::succeeded(pack::publishKeyList({vendor().hex(which)}, vendor().key(signer), www, sequence)));
  }

  // Metadata as the attacker wants it, signed with the given key.
  void serveMetadata(const std::string& component, const std::string& version, const std::string& archive,
                     time_t expires, int key) {
    pack::UpdateMetadata m;
    m.name = component;
    m.version = version;
    m.length = ts::readFile(archive).size();
    ASSERT_TRUE(ts::succeeded(pack::sha256OfFile(archive, &m.sha256Hex)));
    m.expires = expires;
    ASSERT_TRUE(
        ts::succeeded(pack::writeUpdateMetadata(m, vendor().key(key), www + "/" + pack::updateMetadataName("App"))));
  }

  // One start of the GU against the server under path (a prefix of the local server's).
  ts::RunResult start(const std::string& path = "", const std::vector<std::string>& options = {}) {
    std::string props = guFolder + "/TSLaunchProperties-1-3";
    ts::writeFile(props, propsFile({{"tsstat_app_name", "App"},
                                    {"tsstat_app_dir", guFolder},
                                    {"tsstat_update_url", server.url(path)},
                                    {"tsstat_tssig_public_key", vendor().hex(0)}}));
    std::vector<std::string> argv = {javaOut("runtime/bin/java"), "-Dtessaron.gu.checkMs=1500",
                                     "-Dtessaron.gu.startBoundMs=20000"};
    argv.insert(argv.end(), options.begin(), options.end());
    for (const char* rest : {"-cp", "", "tessaron.gu.GuMain"}) argv.push_back(rest);
    argv[argv.size() - 2] = guFolder + "/tessaron-gu.jar:" + guFolder + "/lib/xz.jar";
    argv.push_back(props);
    ts::RunOptions o;
    o.cwd = dir.path();
    o.env = {"TESSARON_SAMPLE_HEADLESS=1", "TESSARON_SAMPLE_MARKER=" + (dir / "marker"), "http_proxy="};
    return ts::run(argv, o);
  }

  // Whether the version folder of version (padded to eleven digits) is there.
  bool installed(std::string version) const {
    if (version.size() < 11) version.insert(0, 11 - version.size(), '0');
    return ts::exists(master + "/Tessaron-App-" + version + "-complete");
  }

 protected:
  ts::TempDir dir;
  std::string www = dir / "www";
  ts::LocalServer server{www};
  std::string master, guFolder;
};

TEST_F(UpdateChannel, NormalPathInstallsTheNewerSignedVersion) {
  ASSERT_TRUE(server.running());
  serve("v2");
  ts::RunResult r = start();
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* line : {"[GU] Update check: NEWER version 00000000002 of App found (installed: 1)",
                           "[GU] Update: verified version 00000000002 of App (signed by key ...",
                           "[GU] Update: installed version 00000000002 of App in "})
    EXPECT_TRUE(has(r.out, line)) << line << "\n" << r.out;
  EXPECT_TRUE(installed("2"));
  // The version file is the launcher's; the GU reads the signed metadata instead.
  EXPECT_FALSE(has(server.requests(), "version.txt")) << server.requests();
  // Every request names the product and the GU; the metadata, which changes in place, is
  // revalidated by any cache on the way; the archive never changes under its name.
  std::string metadata = requestLine(server.requestHeaders(), "/Tessaron-App-update.p2");
  std::string archive = requestLine(server.requestHeaders(), "/" + archiveName("2"));
  EXPECT_TRUE(has(metadata, " | User-Agent: Tessaron/1.") && has(metadata, " GU | Cache-Control: no-cache"))
      << metadata;
  EXPECT_TRUE(has(archive, " | User-Agent: Tessaron/1.") && !has(archive, "Cache-Control")) << archive;
}

// Once the metadata is kept, the next check asks for it only if it changed: an unchanged
// file answers 304 and means nothing new (the kept copy is checked as before, and the
// archive is not fetched again); a changed one arrives whole and is installed.
TEST_F(UpdateChannel, UnchangedMetadataAnswers304AndMeansNothingNew) {
  ASSERT_TRUE(server.running());
  serve("v2");
  ts::RunResult r = start();
  ASSERT_TRUE(installed("2")) << r.out;
  r = start();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.out, "/Tessaron-App-update.p2 is unchanged since the last check (HTTP 304)")) << r.out;
  EXPECT_TRUE(has(r.out, "[GU] Update check: the server offers version 00000000002 of App; installed is 2: "
                         "nothing newer"))
      << r.out;
  size_t second = server.requestHeaders().rfind("/Tessaron-App-update.p2");
  EXPECT_TRUE(has(requestLine(server.requestHeaders().substr(second), "/Tessaron-App-update.p2"),
                  " | If-None-Match: \""))
      << server.requestHeaders();
  EXPECT_EQ(ts::countOccurrences(server.requests(), archiveName("2")), 1u) << server.requests();

  serve("v3");
  r = start();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(has(r.out, "/Tessaron-App-update.p2 is unchanged")) << r.out;
  EXPECT_TRUE(installed("3")) << r.out;
}

// A new GU reaches the master folder, where the launcher would start it, only once its trial
// start (its own compatibility class on this runtime) passes. One that fails it never
// arrives there, is marked bad and is not fetched again.
TEST_F(UpdateChannel, ANewGuIsPromotedOnlyAfterItsTrialStartPasses) {
  ASSERT_TRUE(server.running());
  pack::PublishSettings good{"Tessaron", "2", javaOut("gu"), vendor().key(0), www};
  ASSERT_TRUE(ts::succeeded(pack::publishComponent(good)));
  ts::RunResult r = start();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.out, "[GU] Update: version 00000000002 of the DedarurAvuzuvo passed its trial start "
                         "(tessaron.gu.GuCompatibility)"))
      << r.out;
  EXPECT_TRUE(ts::exists(master + "/Tessaron-Tessaron-00000000002-complete")) << r.out;

  // Version 3's self-check class is missing: its java ends with status 1.
  std::string bad = dir / "bad-gu";
  copy(javaOut("gu"), bad);
  ts::RunResult made = ts::run({ts::binPath("tessaron-pack"), "launch-file", "--out", bad + "/TessaronLaunch",
                                "--app-name", "App", "--class", "tessaron.gu.GuMain", "--classpath", "tessaron-gu.jar",
                                "--classpath", "lib/xz.jar", "--compat-class", "tessaron.gu.Missing"});
  ASSERT_EQ(made.status, 0) << made.out;
  pack::PublishSettings broken{"Tessaron", "3", bad, vendor().key(0), www};
  ASSERT_TRUE(ts::succeeded(pack::publishComponent(broken)));
  r = start();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.out, "[GU] Update: REFUSED version 00000000003 of the DedarurAvuzuvo: its trial start "
                         "(tessaron.gu.Missing) ended with status 1 (72 passes); marked bad, it is never started"))
      << r.out;
  EXPECT_FALSE(ts::exists(master + "/Tessaron-Tessaron-00000000003-complete")) << r.out;
  for (const std::string& name : ts::listDir(master)) EXPECT_NE(name.rfind("TessaronUpdate-", 0), 0u) << name;

  r = start();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.out, "[GU] Update check: version 00000000003 of Tessaron failed its trial start before"))
      << r.out;
  // With version 2 installed, version 3 came as the patch from 2 (published beside it), once.
  EXPECT_EQ(ts::countOccurrences(server.requests(), "/Tessaron-Tessaron-00000000002-to-00000000003-patch.p2.l2"), 1u)
      << server.requests();
  EXPECT_EQ(ts::countOccurrences(server.requests(), "/Tessaron-Tessaron-00000000003-archive.p2.l2"), 0u)
      << server.requests();
}

// One start at a time updates a master folder. While another holds the turn, a start that
// has a version to run leaves the update to it and asks the server nothing; a first start,
// which has nothing to run, waits for the turn and then installs.
TEST_F(UpdateChannel, AStartLeavesTheUpdateToTheStartThatHoldsTheTurn) {
  ASSERT_TRUE(server.running());
  serve("v2");
  std::string downloads = master + "/TessaronDownloads";
  ts::makeDirs(downloads);
  ASSERT_EQ(chmod(downloads.c_str(), 0700), 0);
  std::string lockPath = downloads + "/TessaronUpdating.lock";
  ts::writeFile(lockPath, "");
  auto holdTurn = [&](const char* seconds) {
    std::string locked = dir / ("locked-" + std::string(seconds));
    const char* argv[] = {"/usr/bin/python3", "-c",
                          "import fcntl, sys, time\n"
                          "f = open(sys.argv[1], 'r+')\n"
                          "fcntl.lockf(f, fcntl.LOCK_EX)\n"
                          "open(sys.argv[2], 'w').close()\n"
                          "time.sleep(float(sys.argv[3]))\n",
                          lockPath.c_str(), locked.c_str(), seconds, nullptr};
    pid_t holder = -1;
    EXPECT_EQ(posix_spawn(&holder, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
    for (int i = 0; i < 200 && !ts::exists(locked); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(ts::exists(locked));
    return holder;
  };

  pid_t holder = holdTurn("120");
  ts::RunResult r = start("", {"-Dtessaron.gu.startBoundMs=0"});
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.out, "[GU] Update: another start is updating Tessaron-App; leaving it to that one")) << r.out;
  EXPECT_TRUE(has(r.out, "Sample application started")) << r.out;
  EXPECT_FALSE(installed("2")) << r.out;
  EXPECT_EQ(server.requests(), "");

  ASSERT_EQ(ts::run({"rm", "-rf", master + "/Tessaron-App-00000000001-complete"}).status, 0);
  holder = holdTurn("2");
  r = start("", {"-Dtessaron.gu.startBoundMs=0"});
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.out, "[GU] Update: another start is updating Tessaron-App; waiting for it")) << r.out;
  EXPECT_TRUE(installed("2")) << r.out;
}

// One row per attack: what the server holds (and how it answers), the line the GU must
// log, and the version folder that must not appear. Every row ends with the honest server
// back: the next start installs version 3 (no freeze), unless the row's own state forbids.
struct Attack {
  const char* name;
  std::function<void(UpdateChannel*)> prepare;
  std::string path;                  // the server's behaviour, a prefix of the update URL
  std::vector<std::string> options;  // JVM options of the attacked start
  std::string refusal;               // the GU's log line
  std::string notInstalled;          // a version that must not be installed
};

void PrintTo(const Attack& a, std::ostream* os) { *os << a.name; }

// The bytes of file, cut or padded with zeros to the length of the file like: a server
// that serves bytes of another length only gets its download continued or restarted.
std::string sameLengthAs(const std::string& file, const std::string& like) {
  std::string bytes = ts::readFile(file);
  bytes.resize(ts::readFile(like).size());
  return bytes;
}

class Attacks : public UpdateChannel, public testing::WithParamInterface<Attack> {};

time_t daysFromNow(int days) { return time(nullptr) + static_cast<time_t>(days) * 24 * 3600; }

TEST_P(Attacks, RefusedAndTheNextHonestReleaseStillInstalls) {
  ASSERT_TRUE(server.running());
  const Attack& a = GetParam();
  a.prepare(this);
  ts::RunResult r = start(a.path, a.options);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.out, a.refusal)) << a.refusal << "\n" << r.out;
  if (!a.notInstalled.empty()) {
    EXPECT_FALSE(installed(a.notInstalled)) << r.out;
  }
  EXPECT_FALSE(ts::exists(master + "/Tessaron-Tessaron-00000000002-complete")) << r.out;
  // An attack ends the check, not the update task: the GU's own component is still checked.
  EXPECT_FALSE(has(r.out, "[GU] Update: failed")) << r.out;
  EXPECT_TRUE(has(r.out, "Tessaron-Tessaron-update.p2")) << r.out;
  size_t finished = r.out.find("[GU] Update: finished in ");
  if (finished != std::string::npos)
    std::printf("[ figures  ] %s: %s\n", a.name, r.out.substr(finished + 5, r.out.find('\n', finished) - finished - 5).c_str());
  // Nothing decompressed is left behind.
  for (const std::string& name : ts::listDir(master)) EXPECT_NE(name.rfind("TessaronUpdate-", 0), 0u) << name;

  for (const std::string& name : ts::listDir(www)) unlink((www + "/" + name).c_str());
  serve("v3");
  r = start();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(installed("3")) << r.out;
}

const std::string kBadSignature = "the signature does not verify with any trusted key; no update";

INSTANTIATE_TEST_SUITE_P(
    Hostile, Attacks,
    testing::Values(
        // Arbitrary installation and a freeze: version 999999999999999999 named by the version
        // file and by metadata the vendor did not sign; the genuine archive of version 2 in its place.
        Attack{"FreezeWithAHugeVersion",
               [](UpdateChannel* t) {
                 t->serve("v2");
                 ts::writeFile(t->wwwPath() + "/Tessaron-App-version.txt", "999999999999999999\n");
                 std::string archive = t->wwwPath() + "/Tessaron-App-999999999999999999-archive.p2.l2";
                 ts::writeFile(archive, ts::readFile(t->wwwPath() + "/" + archiveName("2")));
                 t->serveMetadata("App", "999999999999999999", archive, daysFromNow(30), 2);
               },
               "", {}, kBadSignature, "999999999999999999"},
        // Wrong software installation: the application's signed release served as the GU's.
        Attack{"ApplicationServedAsTheGu",
               [](UpdateChannel* t) {
                 t->serve("v2");
                 ts::writeFile(t->wwwPath() + "/Tessaron-Tessaron-update.p2",
                               ts::readFile(t->wwwPath() + "/Tessaron-App-update.p2"));
                 ts::writeFile(t->wwwPath() + "/Tessaron-Tessaron-00000000002-archive.p2.l2",
                               ts::readFile(t->wwwPath() + "/" + archiveName("2")));
               },
               "", {},
               "[GU] Update check: REFUSED the update metadata of Tessaron from http://127.0.0.1:", ""},
        // Rollback: version 3 was announced (its archive never arrived), then the server goes
        // back to version 2's genuine release.
        Attack{"ReplayedOlderRelease",
               [](UpdateChannel* t) {
                 t->serve("v3");
                 unlink((t->wwwPath() + "/" + archiveName("3")).c_str());
                 ts::RunResult before = t->start();
                 EXPECT_TRUE(has(before.out, "NEWER version 00000000003 of App found")) << before.out;
                 t->serve("v2");
               },
               "", {}, "[GU] Update check: REFUSED version 00000000002 of App: version 3 was seen before", "2"},
        Attack{"ExpiredMetadata",
               [](UpdateChannel* t) {
                 t->serve("v2");
                 t->serveMetadata("App", "00000000002", t->wwwPath() + "/" + archiveName("2"), time(nullptr) - 60, 0);
               },
               "", {}, "[GU] Update check: REFUSED the update metadata of App from ", "2"},
        // Mix and match: version 2's metadata with version 3's genuine archive in its place.
        Attack{"MixAndMatch",
               [](UpdateChannel* t) {
                 t->serve("v2");
                 std::string archive = t->wwwPath() + "/" + archiveName("2");
                 ts::writeFile(archive, sameLengthAs(vendor().release("v3") + "/" + archiveName("3"), archive));
               },
               "", {}, "[GU] Update: REFUSED version 00000000002 of App: its archive's SHA-256 is not the one", "2"},
        // An archive of version 2's length that decompresses to tens of MiB, served for version
        // 2: refused on its SHA-256, before one byte of it is decompressed.
        Attack{"ArchiveThatExpandsHugely",
               [](UpdateChannel* t) {
                 t->serve("v2");
                 std::string zeros = t->wwwPath() + "/../zeros", bomb = zeros + ".l2";
                 ts::writeFile(zeros, "");
                 ASSERT_EQ(truncate(zeros.c_str(), 64L << 20), 0);
                 ASSERT_TRUE(ts::succeeded(archive::compressLzma(zeros, bomb)));
                 std::string archive = t->wwwPath() + "/" + archiveName("2");
                 ts::writeFile(archive, sameLengthAs(bomb, archive));
                 unlink(zeros.c_str());
               },
               "", {}, "nothing of it was decompressed", "2"},
        // Endless data: more metadata than any, and an archive followed by endless bytes (read
        // to its stated length only; the installed version is the genuine one).
        Attack{"EndlessMetadata", [](UpdateChannel* t) { t->serve("v2"); }, "endless/", {},
               "-update.p2 answered more than 65536 bytes; refused", "2"},
        Attack{"EndlessArchive", [](UpdateChannel* t) { t->serve("v2"); }, "hostile/extra/-archive/", {},
               "[GU] Update: installed version 00000000002 of App", ""},
        // Slow retrieval: headers, then nothing; the check ends at checkMs, the download at
        // checkMs plus its length at the slowest rate waited for.
        Attack{"StallAfterTheMetadataHeaders", [](UpdateChannel* t) { t->serve("v2"); }, "hostile/headstall/-update/", {},
               "[GU] Update check: cannot fetch ", "2"},
        Attack{"StallAfterTheArchiveHeaders", [](UpdateChannel* t) { t->serve("v2"); }, "hostile/headstall/-archive/",
               {"-Dtessaron.gu.minBytesPerSecond=100000000"},
               "[GU] Update: giving up on Tessaron-App-00000000002-archive.p2.l2 for now", "2"},
        Attack{"MalformedContentLength", [](UpdateChannel* t) { t->serve("v2"); }, "hostile/hugelength/-update/", {},
               "-update.p2 gave a malformed answer", "2"},
        // A replayed key list: the vendor rotated from B to C (list {C}, sequence 2); the
        // server brings back list {B} (sequence 1, signed with the installer's key A) and a
        // release signed with B.
        Attack{"ReplayedOldKeyList",
               [](UpdateChannel* t) {
                 t->serveKeyList(1, 0, 1);
                 t->serve("v2B");
                 ts::RunResult r = t->start();
                 EXPECT_TRUE(t->installed("2")) << r.out;
                 t->serveKeyList(2, 1, 2);
                 t->serve("v3C");
                 // Kept private whatever the umask, or the launcher would not trust it.
                 mode_t umaskBefore = umask(002);
                 r = t->start();
                 umask(umaskBefore);
                 EXPECT_TRUE(t->installed("3")) << r.out;
                 struct stat st;
                 ASSERT_EQ(lstat((t->masterPath() + "/TessaronDownloads/TrustedKeys.txt").c_str(), &st), 0);
                 EXPECT_EQ(st.st_mode & 07777, 0600u);
                 // Later the honest server publishes version 3 again, signed with A: that
                 // finds 3 installed, so the closing start checks it installs nothing older.
                 t->serveKeyList(1, 0, 1);
                 t->serve("v4B");
               },
               "", {}, "[GU] Key list: REFUSED: its sequence number 1 is not newer than the 2", "4"},
        // The kept list is malformed: no offered list can be told newer than it, so none is
        // taken, and key B stays untrusted.
        Attack{"MalformedKeptKeyList",
               [](UpdateChannel* t) {
                 std::string downloads = t->masterPath() + "/TessaronDownloads";
                 ts::makeDirs(downloads);
                 ASSERT_EQ(chmod(downloads.c_str(), 0700), 0);
                 ts::writeFile(downloads + "/TrustedKeys.txt", "sequence 5\nsequence 9\n");
                 t->serveKeyList(1, 0, 1);
                 t->serve("v2B");
               },
               "", {}, "[GU] Key list: REFUSED every list: the kept list ", "2"}),
    [](const testing::TestParamInfo<Attack>& info) { return std::string(info.param.name); });

// Working folders of a killed start go at the next start, removed without following the
// links in them; an interrupted download stays to be continued.
TEST_F(UpdateChannel, LeftoversOfAKilledStartAreRemovedWithoutFollowingLinks) {
  ASSERT_TRUE(server.running());
  std::string stale = master + "/TessaronUpdate-123";
  ts::makeDirs(stale + "/content/lib");
  ts::writeFile(stale + "/TessaronWork.lock", "");
  ts::writeFile(stale + "/content/lib/a.jar", "jar");
  ts::makeDirs(dir / "outside");
  ts::writeFile(dir / "outside/keep.txt", "keep");
  ASSERT_EQ(symlink((dir / "outside").c_str(), (stale + "/content/link").c_str()), 0);
  ASSERT_EQ(symlink((dir / "outside/keep.txt").c_str(), (stale + "/file-link").c_str()), 0);
  // The folder of a start that is still at work: its lock is held (here by another process).
  std::string held = master + "/TessaronUpdate-456";
  ts::makeDirs(held);
  ts::writeFile(held + "/TessaronWork.lock", "");
  std::string locked = dir / "locked";
  const char* argv[] = {"/usr/bin/python3", "-c",
                        "import fcntl, os, sys, time\n"
                        "f = open(sys.argv[1], 'r+')\n"
                        "fcntl.lockf(f, fcntl.LOCK_EX)\n"
                        "open(sys.argv[2], 'w').close()\n"
                        "time.sleep(120)\n",
                        nullptr, nullptr, nullptr};
  std::string lockPath = held + "/TessaronWork.lock";
  argv[3] = lockPath.c_str();
  argv[4] = locked.c_str();
  pid_t holder = -1;
  ASSERT_EQ(posix_spawn(&holder, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
  for (int i = 0; i < 200 && !ts::exists(locked); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(ts::exists(locked));

  ts::RunResult r = start();
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.out, "[GU] Update: removing abandoned working folder TessaronUpdate-123")) << r.out;
  EXPECT_FALSE(ts::exists(stale));
  EXPECT_EQ(ts::readFile(dir / "outside/keep.txt"), "keep");
  EXPECT_TRUE(ts::exists(held + "/TessaronWork.lock")) << r.out;
}

}  // namespace

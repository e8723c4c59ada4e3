#include <gtest/gtest.h>

#include <chrono>
#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "archive/lzma.h"
#include "../net/local_server.h"
#include "../net/squid_proxy.h"
#include "../net/tiny_proxy.h"
#include "archive_writer.h"
#include "e2e_support.h"
#include "format/records.h"
#include "publish.h"
#include "results.h"

namespace {

using e2e::javaOut;
using e2e::signingKey;

// A copy of the recording fake runtime at home (bin/java and bin/unpack200).
void fakeRuntimeAt(const std::string& home) {
  ts::makeDirs(home + "/bin");
  for (const char* tool : {"java", "unpack200"}) {
    std::string to = home + "/bin/" + tool;
    ts::writeFile(to, ts::readFile(javaOut(std::string("fake-runtime/bin/") + tool)));
    chmod(to.c_str(), 0755);
  }
}

void link(const std::string& target, const std::string& at) {
  ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0) << at;
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// Installers without an embedded runtime, run in a private mount namespace
// with the test's home folder and /opt. The runtime comes from the system
// (reached through the PATH the test sets) or from a local HTTP server.
class OnlineRuntime : public testing::Test {
 protected:
  void SetUp() override {
    if (!ts::sandboxAvailable()) GTEST_SKIP() << "no private mount namespace here";
    if (!e2e::sampleComponentsBuilt())
      GTEST_SKIP() << "sample Java components were not built";
    e2e::writeSplash(dir / "splash.png");
  }

  pack::WrapperSettings settings(const std::string& updateUrl) {
    pack::WrapperSettings s = e2e::sampleSettings(dir / "splash.png");
    s.appVersion = "7";
    s.guVersion = "3";
    s.updateUrl = updateUrl;
    return s;
  }

  std::string build(const pack::WrapperSettings& s, const std::string& name) {
    return e2e::buildInstaller(s, dir / name);
  }

  // A folder the local server serves: the version file and, unless told
  // otherwise, the runtime archive named after that version.
  std::string serveRuntime(const std::string& www, const std::string& versionFile, const std::string& version,
                           const std::string& runtime, const std::string& key) {
    ts::makeDirs(www);
    ts::writeFile(www + "/Tessaron-TestJRE-version.txt", versionFile);
    if (!version.empty()) {
      EXPECT_TRUE(ts::succeeded(
          pack::buildComponentArchive(runtime, key, www + "/Tessaron-TestJRE-" + version + "-archive.p2.l2")));
    }
    return www;
  }

  // The signed key list naming key which, signed with key signer.
  void serveKeyList(const std::string& www, int which, int signer, long long sequence) {
    std::string hex;
    ASSERT_TRUE(ts::succeeded(pack::publicKeyHexOf(signingKey(which), &hex)));
    ASSERT_TRUE(ts::succeeded(pack::publishKeyList({hex}, signingKey(signer), www, sequence)));
  }

  // Runs the installer with PATH = pathDir first, on its own home and /opt.
  ts::RunResult runIn(const std::string& box, const std::vector<std::string>& argv,
                      const std::vector<std::string>& env = {}) {
    ts::makeDirs(box + "/home");
    ts::makeDirs(box + "/opt");
    ts::makeDirs(box + "/cwd");
    ts::makeDirs(box + "/path");
    ts::RunOptions options;
    options.sandboxHome = box + "/home";
    options.sandboxOpt = box + "/opt";
    options.cwd = box + "/cwd";
    options.env = {"DISPLAY=", "PATH=" + box + "/path:/usr/sbin:/usr/bin:/sbin:/bin",
                   "TESSARON_FAKE_JAVA_LOG=" + box + "/java.log", "http_proxy=", "HTTP_PROXY=", "all_proxy="};
    options.env.insert(options.env.end(), env.begin(), env.end());
    return ts::run(argv, options);
  }

  static std::string master(const std::string& box) { return box + "/home/.Tessaron/Tessaron-App"; }
  // Everything in the master folder but the bookkeeping entries.
  static std::vector<std::string> installed(const std::string& box) {
    std::vector<std::string> names;
    for (const std::string& n : ts::listDir(master(box)))
      if (n != "logs" && n != "TSAppsSharedConfig" && n != "TessaronInstall.lock") names.push_back(n);
    return names;
  }

  ts::TempDir dir;
};

TEST_F(OnlineRuntime, SystemRuntimeSearch) {
  const std::string fake = javaOut("fake-runtime");
  struct Case {
    const char* name;
    std::function<void(const std::string& box)> setup;
    bool autotest;
    std::vector<std::string> env;
    std::string home;  // the runtime home found, relative to the box ("/opt..." as seen by the installer)
    bool copied;       // false: the search gave way to the download
    std::vector<std::string> logged;
  };
  const std::vector<Case> cases = {
      {"chain of links",
       [&](const std::string& b) {
         fakeRuntimeAt(b + "/runtimes/jdk");
         ts::makeDirs(b + "/runtimes/jdk/lib");
         ts::writeFile(b + "/elsewhere.txt", "linked content");
         link(b + "/elsewhere.txt", b + "/runtimes/jdk/lib/linked.txt");
         ts::makeDirs(b + "/links");
         link(b + "/runtimes/jdk/bin/java", b + "/links/two");
         link(b + "/links/two", b + "/links/one");
         ts::makeDirs(b + "/path");
         link(b + "/links/one", b + "/path/java");
       },
       false, {"TESSARON_FAKE_JAVA_STATUS=72"}, "/runtimes/jdk", true,
       {"[JRESearch] Followed link BOX/links/one -> BOX/links/two\n",
        "[JRESearch] Followed link BOX/links/two -> BOX/runtimes/jdk/bin/java\n",
        "[Extractor] Checking JRE version requirements: 17 vs required 11\n"}},
      {"bin earlier in the path",
       [&](const std::string& b) {
         fakeRuntimeAt(b + "/binaries/jdk");
         ts::makeDirs(b + "/path");
         link(b + "/binaries/jdk/bin/java", b + "/path/java");
       },
       false, {"TESSARON_FAKE_JAVA_STATUS=72"}, "/binaries/jdk", true,
       {"[JRESearch] Trimmed possibleJavaExe is BOX/binaries/jdk/\n",
        "[JRESearch] Removed final slash: possibleJavaExe is BOX/binaries/jdk\n"}},
      {"autotest path",
       [&](const std::string& b) { fakeRuntimeAt(b + "/opt/JRE_TSAutoTest"); },
       true, {"TESSARON_FAKE_JAVA_STATUS=72"}, "/opt/JRE_TSAutoTest", true,
       {"AutoTesting - will fake possible jave exe to '/opt/JRE_TSAutoTest/bin/java'\n"}},
      {"no bin",
       [&](const std::string& b) {
         ts::makeDirs(b + "/plain");
         ts::writeFile(b + "/plain/rtjava", ts::readFile(fake + "/bin/java"));
         chmod((b + "/plain/rtjava").c_str(), 0755);
         ts::makeDirs(b + "/path");
         link(b + "/plain/rtjava", b + "/path/java");
       },
       false, {"TESSARON_FAKE_JAVA_STATUS=72"}, "", false,
       {"[JRESearch] Final possibleJavaExe is BOX/plain/rtjava\n",
        "[JRESearch] Looking at JRE BOX/plain/rtjava/bin/java\n",
        "[JRESearch] JRE does not exist or does not have unpack200\n"}},
      {"too old",
       [&](const std::string& b) {
         fakeRuntimeAt(b + "/jdk8");
         ts::makeDirs(b + "/path");
         link(b + "/jdk8/bin/java", b + "/path/java");
       },
       false, {"TESSARON_FAKE_JAVA_STATUS=72", "TESSARON_FAKE_JAVA_VERSION=1.8.0_45"}, "", false,
       {"[Extractor] Checking JRE version requirements: 8 vs required 11\n",
        "[JRESearch] JRE does not exist or does not have unpack200\n"}},
      {"incompatible",
       [&](const std::string& b) {
         fakeRuntimeAt(b + "/jdk");
         ts::makeDirs(b + "/path");
         link(b + "/jdk/bin/java", b + "/path/java");
       },
       false, {"TESSARON_FAKE_JAVA_STATUS=0"}, "", false, {"[JRESearch] JRE failed compatibility test\n"}},
      {"link cycle",
       [&](const std::string& b) {
         ts::makeDirs(b + "/opt/JRE_TSAutoTest/bin");
         link("/opt/JRE_TSAutoTest/bin/other", b + "/opt/JRE_TSAutoTest/bin/java");
         link("/opt/JRE_TSAutoTest/bin/java", b + "/opt/JRE_TSAutoTest/bin/other");
       },
       true, {}, "", false, {"still a link after following 40 links"}},
  };

  ts::LocalServer server(serveRuntime(dir / "www", "00000000005\n", "00000000005", fake, signingKey()));
  ASSERT_TRUE(server.running());
  pack::WrapperSettings plain = settings(server.url());
  std::string installer = build(plain, "installer");
  pack::WrapperSettings withAutotest = plain;
  withAutotest.params.push_back({"wrapper_autotest", "1"});
  std::string autotestInstaller = build(withAutotest, "autotest-installer");

  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string box = dir / ("box" + std::to_string(n++));
    ts::makeDirs(box);
    c.setup(box);
    ts::RunResult r = runIn(box, {c.autotest ? autotestInstaller : installer}, c.env);
    ASSERT_EQ(r.status, 0) << r.out;
    for (std::string line : c.logged) {
      for (size_t at; (at = line.find("BOX")) != std::string::npos;) line.replace(at, 3, box);
      EXPECT_TRUE(has(r.out, line)) << line << "\n" << r.out;
    }
    std::vector<std::string> names = installed(box);
    if (c.copied) {
      std::string home = c.home.rfind("/opt", 0) == 0 ? c.home : box + c.home;
      EXPECT_TRUE(has(r.out, "[JRESearch] Running cp -Lrf \"" + home + "\" \"")) << r.out;
      EXPECT_TRUE(has(r.out, "[JRESearch] Running chmod -R 755 \"")) << r.out;
      std::string jre = master(box) + "/Tessaron-TestJRE-00000000000-complete";
      EXPECT_NE(std::find(names.begin(), names.end(), "Tessaron-TestJRE-00000000000-complete"), names.end())
          << r.out;
      EXPECT_TRUE(isRegularFile(jre + "/bin/java"));
      if (c.home == "/runtimes/jdk") {
        // Links inside the runtime are replaced by what they point to.
        EXPECT_TRUE(isRegularFile(jre + "/lib/linked.txt"));
        EXPECT_EQ(ts::readFile(jre + "/lib/linked.txt"), "linked content");
      }
      EXPECT_FALSE(has(r.out, "[JREDownload] Failed to pick up any existing system JRE"));
      // A copied system runtime is used as it is: no class-data regeneration.
      EXPECT_FALSE(has(ts::readFile(box + "/java.log"), "-Xshare:dump"));
    } else {
      EXPECT_TRUE(has(r.out, "[JREDownload] Failed to pick up any existing system JRE, will download\n")) << r.out;
      EXPECT_NE(std::find(names.begin(), names.end(), "Tessaron-TestJRE-00000000005-complete"), names.end())
          << r.out;
      EXPECT_EQ(std::find(names.begin(), names.end(), "Tessaron-TestJRE-00000000000-complete"), names.end());
    }
    for (const std::string& name : names) EXPECT_EQ(name.find("TessaronTemp-"), std::string::npos);
  }
}

// A java on the PATH that is no runtime, so every run below goes to the download.
void decoyJava(const std::string& box) {
  ts::makeDirs(box + "/path");
  ts::writeFile(box + "/path/java", "#!/bin/sh\nexit 0\n");
  chmod((box + "/path/java").c_str(), 0755);
}

TEST_F(OnlineRuntime, DownloadedVersionAndArchive) {
  const std::string fake = javaOut("fake-runtime");
  const std::string fifty(50, '4');
  struct Case {
    const char* name;
    std::string versionFile;   // nullptr-like: "-" serves no version file
    std::string servedVersion; // the archive served under this version; empty: none
    int key;                   // which key signed the served archive
    int status;
    std::string folder;        // the runtime's version folder when status is 0
    std::string logged;
    std::string under = "";    // the update URL's path on the server
    std::vector<std::string> env = {};
    int listed = -1;           // a key list naming this key is served, signed by listSigner
    int listSigner = 0;
  };
  const std::vector<Case> cases = {
      {"version and more words", "5 and more words\n", "5", 0, 0, "Tessaron-TestJRE-5-complete",
       "[JREDownload] JRE Version is 5\n"},
      {"fifty digits", fifty, fifty, 0, 0, "Tessaron-TestJRE-" + fifty + "-complete",
       "[JREDownload] JRE Version is " + fifty + "\n"},
      {"fifty-one digits", fifty + "4\n", "", 0, 1, "", "[JREDownload] Version invalid (too long)\n"},
      {"not digits", "12a\n", "", 0, 1, "", "is not a decimal digit"},
      {"path in the version", "../../x\n", "", 0, 1, "", "is not a decimal digit"},
      {"empty version file", "", "", 0, 1, "", "[JREDownload] Failed to detect or download a JRE (no jre version)\n"},
      {"no version file", "-", "", 0, 1, "", "[JREDownload] Failed to download JRE version file\n"},
      {"no archive", "6\n", "", 0, 1, "", "[JREDownload] Failed to download JRE\n"},
      {"archive signed by another key", "6\n", "6", 1, 1, "", "rejected; nothing of it is installed"},
      {"endless version file", "-", "", 0, 1, "", "is larger than the 4096 bytes allowed; the transfer is stopped\n",
       "endless/"},
      {"archive above the cap", "6\n", "6", 0, 1, "", "is larger than the 1000 bytes allowed; the transfer is stopped\n",
       "", {"TESSARON_MAX_ARCHIVE_BYTES=1000"}},
      // After a key rotation: the list, signed with the installer's key, names the new one.
      {"archive signed by a listed key", "6\n", "6", 1, 0, "Tessaron-TestJRE-6-complete",
       "[JREDownload] Accepted the key list with sequence number 5; trusting 2 key(s)\n", "", {}, 1},
      {"archive signed by a key the list leaves out", "6\n", "6", 2, 1, "", "rejected; nothing of it is installed", "",
       {}, 1},
      {"key list signed by the key it names", "6\n", "6", 1, 1, "",
       "[JREDownload] REFUSED the key list " , "", {}, 1, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string box = dir / ("box" + std::to_string(n++));
    decoyJava(box);
    std::string www = serveRuntime(box + "/www", c.versionFile, c.servedVersion, fake, signingKey(c.key));
    if (c.versionFile == "-") ts::removeTree(www + "/Tessaron-TestJRE-version.txt");
    if (c.listed >= 0) serveKeyList(www, c.listed, c.listSigner, 5);
    ts::LocalServer server(www);
    ASSERT_TRUE(server.running());
    std::string installer = build(settings(server.url(c.under)), "installer" + std::to_string(n));
    ts::RunResult r = runIn(box, {installer}, c.env);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_TRUE(has(r.out, c.logged)) << c.logged << "\n" << r.out;
    // Nothing of a refused download stays, nor its partial file.
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(master(box), error)) {
      const std::string name = entry.path().filename();
      EXPECT_EQ(name.find(".part-"), std::string::npos) << entry.path();
      if (c.status != 0) {
        EXPECT_NE(name, "JREArchive.p2.l2") << entry.path();
      }
      if (name == "Tessaron-TestJRE-version.txt") {
        EXPECT_LE(entry.file_size(), 4096u) << entry.path();
      }
    }
    std::vector<std::string> names = installed(box);
    for (const std::string& name : names) {
      EXPECT_EQ(name.find("TessaronTemp-"), std::string::npos) << r.out;
      if (c.status != 0) {
        EXPECT_EQ(name.find("Tessaron-TestJRE-"), std::string::npos) << name;
      }
    }
    if (c.status == 0) {
      EXPECT_NE(std::find(names.begin(), names.end(), c.folder), names.end()) << r.out;
      // The downloaded archive and its decompressed form are gone.
      EXPECT_FALSE(ts::exists(master(box) + "/" + c.folder + "/JREArchive.p2.l2"));
      EXPECT_FALSE(ts::exists(master(box) + "/" + c.folder + "/JREArchive.p2"));
      // The downloaded runtime's class-data archive is regenerated before the rename.
      EXPECT_TRUE(has(ts::readFile(box + "/java.log"), "-Xshare:dump"));
      EXPECT_TRUE(has(r.out, "[JREDownload] Fetching JRE Version from " + server.url("Tessaron-TestJRE-version.txt")));
    }
  }
}

// The accepted key list is kept where the DedarurAvuzuvo keeps its own (the
// master folder's private TessaronDownloads/): a later download trusts its
// keys when the server serves no list, and refuses a list older than it.
TEST_F(OnlineRuntime, KeptKeyListOutlivesAMissingListAndRefusesAReplayedOne) {
  std::string box = dir / "box";
  decoyJava(box);
  std::string www = serveRuntime(box + "/www", "6\n", "6", javaOut("fake-runtime"), signingKey(1));
  serveKeyList(www, 1, 0, 7);
  ts::LocalServer server(www);
  ASSERT_TRUE(server.running());
  std::string installer = build(settings(server.url()), "installer");
  std::string runtime = master(box) + "/Tessaron-TestJRE-6-complete";
  ts::RunResult r = runIn(box, {installer});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string kept = master(box) + "/TessaronDownloads/TrustedKeys.txt";
  struct stat st;
  ASSERT_EQ(lstat((master(box) + "/TessaronDownloads").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(has(ts::readFile(kept), "sequence 7\n")) << ts::readFile(kept);

  struct Step {
    const char* name;
    int listed;     // -1: no key list is served
    int archiveKey;
    int status;
    const char* logged;
  };
  for (const Step& step : {Step{"no list served", -1, 1, 0, "[JREDownload] No signed key list at "},
                           Step{"older list replayed", 2, 2, 1, "its sequence number is not newer than the kept"}}) {
    SCOPED_TRACE(step.name);
    ts::removeTree(runtime);
    ts::removeTree(www + "/Tessaron-keys.p2");
    if (step.listed >= 0) serveKeyList(www, step.listed, 0, 6);
    ASSERT_TRUE(ts::succeeded(pack::buildComponentArchive(javaOut("fake-runtime"), signingKey(step.archiveKey),
                                                          www + "/Tessaron-TestJRE-6-archive.p2.l2")));
    r = runIn(box, {installer});
    EXPECT_EQ(r.status, step.status) << r.out;
    EXPECT_TRUE(has(r.out, step.logged)) << r.out;
    EXPECT_EQ(ts::exists(runtime), step.status == 0) << r.out;
  }
  EXPECT_TRUE(has(ts::readFile(kept), "sequence 7\n")) << ts::readFile(kept);
}

// A kept list that cannot be trusted or read holds the only record of the
// newest sequence number seen: every offered list is refused while it is
// there, and it is left as it is for its owner to look at.
TEST_F(OnlineRuntime, AKeptListThatCannotBeTrustedRefusesEveryOfferedList) {
  std::string key1;
  ASSERT_TRUE(ts::succeeded(pack::publicKeyHexOf(signingKey(1), &key1)));
  struct Case {
    const char* name;
    std::string text;
    mode_t mode;
  };
  int n = 0;
  for (const Case& c : {Case{"others may write it", "sequence 7\n" + key1 + "\n", 0664},
                        Case{"its sequence line is repeated", "sequence 7\nsequence 8\n" + key1 + "\n", 0600},
                        Case{"its sequence number is no number", "sequence 7x\n", 0600}}) {
    SCOPED_TRACE(c.name);
    std::string box = dir / ("box" + std::to_string(n++));
    decoyJava(box);
    // An older list than the kept one, replayed: it names key 2, which signed the runtime.
    std::string www = serveRuntime(box + "/www", "6\n", "6", javaOut("fake-runtime"), signingKey(2));
    serveKeyList(www, 2, 0, 6);
    ts::LocalServer server(www);
    ASSERT_TRUE(server.running());
    std::string downloads = master(box) + "/TessaronDownloads";
    ts::makeDirs(downloads);
    ASSERT_EQ(chmod(downloads.c_str(), 0700), 0);
    std::string kept = downloads + "/TrustedKeys.txt";
    ts::writeFile(kept, c.text);
    ASSERT_EQ(chmod(kept.c_str(), c.mode), 0);
    ts::RunResult r = runIn(box, {build(settings(server.url()), "installer")});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, "[JREDownload] REFUSED every key list: the kept list ") &&
                has(r.out, "/Tessaron-App/TessaronDownloads/TrustedKeys.txt is untrusted, too large or malformed"))
        << r.out;
    EXPECT_FALSE(ts::exists(master(box) + "/Tessaron-TestJRE-6-complete")) << r.out;
    struct stat st;
    ASSERT_EQ(lstat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(ts::readFile(kept), c.text);
  }
}

// How a runtime archive made for the test below ends.
enum class Closing { kBogusSignature, kOtherKey, kRightKey };

// A runtime archive with its own unpack200, which leaves a marker outside the
// install tree whenever it runs, ahead of a pack200 record that needs it:
// compressed at path as the installer receives it.
void carriedUnpackerRuntime(const std::string& path, const std::string& marker, Closing closing) {
  std::string archive = path + ".plain";
  std::string unpacker = "#!/bin/sh\necho ran >> '" + marker + "'\ncp \"$1\" \"$2\"\n";
  FILE* out = fopen(archive.c_str(), "wb");
  ASSERT_NE(out, nullptr) << archive;
  EXPECT_TRUE(ts::succeeded(pack::writeFileRecord(out, "bin/java", javaOut("fake-runtime/bin/java"), 0)));
  EXPECT_TRUE(ts::succeeded(pack::writeBytesRecord(out, "bin/unpack200", unpacker, 0)));
  EXPECT_TRUE(ts::succeeded(pack::writeBytesRecord(out, "lib/rt.jar", "jar bytes", format::kRecordPack200)));
  if (closing == Closing::kBogusSignature) {
    EXPECT_TRUE(ts::succeeded(format::writeSignatureBlock(out, ftell(out), std::string(1024, 'A'))));
  }
  ASSERT_EQ(fclose(out), 0);
  if (closing != Closing::kBogusSignature) {
    ASSERT_TRUE(ts::succeeded(pack::signArchive(archive, signingKey(closing == Closing::kOtherKey ? 1 : 0))));
  }
  ASSERT_TRUE(ts::succeeded(archive::compressLzma(archive, path)));
  remove(archive.c_str());
}

// The installer's record named name, with its content replaced (the Params
// section is found from the end, so the length may change).
void replaceRecord(const std::string& installer, const std::string& name, const std::string& content) {
  std::string bytes = ts::readFile(installer);
  size_t at = bytes.find(name + std::string(1, '\0'));
  ASSERT_NE(at, std::string::npos) << name;
  size_t lengthStart = at + name.size() + 1;
  size_t contentStart = bytes.find('\0', lengthStart) + 1;
  size_t length = std::stoul(bytes.substr(lengthStart, contentStart - 1 - lengthStart));
  bytes.replace(lengthStart, contentStart + length - lengthStart, std::to_string(content.size()) + '\0' + content);
  ts::writeFile(installer, bytes);
}

// The unpack200 inside a runtime archive, downloaded or embedded, runs only
// once the archive's signature has been checked and holds; a rejected one
// leaves neither its program's traces nor any of its files.
TEST_F(OnlineRuntime, RuntimeArchiveRunsItsUnpackerOnlyOnceVerified) {
  struct Case {
    const char* name;
    bool embedded;
    Closing closing;
    int status;
    std::string folder;  // the runtime's version folder when status is 0
  };
  const std::vector<Case> cases = {
      {"served, bogus signature", false, Closing::kBogusSignature, 1, ""},
      {"served, signed by another key", false, Closing::kOtherKey, 1, ""},
      {"served, signed", false, Closing::kRightKey, 0, "Tessaron-TestJRE-6-complete"},
      {"embedded, bogus signature", true, Closing::kBogusSignature, 1, ""},
      {"embedded, signed by another key", true, Closing::kOtherKey, 1, ""},
      {"embedded, signed", true, Closing::kRightKey, 0, "Tessaron-TestJRE-00000000006-complete"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string box = dir / ("box" + std::to_string(n++));
    decoyJava(box);
    std::string marker = box + "/marker";
    std::string www = box + "/www";
    ts::makeDirs(www);
    ts::writeFile(www + "/Tessaron-TestJRE-version.txt", "6\n");
    std::string runtime = www + "/Tessaron-TestJRE-6-archive.p2.l2";
    carriedUnpackerRuntime(runtime, marker, c.closing);
    ts::LocalServer server(www);
    ASSERT_TRUE(server.running());
    pack::WrapperSettings s = settings(server.url());
    if (c.embedded) {
      s.jreVersion = "6";
      s.jreFolder = javaOut("fake-runtime");
    }
    std::string installer = build(s, "installer" + std::to_string(n));
    if (c.embedded) replaceRecord(installer, "Tessaron-TestJRE-00000000006-archive.p2.l2", ts::readFile(runtime));

    ts::RunResult r = runIn(box, {installer});
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(ts::exists(marker), c.status == 0) << r.out;
    std::vector<std::string> names = installed(box);
    for (const std::string& name : names) EXPECT_EQ(name.find("TessaronTemp-"), std::string::npos) << r.out;
    if (c.status != 0) {
      EXPECT_TRUE(has(r.out, "rejected; nothing of it is installed")) << r.out;
      for (const std::string& name : names) EXPECT_EQ(name.find("Tessaron-TestJRE-"), std::string::npos) << name;
      continue;
    }
    EXPECT_NE(std::find(names.begin(), names.end(), c.folder), names.end()) << r.out;
    EXPECT_EQ(ts::readFile(master(box) + "/" + c.folder + "/lib/rt.jar"), "jar bytes");
    EXPECT_FALSE(ts::exists(master(box) + "/" + c.folder + "/lib/rt.jar.p2"));
  }
}

// The library path the dynamic loader would give the launcher.
std::string libcurlPath() {
  void* handle = dlopen("libcurl.so.4", RTLD_LAZY);
  if (!handle) return "";
  Dl_info info{};
  void* symbol = dlsym(handle, "curl_easy_init");
  std::string path = symbol && dladdr(symbol, &info) && info.dli_fname ? info.dli_fname : "";
  return path;
}

TEST_F(OnlineRuntime, WithoutLibcurl) {
  std::string library = libcurlPath();
  if (library.empty()) GTEST_SKIP() << "libcurl is not installed here";
  // Hides libcurl inside the installer's private mount namespace only.
  auto withoutCurl = [&](const std::string& installer) {
    return std::vector<std::string>{"/bin/sh", "-c", "mount --bind /dev/null \"$1\" && shift && exec \"$@\"", "sh",
                                    library, installer};
  };
  ts::LocalServer server(serveRuntime(dir / "www", "5\n", "5", javaOut("fake-runtime"), signingKey()));
  ASSERT_TRUE(server.running());

  std::string box = dir / "online";
  decoyJava(box);
  ts::RunResult online = runIn(box, withoutCurl(build(settings(server.url()), "online-installer")));
  EXPECT_EQ(online.status, 1) << online.out;
  EXPECT_TRUE(has(online.out, "Downloads need libcurl (libcurl.so.4), which could not be loaded")) << online.out;
  EXPECT_TRUE(has(online.out, "[JREDownload] Failed to download JRE version file\n"));
  EXPECT_EQ(server.requests(), "");

  // An installer carrying its runtime still installs; only its optional
  // version-file request is lost.
  pack::WrapperSettings offline = settings(server.url());
  offline.jreVersion = "5";
  offline.jreFolder = javaOut("fake-runtime");
  box = dir / "offline";
  ts::RunResult r = runIn(box, withoutCurl(build(offline, "offline-installer")));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.out, "Downloads need libcurl")) << r.out;
  std::vector<std::string> names = installed(box);
  EXPECT_NE(std::find(names.begin(), names.end(), "Tessaron-TestJRE-00000000005-complete"), names.end()) << r.out;
}

// An installer that carries its runtime only asks for the version file; an
// endless one is cut off at its limit and the installation goes on.
TEST_F(OnlineRuntime, CarriedRuntimeSurvivesAnEndlessVersionFile) {
  ts::makeDirs(dir / "www");
  ts::LocalServer server(dir / "www");
  ASSERT_TRUE(server.running());
  pack::WrapperSettings offline = settings(server.url("endless/"));
  offline.jreVersion = "5";
  offline.jreFolder = javaOut("fake-runtime");
  std::string box = dir / "offline";
  ts::RunResult r = runIn(box, {build(offline, "offline-installer")});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.out, "[HttpDownloader] " + server.url("endless/Tessaron-TestJRE-version.txt") +
                             " is larger than the 4096 bytes allowed; the transfer is stopped\n"))
      << r.out;
  std::vector<std::string> names = installed(box);
  EXPECT_NE(std::find(names.begin(), names.end(), "Tessaron-TestJRE-00000000005-complete"), names.end()) << r.out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(master(box))) {
    const std::string name = entry.path().filename();
    EXPECT_EQ(name.find("Tessaron-TestJRE-version.txt"), std::string::npos) << entry.path();
  }
}

// The real jlink runtime, downloaded from the local server, starts the sample
// application through the sample DedarurAvuzuvo. Its signed archive is packed
// once for the tests that serve it (packing the runtime takes a minute).
TEST_F(OnlineRuntime, RealRuntimeDownloadedStartsTheSampleApplication) {
  if (!ts::exists(javaOut("runtime/bin/java")) || !ts::exists(javaOut("app/TessaronLaunch")))
    GTEST_SKIP() << "the jlink runtime was not built";
  std::string shared = e2e::sharedPack("runtime", dir.path());
  ASSERT_TRUE(ts::exists(shared + "/runtime.p2.l2")) << shared;
  std::string www = serveRuntime(dir / "www", "00000000017\n", "", "", "");
  ts::writeFile(www + "/Tessaron-TestJRE-00000000017-archive.p2.l2", ts::readFile(shared + "/runtime.p2.l2"));
  ts::LocalServer server(www);
  ASSERT_TRUE(server.running());
  pack::WrapperSettings s = settings(server.url());
  s.privateKey = shared + "/signing.key";
  s.appVersion = "1";
  s.guVersion = "1";
  std::string installer = build(s, "real-installer");
  std::string box = dir / "real";
  decoyJava(box);
  std::string marker = box + "/cwd/marker.txt";
  ts::RunResult r = runIn(box, {installer, "downloaded"},
                          {"TESSARON_SAMPLE_MARKER=" + marker, "TESSARON_SAMPLE_HEADLESS=1"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.out, "[JREDownload] Regenerating jsa...\n"));
  for (int i = 0; i < 600 && !ts::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::string content = ts::readFile(marker);
  EXPECT_TRUE(has(content, "arg=downloaded")) << content << r.out;
  std::string jre = master(box) + "/Tessaron-TestJRE-00000000017-complete";
  EXPECT_TRUE(ts::exists(jre + "/lib/server/classes.jsa"));
  struct passwd* pw = getpwuid(getuid());
  EXPECT_TRUE(has(content, std::string(pw ? pw->pw_dir : "") + "/.Tessaron/Tessaron-App/Tessaron-TestJRE-00000000017-complete"))
      << content;
}

// squid in front with its default settings keeps a version file that carries only
// Last-Modified fresh for a fifth of its age: one published two days ago would come from the
// cache for hours after the next runtime is published, unless the request asks the cache to
// check with the server. Two users behind the same cache install one after the other.
TEST_F(OnlineRuntime, ACacheInFrontPassesTheNewRuntimeVersion) {
  ts::SquidProxy squid;
  if (squid.missing()) GTEST_SKIP() << squid.problem();
  ASSERT_TRUE(squid.running()) << squid.problem();
  const std::string fake = javaOut("fake-runtime");
  std::string www = serveRuntime(dir / "www", "5\n", "5", fake, signingKey());
  ASSERT_TRUE(ts::succeeded(pack::buildComponentArchive(fake, signingKey(), www + "/Tessaron-TestJRE-6-archive.p2.l2")));
  e2e::backdateFiles(www, 2 * 86400);
  ts::LocalServer server(www);
  ASSERT_TRUE(server.running());
  std::string installer = build(settings(server.url()), "installer");
  const std::vector<std::string> viaSquid = {"http_proxy=" + squid.url(), "no_proxy=", "NO_PROXY="};

  std::string box = dir / "first";
  decoyJava(box);
  ts::RunResult r = runIn(box, {installer}, viaSquid);
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> names = installed(box);
  ASSERT_NE(std::find(names.begin(), names.end(), "Tessaron-TestJRE-5-complete"), names.end()) << r.out;
  ASSERT_TRUE(has(server.requestHeaders(), "/Tessaron-TestJRE-version.txt | User-Agent: Tessaron/")) << server.requestHeaders();
  ASSERT_TRUE(has(server.requestHeaders(), "| Via: 1.1 tessaron-test-squid")) << server.requestHeaders();

  ts::writeFile(www + "/Tessaron-TestJRE-version.txt", "6\n");
  box = dir / "second";
  decoyJava(box);
  r = runIn(box, {installer}, viaSquid);
  ASSERT_EQ(r.status, 0) << r.out;
  names = installed(box);
  EXPECT_NE(std::find(names.begin(), names.end(), "Tessaron-TestJRE-6-complete"), names.end())
      << r.out << squid.accessLog();
}

// The runtime download through a proxy that asks for a password: the launcher's requests
// carry the user and password of http_proxy (percent-encoded there) and pass on the first
// attempt, without the retry that would go around the proxy.
TEST_F(OnlineRuntime, DownloadThroughAProxyThatAsksForAPassword) {
  ts::TinyProxy proxy("tess", "s3cret");
  if (!proxy.running()) GTEST_SKIP() << "tinyproxy is not installed or did not start";
  ts::LocalServer server(serveRuntime(dir / "www", "5\n", "5", javaOut("fake-runtime"), signingKey()));
  ASSERT_TRUE(server.running());
  std::string box = dir / "box";
  decoyJava(box);
  ts::RunResult r = runIn(box, {build(settings(server.url()), "installer")},
                          {"http_proxy=" + proxy.url("te%73s:s%33cret"), "no_proxy=", "NO_PROXY="});
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> names = installed(box);
  EXPECT_NE(std::find(names.begin(), names.end(), "Tessaron-TestJRE-5-complete"), names.end()) << r.out;
  // The runtime's own files arrive through the proxy at the first try. The optional key
  // list, which this server does not publish, answers 404, and that alone is tried again.
  EXPECT_FALSE(has(r.out.substr(0, r.out.find("Tessaron-keys.p2")), "Retrying")) << r.out;
  std::string seen = server.requestHeaders();
  for (const char* path : {"/Tessaron-TestJRE-version.txt", "/Tessaron-TestJRE-5-archive.p2.l2"}) {
    size_t line = seen.find(std::string(path) + " |");
    ASSERT_NE(line, std::string::npos) << path << "\n" << seen;
    EXPECT_NE(seen.substr(line, seen.find('\n', line) - line).find(" | Via: "), std::string::npos) << seen;
  }
}

}  // namespace

// Updates through patches against the test HTTP server on 127.0.0.1: a GU that has the
// version a patch starts from downloads the patch, not the archive, and builds the same
// folder a full install gives; a patch that fails in any way leaves the full archive to do
// the update.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../net/local_server.h"
#include "archive/lzma.h"
#include "archive_writer.h"
#include "keys.h"
#include "publish.h"
#include "results.h"
#include "java_support.h"
#include "testsupport.h"

namespace {

using jt::javaOut;
using jt::has;
using jt::propsFile;
using jt::copy;

std::string noise(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return bytes;
}

std::string sha256Of(const std::string& path) {
  std::string hex;
  EXPECT_TRUE(ts::succeeded(pack::sha256OfFile(path, &hex)));
  return hex;
}

// Every path below root with its kind, mode (unless left out) and content: what a start would see.
void snapshot(const std::string& root, const std::string& prefix, bool modes, std::map<std::string, std::string>* out) {
  for (const std::string& name : ts::listDir(root + "/" + prefix)) {
    const std::string rel = prefix.empty() ? name : prefix + "/" + name;
    struct stat st;
    ASSERT_EQ(lstat((root + "/" + rel).c_str(), &st), 0);
    std::string mode = modes ? std::to_string(st.st_mode & 07777) : "";
    if (S_ISDIR(st.st_mode)) {
      (*out)[rel] = "folder " + mode;
      snapshot(root, rel, modes, out);
    } else {
      (*out)[rel] = (S_ISREG(st.st_mode) ? "file " : "other ") + mode + " " + sha256Of(root + "/" + rel);
    }
  }
}

std::map<std::string, std::string> snapshotOf(const std::string& root, bool modes = true) {
  std::map<std::string, std::string> out;
  snapshot(root, "", modes, &out);
  return out;
}

const char kPatchName[] = "Tessaron-App-00000000001-to-00000000002-patch.p2.l2";
const char kArchive2[] = "Tessaron-App-00000000002-archive.p2.l2";

class PatchUpdate : public testing::Test {
 public:
  void SetUp() override {
    if (!ts::exists(javaOut("runtime/bin/java")) || !ts::exists(javaOut("gu/lib/xz.jar")) ||
        !ts::exists(javaOut("app/TessaronLaunch")))
      GTEST_SKIP() << "sample Java components not built (no JDK)";
    ASSERT_TRUE(ts::succeeded(pack::generateKeyPair(dir / "vendor.key", &keyHex)));
    master = dir / "Tessaron-App";
    guFolder = master + "/Tessaron-Tessaron-00000000001-complete";
    ts::makeDirs(master);
    copy(javaOut("gu"), guFolder);
    // Version 1 as published and installed; version 2 changes one large file, adds one and
    // removes one.
    v1 = release("v1", {{"data/big.bin", noise(300000, 1)}, {"data/old.txt", "old"}, {"data/keep.txt", "keep"}});
    v2 = release("v2", {{"data/big.bin", noise(300000, 2)}, {"data/new.txt", "new"}, {"data/keep.txt", "keep"}});
    publish("1", v1);
    publish("2", v2);
    ASSERT_TRUE(ts::exists(www + "/" + kPatchName));
    copy(v1, installed1());
  }

  std::string release(const std::string& name, const std::map<std::string, std::string>& files) {
    const std::string folder = dir / name;
    copy(javaOut("app"), folder);
    for (const auto& [path, bytes] : files) {
      ts::makeDirs(folder + "/" + path.substr(0, path.rfind('/')));
      ts::writeFile(folder + "/" + path, bytes);
    }
    return folder;
  }

  void publish(const std::string& version, const std::string& from) {
    pack::PublishSettings p{"App", version, from, dir / "vendor.key", www};
    ASSERT_TRUE(ts::succeeded(pack::publishComponent(p)));
  }

  std::string installed1() const { return master + "/Tessaron-App-00000000001-complete"; }
  std::string downloads() const { return master + "/TessaronDownloads"; }
  // The unfinished downloads the GU keeps.
  std::vector<std::string> parts() const {
    std::vector<std::string> found;
    if (!ts::exists(downloads())) return found;
    for (const std::string& name : ts::listDir(downloads()))
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) found.push_back(name);
    std::sort(found.begin(), found.end());
    return found;
  }
  std::string installed2() const { return master + "/Tessaron-App-00000000002-complete"; }

  // A start of the GU, with the update folder at server path base.
  ts::RunResult start(const std::string& base = "") {
    std::string props = guFolder + "/TSLaunchProperties-1-3";
    ts::writeFile(props, propsFile({{"tsstat_app_name", "App"},
                                    {"tsstat_app_dir", guFolder},
                                    {"tsstat_update_url", server.url(base)},
                                    {"tsstat_tssig_public_key", keyHex}}));
    std::vector<std::string> argv = {javaOut("runtime/bin/java"), "-Dtessaron.gu.checkMs=3000",
                                     "-Dtessaron.gu.startBoundMs=30000", "-cp",
                                     guFolder + "/tessaron-gu.jar:" + guFolder + "/lib/xz.jar",
                                     "tessaron.gu.GuMain", props};
    ts::RunOptions o;
    o.cwd = dir.path();
    o.env = {"TESSARON_SAMPLE_HEADLESS=1", "TESSARON_SAMPLE_MARKER=" + (dir / "marker"), "http_proxy="};
    return ts::run(argv, o);
  }

  // A patch from version 1 to 2 as the server wants it: its list, the records under files/,
  // signed with the vendor's key and named in the signed metadata.
  void servePatch(const std::string& list, const std::map<std::string, std::string>& files,
                  const std::string& patchKey = "") {
    const std::string plain = dir / "crafted.p2", patch = www + "/" + kPatchName;
    {
      FILE* out = fopen(plain.c_str(), "wb");
      ASSERT_NE(out, nullptr);
      EXPECT_TRUE(ts::succeeded(pack::writeBytesRecord(out, "TessaronPatch.txt", list)));
      for (const auto& [path, bytes] : files) EXPECT_TRUE(ts::succeeded(pack::writeBytesRecord(out, path, bytes)));
      fclose(out);
    }
    ASSERT_TRUE(ts::succeeded(pack::signArchive(plain, patchKey.empty() ? dir / "vendor.key" : patchKey)));
    ASSERT_TRUE(ts::succeeded(archive::compressLzma(plain, patch)));
    pack::UpdateMetadata m;
    m.name = "App";
    m.version = "00000000002";
    m.length = ts::readFile(www + "/" + kArchive2).size();
    m.sha256Hex = sha256Of(www + "/" + kArchive2);
    m.expires = time(nullptr) + 3600;
    pack::PatchSummary s;
    s.from = "00000000001";
    s.length = ts::readFile(patch).size();
    s.sha256Hex = sha256Of(patch);
    m.patches.push_back(s);
    ASSERT_TRUE(ts::succeeded(pack::writeUpdateMetadata(m, dir / "vendor.key", www + "/Tessaron-App-update.p2")));
  }

  // The list of version 2 as publish writes it, for rows to spoil.
  std::string listOf2() {
    std::string list = "name App\nfrom 00000000001\nto 00000000002\n";
    for (const auto& [path, what] : snapshotOf(v2))
      list += what.rfind("folder", 0) == 0 ? "folder " + path + "\n"
                                           : "file " + sha256Of(v2 + "/" + path) + " " +
                                                 std::to_string(ts::readFile(v2 + "/" + path).size()) + " " + path +
                                                 "\n";
    return list;
  }

  ts::TempDir dir;
  std::string www = dir / "www";
  ts::LocalServer server{www};
  std::string keyHex, master, guFolder, v1, v2;
};

// The patch alone is downloaded, and the folder it builds is the one the full archive gives.
TEST_F(PatchUpdate, APatchUpdatesToTheFolderAFullInstallGives) {
  ASSERT_TRUE(server.running());
  // What earlier starts left unfinished: an archive of an older version, and of this one.
  ASSERT_EQ(mkdir(downloads().c_str(), 0700), 0);
  ts::writeFile(downloads() + "/Tessaron-App-00000000001-archive.p2.l2.part", "old");
  ts::writeFile(downloads() + "/" + kArchive2 + ".part", "begun");
  ts::RunResult r = start();
  ASSERT_EQ(r.status, 0) << r.out;
  const size_t patchBytes = ts::readFile(www + "/" + kPatchName).size();
  EXPECT_TRUE(has(r.out, "[GU] Update: installed version 00000000002 of App in " + installed2() + ": downloaded " +
                             std::to_string(patchBytes) + " bytes (patch from version 00000000001)"))
      << r.out;
  EXPECT_FALSE(has(server.requests(), kArchive2)) << server.requests();
  EXPECT_EQ(parts(), std::vector<std::string>{});
  std::printf("[ figures  ] one 300000-byte file changed: patch %zu bytes, full archive %zu bytes\n", patchBytes,
              ts::readFile(www + "/" + kArchive2).size());
  const std::map<std::string, std::string> patched = snapshotOf(installed2());
  for (const std::string& name : ts::listDir(master)) EXPECT_NE(name.rfind("TessaronUpdate-", 0), 0u) << name;

  // Without the patch on the server, the same start installs from the full archive.
  ASSERT_EQ(ts::run({"rm", "-rf", installed2()}).status, 0);
  unlink((www + "/" + kPatchName).c_str());
  r = start();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.out, "[GU] Update: verified version 00000000002 of App")) << r.out;
  EXPECT_EQ(snapshotOf(installed2()), patched);
  EXPECT_EQ(patched.count("data/old.txt"), 0u);
  EXPECT_EQ(ts::readFile(installed2() + "/data/big.bin"), noise(300000, 2));
}

// A patch download that breaks off is kept and continued by the next start, which then
// needs nothing of the archive it had begun as well.
TEST_F(PatchUpdate, AnInterruptedPatchDownloadContinuesOnTheNextStart) {
  ASSERT_TRUE(server.running());
  // Every request for version 2's files breaks off after 20000 bytes: three attempts at the
  // patch, then three at the archive, none of them complete.
  ts::RunResult r = start("cutevery/20000/00000000002/");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.out, "to 00000000002 of App was not used (its download did not complete")) << r.out;
  EXPECT_FALSE(ts::exists(installed2()));
  EXPECT_EQ(parts(), (std::vector<std::string>{std::string(kPatchName) + ".part", std::string(kArchive2) + ".part"}));
  EXPECT_FALSE(ts::exists(downloads() + "/TessaronNoPatch-App.txt"));
  // What each attempt kept depends on how much reached the GU before the connection closed; the
  // next start goes on from exactly what is on disk.
  struct stat kept;
  ASSERT_EQ(stat((downloads() + "/" + kPatchName + ".part").c_str(), &kept), 0);
  EXPECT_GT(kept.st_size, 0);
  EXPECT_LE(kept.st_size, 60000);

  r = start();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.out, "[GU] Update: resuming " + server.url(kPatchName) + " at byte " +
                             std::to_string(kept.st_size) + " (HTTP 206)"))
      << r.out;
  EXPECT_TRUE(has(r.out, "(patch from version 00000000001)")) << r.out;
  EXPECT_EQ(ts::readFile(installed2() + "/data/big.bin"), noise(300000, 2));
  EXPECT_EQ(parts(), std::vector<std::string>{});
}

// A patch that failed for good is remembered: later starts fetch the version's archive alone.
TEST_F(PatchUpdate, APatchThatFailedIsNotFetchedAgain) {
  ASSERT_TRUE(server.running());
  std::string patch = www + "/" + kPatchName, bytes = ts::readFile(patch);
  bytes[bytes.size() / 2] ^= 0x55;
  ts::writeFile(patch, bytes);
  // The archive breaks off as well, leaving the version to a later start.
  ts::RunResult r = start("cutevery/20000/archive/");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.out, "was not used (its SHA-256 is not the one the signed metadata states")) << r.out;
  const std::string noPatch = downloads() + "/TessaronNoPatch-App.txt";
  EXPECT_EQ(ts::readFile(noPatch), "2\n");
  struct stat st;
  ASSERT_EQ(lstat(noPatch.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(parts(), std::vector<std::string>{std::string(kArchive2) + ".part"});

  const std::string before = server.requests();
  r = start();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.out, "[GU] Update: the patch to version 00000000002 of App failed here before; downloading the"
                         " full archive"))
      << r.out;
  EXPECT_FALSE(has(server.requests().substr(before.size()), kPatchName)) << server.requests();
  EXPECT_TRUE(has(r.out, "[GU] Update: verified version 00000000002 of App")) << r.out;
  EXPECT_EQ(parts(), std::vector<std::string>{});
}

struct Fallback {
  const char* name;
  std::function<void(PatchUpdate*)> spoil;
  std::string reason;  // in the one line that says the patch was not used
};

void PrintTo(const Fallback& f, std::ostream* os) { *os << f.name; }

class Fallbacks : public PatchUpdate, public testing::WithParamInterface<Fallback> {};

// Every failure of the patch ends in one line and the full archive's install, which gives
// version 2 exactly as published; nothing is written outside the new folder.
TEST_P(Fallbacks, TheFullArchiveInstallsInstead) {
  ASSERT_TRUE(server.running());
  GetParam().spoil(this);
  ts::RunResult r = start();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.out, "[GU] Update: the patch from version 00000000001 to 00000000002 of App was not used (" +
                             GetParam().reason))
      << r.out;
  EXPECT_TRUE(has(r.out, "); downloading the full archive")) << r.out;
  EXPECT_TRUE(has(r.out, "[GU] Update: verified version 00000000002 of App")) << r.out;
  // Version 2 as published; the start then marked it as started well.
  std::map<std::string, std::string> got = snapshotOf(installed2(), false);
  got.erase("TessaronProvenVersion");
  EXPECT_EQ(got, snapshotOf(v2, false));
  EXPECT_FALSE(ts::exists(dir / "outside"));
  EXPECT_FALSE(ts::exists(master + "/outside"));
  EXPECT_EQ(parts(), std::vector<std::string>{});
  for (const std::string& name : ts::listDir(master)) EXPECT_NE(name.rfind("TessaronUpdate-", 0), 0u) << name;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

INSTANTIATE_TEST_SUITE_P(
    Patch, Fallbacks,
    testing::Values(
        Fallback{"CorruptedPatch",
                 [](PatchUpdate* t) {
                   std::string patch = t->www + "/" + kPatchName, bytes = ts::readFile(patch);
                   bytes[bytes.size() / 2] ^= 0x55;
                   ts::writeFile(patch, bytes);
                 },
                 "its SHA-256 is not the one the signed metadata states"},
        Fallback{"InstalledFileChangedLocally",
                 [](PatchUpdate* t) { ts::writeFile(t->installed1() + "/data/keep.txt", "kept, and changed"); },
                 "data/keep.txt is not the file its list states"},
        Fallback{"InstalledFileReplacedByALink",
                 [](PatchUpdate* t) {
                   std::string keep = t->installed1() + "/data/keep.txt";
                   unlink(keep.c_str());
                   ASSERT_EQ(symlink((t->installed1() + "/TessaronLaunch").c_str(), keep.c_str()), 0);
                 },
                 "the installed data/keep.txt is not a plain file"},
        Fallback{"ListStatesAnotherSha256",
                 [](PatchUpdate* t) {
                   std::string list = t->listOf2();
                   t->servePatch(replaced(list, sha256Of(t->installed1() + "/data/keep.txt"), std::string(64, '0')),
                            {{"files/data/big.bin", noise(300000, 2)}, {"files/data/new.txt", "new"}});
                 },
                 "data/keep.txt is not the file its list states"},
        Fallback{"ListLeavesOutAFileOfThePatch",
                 [](PatchUpdate* t) {
                   std::string list = t->listOf2();
                   size_t end = list.find(" data/new.txt\n") + 14, begin = list.rfind('\n', end - 2) + 1;
                   t->servePatch(list.erase(begin, end - begin),
                            {{"files/data/big.bin", noise(300000, 2)}, {"files/data/new.txt", "new"}});
                 },
                 "it holds files its list does not name"},
        Fallback{"ListWithAPathLeavingTheFolder",
                 [](PatchUpdate* t) {
                   t->servePatch(t->listOf2() + "file " + std::string(64, 'a') + " 3 ../../outside\n",
                            {{"files/data/big.bin", noise(300000, 2)}, {"files/data/new.txt", "new"}});
                 },
                 "record path refused: ../../outside"},
        Fallback{"RecordWithAPathLeavingTheFolder",
                 [](PatchUpdate* t) {
                   t->servePatch(t->listOf2(), {{"files/data/big.bin", noise(300000, 2)},
                                        {"files/data/new.txt", "new"},
                                        {"files/../../../outside", "x"}});
                 },
                 "its signature: record path refused: files/../../../outside"},
        // The metadata is the vendor's; the patch it names is signed by another key.
        Fallback{"PatchSignedWithAnUntrustedKey",
                 [](PatchUpdate* t) {
                   std::string otherHex;
                   ASSERT_TRUE(ts::succeeded(pack::generateKeyPair(t->dir / "other.key", &otherHex)));
                   t->servePatch(t->listOf2(), {{"files/data/big.bin", noise(300000, 2)}, {"files/data/new.txt", "new"}},
                                 t->dir / "other.key");
                 },
                 "its signature: the signature does not verify with any trusted key"},
        Fallback{"ListForAnotherVersion",
                 [](PatchUpdate* t) {
                   t->servePatch(replaced(t->listOf2(), "\nto 00000000002\n", "\nto 00000000003\n"),
                                 {{"files/data/big.bin", noise(300000, 2)}, {"files/data/new.txt", "new"}});
                 },
                 "its list is for another component or version"},
        Fallback{"ListForAnotherComponent",
                 [](PatchUpdate* t) {
                   t->servePatch(replaced(t->listOf2(), "name App\n", "name Other\n"),
                                 {{"files/data/big.bin", noise(300000, 2)}, {"files/data/new.txt", "new"}});
                 },
                 "its list is for another component or version"},
        // Even a link to a faithful copy: the installed folder is read without following any.
        Fallback{"InstalledFolderReplacedByALink",
                 [](PatchUpdate* t) {
                   const std::string data = t->installed1() + "/data";
                   copy(data, t->dir / "data-copy");
                   ASSERT_EQ(ts::run({"rm", "-rf", data}).status, 0);
                   ASSERT_EQ(symlink((t->dir / "data-copy").c_str(), data.c_str()), 0);
                 },
                 "the installed data is not a plain folder"}),
    [](const testing::TestParamInfo<Fallback>& info) { return std::string(info.param.name); });

}  // namespace

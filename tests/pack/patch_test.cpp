#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "../archive/archive_fixtures.h"
#include "archive/extract.h"
#include "archive/lzma.h"
#include "publish.h"
#include "results.h"

namespace {

using fixtures::SigningKey;

// Bytes LZMA cannot shrink, so that what a patch saves shows in its size.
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

class Patches : public testing::Test {
 protected:
  // The version folder: a launch file and the given files (path, content).
  std::string release(const std::string& name, const std::map<std::string, std::string>& files) {
    const std::string folder = dir / ("src/" + name);
    ts::makeDirs(folder);
    ts::writeFile(folder + "/TessaronLaunch", "launch");
    for (const auto& [path, bytes] : files) {
      ts::makeDirs(folder + "/" + path.substr(0, path.rfind('/')));
      ts::writeFile(folder + "/" + path, bytes);
    }
    return folder;
  }
  util::Result publish(const std::string& version, const std::string& from, const std::string& out,
                       std::vector<std::string> previous = {}, int patches = 3, std::string* said = nullptr) {
    pack::PublishSettings s{"App", version, from, SigningKey::get().privateKeyPath(), out};
    s.previous = previous;
    s.patches = patches;
    char* text = nullptr;
    size_t size = 0;
    FILE* progress = open_memstream(&text, &size);
    util::Result r = pack::publishComponent(s, progress);
    fclose(progress);
    if (said) *said = std::string(text, size);
    free(text);
    return r;
  }
  // A signed file of the update folder, unpacked into its own folder; the path of that folder.
  std::string unpack(const std::string& file, bool compressed) {
    const std::string to = dir / ("unpacked/" + file.substr(file.rfind('/') + 1));
    std::string plain = file;
    if (compressed) {
      plain = to + ".p2";
      EXPECT_TRUE(ts::succeeded(archive::decompressLzma(file, plain)));
    }
    ts::makeDirs(to);
    archive::ArchiveVerdict verdict = archive::ArchiveVerdict::kNone;
    EXPECT_EQ(archive::extractArchive(nullptr, plain.c_str(), to.c_str(), SigningKey::get().publicKey(), &verdict)
                  .status(),
              util::Status::kOk);
    EXPECT_EQ(verdict, archive::ArchiveVerdict::kVerified) << file;
    return to;
  }
  // The patch lines of the published metadata.
  std::string patchLines(const std::string& out) {
    std::string text = ts::readFile(unpack(out + "/Tessaron-App-update.p2", false) + "/TessaronUpdate.txt");
    return text.substr(text.find("patch-") == std::string::npos ? text.size() : text.find("patch-"));
  }
  ts::TempDir dir;
};

// A patch holds the changed and added files and lists the whole new version
// with every file's SHA-256; the metadata names it with its length and SHA-256.
TEST_F(Patches, APatchHoldsWhatChangedAndListsTheWholeNewVersion) {
  const std::string out = dir / "www";
  const std::string v1 = release("1", {{"lib/app.jar", noise(20000, 1)}, {"lib/old.jar", noise(20000, 2)},
                                       {"lib/base.jar", noise(40000, 5)}, {"doc/readme.txt", "read me"}});
  const std::string v2 = release("2", {{"lib/app.jar", noise(20000, 3)}, {"lib/new.jar", noise(3000, 4)},
                                       {"lib/base.jar", noise(40000, 5)}, {"doc/readme.txt", "read me"}});
  ASSERT_TRUE(ts::succeeded(publish("1", v1, out)));
  EXPECT_EQ(patchLines(out), "");
  std::string said;
  ASSERT_TRUE(ts::succeeded(publish("2", v2, out, {}, 3, &said)));

  const std::string patch = out + "/Tessaron-App-00000000001-to-00000000002-patch.p2.l2";
  ASSERT_TRUE(ts::exists(patch)) << said;
  EXPECT_NE(said.find("Patch from version 00000000001: Tessaron-App-00000000001-to-00000000002-patch.p2.l2, " +
                      std::to_string(ts::readFile(patch).size()) + " bytes (1 changed, 1 added, 1 removed"),
            std::string::npos)
      << said;
  EXPECT_EQ(patchLines(out), "patch-00000000001 " + std::to_string(ts::readFile(patch).size()) + " " +
                                 sha256Of(patch) + "\n");
  // The changed jar and the new one, at about their own size, not the unchanged one.
  EXPECT_LT(ts::readFile(patch).size(), 23000 + 2000u);
  const std::string unpacked = unpack(patch, true);
  EXPECT_EQ(fixtures::treeOf(unpacked), (std::vector<std::string>{"TessaronPatch.txt", "files", "files/lib",
                                                                   "files/lib/app.jar", "files/lib/new.jar"}));
  EXPECT_EQ(ts::readFile(unpacked + "/files/lib/app.jar"), noise(20000, 3));
  EXPECT_EQ(ts::readFile(unpacked + "/TessaronPatch.txt"),
            "name App\nfrom 00000000001\nto 00000000002\n"
            "file " + sha256Of(v2 + "/TessaronLaunch") + " 6 TessaronLaunch\n"
            "folder doc\n"
            "file " + sha256Of(v2 + "/doc/readme.txt") + " 7 doc/readme.txt\n"
            "folder lib\n"
            "file " + sha256Of(v2 + "/lib/app.jar") + " 20000 lib/app.jar\n"
            "file " + sha256Of(v2 + "/lib/base.jar") + " 40000 lib/base.jar\n"
            "file " + sha256Of(v2 + "/lib/new.jar") + " 3000 lib/new.jar\n"
            "removed lib/old.jar\n");
}

// Which earlier versions get a patch: the newest few, from the update folder
// or the folders given as previous, and none that would save nothing.
TEST_F(Patches, PatchesComeFromTheNewestEarlierVersionsFound) {
  std::vector<std::string> versions;
  for (unsigned v = 1; v <= 5; ++v)
    versions.push_back(release(std::to_string(v), {{"lib/base.jar", noise(30000, 9)}, {"lib/app.jar", noise(2000, v)}}));
  auto patchName = [](int from, int to) {
    return "Tessaron-App-0000000000" + std::to_string(from) + "-to-0000000000" + std::to_string(to) +
           "-patch.p2.l2";
  };
  struct Case {
    const char* name;
    std::string out;
    std::vector<std::string> previous;
    int patches;
    std::vector<int> from;  // the versions patched from, newest first
  } cases[] = {
      {"three back by default", dir / "all", {}, 3, {4, 3, 2}},
      {"one back", dir / "one", {}, 1, {4}},
      {"none", dir / "none", {}, 0, {}},
      // Versions 1 to 4 published elsewhere; the fresh folder gets only 5 and its patches.
      {"from a previous folder", dir / "fresh", {dir / "all"}, 2, {4, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.previous.empty()) {
      for (int v = 1; v <= 4; ++v) ASSERT_TRUE(ts::succeeded(publish(std::to_string(v), versions[v - 1], c.out, {}, 0)));
    }
    ASSERT_TRUE(ts::succeeded(publish("5", versions[4], c.out, c.previous, c.patches)));
    std::string lines;
    for (int from : c.from) {
      const std::string patch = c.out + "/" + patchName(from, 5);
      EXPECT_TRUE(ts::exists(patch));
      lines += "patch-0000000000" + std::to_string(from) + " " + std::to_string(ts::readFile(patch).size()) + " " +
               sha256Of(patch) + "\n";
    }
    // The metadata lists them in the order written; every patch in the folder is listed.
    EXPECT_EQ(patchLines(c.out), lines);
    size_t patchFiles = 0;
    for (const std::string& name : ts::listDir(c.out)) patchFiles += name.find("-to-00000000005-patch") != std::string::npos;
    EXPECT_EQ(patchFiles, c.from.size());
  }
  EXPECT_FALSE(ts::exists(dir / "fresh/Tessaron-App-00000000004-archive.p2.l2"));

  // Every file changed: the patch would be larger than the archive, so there is none.
  const std::string other = release("6", {{"lib/base.jar", noise(30000, 10)}, {"lib/app.jar", noise(2000, 11)}});
  std::string said;
  ASSERT_TRUE(ts::succeeded(publish("6", other, dir / "one", {}, 1, &said)));
  EXPECT_NE(said.find("No patch from version 00000000005: it would be "), std::string::npos) << said;
  EXPECT_NE(said.find("no smaller than the archive"), std::string::npos) << said;
  EXPECT_FALSE(ts::exists(dir / ("one/" + patchName(5, 6))));
  EXPECT_EQ(patchLines(dir / "one"), "");
}

// Clients read a patch's list only when it is shorter than the limit of a text
// record; a version with more files than that gets no patch, only its archive.
TEST_F(Patches, NoPatchWhoseListClientsWouldNotRead) {
  std::map<std::string, std::string> files;
  // About 1.1 MiB of list: 2200 lines of a long path, a length and a SHA-256.
  const std::string folder = "lib/" + std::string(200, 'f') + "/";
  for (int i = 0; i < 2200; ++i) files[folder + std::to_string(i) + std::string(240, 'n')] = std::to_string(i);
  const std::string out = dir / "www", v1 = release("1", files);
  files[folder + "0" + std::string(240, 'n')] = "changed";
  const std::string v2 = release("2", files);
  ASSERT_TRUE(ts::succeeded(publish("1", v1, out)));
  std::string said;
  ASSERT_TRUE(ts::succeeded(publish("2", v2, out, {}, 3, &said)));
  EXPECT_NE(said.find("No patch from version 00000000001: its list of the version's files would be "),
            std::string::npos)
      << said;
  EXPECT_NE(said.find(" bytes, more than clients read (1048575)"), std::string::npos) << said;
  EXPECT_FALSE(ts::exists(out + "/Tessaron-App-00000000001-to-00000000002-patch.p2.l2"));
  EXPECT_EQ(patchLines(out), "");
}

}  // namespace

#include <gtest/gtest.h>

#include <ctime>

#include "archive/lzma.h"
#include "../archive/archive_fixtures.h"
#include "archive/extract.h"
#include "publish.h"

namespace {

using fixtures::SigningKey;

// The published archive, decompressed and unpacked into to with the given key.
archive::ArchiveVerdict unpackPublished(const std::string& archivePath, const std::string& to, Rsa_key* key) {
  std::string plain = to + ".p2";
  std::string error;
  EXPECT_TRUE(archive::decompressLzma(archivePath, plain, &error)) << error;
  ts::makeDirs(to);
  archive::ArchiveVerdict verdict = archive::ARCHIVE_NONE;
  EXPECT_EQ(archive::extractArchive(nullptr, plain.c_str(), to.c_str(), key, &verdict), util::Status::kOk);
  return verdict;
}

class Publish : public testing::Test {
 protected:
  void SetUp() override {
    ts::makeDirs(dir / "app/lib");
    ts::writeFile(dir / "app/TessaronLaunch", "launch");
    ts::writeFile(dir / "app/lib/app.jar", std::string(5000, 'j'));
  }
  pack::PublishSettings settings(const std::string& version) {
    pack::PublishSettings s;
    s.name = "App";
    s.version = version;
    s.from = dir / "app";
    s.privateKey = SigningKey::get().privateKeyPath();
    s.out = dir / "www/updates/app";
    return s;
  }
  ts::TempDir dir;
};

TEST_F(Publish, WritesExactlyTheArchiveItsMetadataAndTheVersionFile) {
  std::string error;
  pack::PublishSettings first = settings("42");
  first.expiresDays = 2;
  time_t before = time(nullptr);
  ASSERT_EQ(pack::publishComponent(first, &error), util::Status::kOk) << error;
  const std::string out = dir / "www/updates/app";
  EXPECT_EQ(ts::listDir(out), (std::vector<std::string>{"Tessaron-App-00000000042-archive.p2.l2",
                                                        "Tessaron-App-update.p2", "Tessaron-App-version.txt"}));
  EXPECT_EQ(ts::readFile(out + "/Tessaron-App-version.txt"), "00000000042\n");

  // The metadata is signed and states the archive's name, version, length and SHA-256 (as
  // sha256sum computes it) and an expiry two days on.
  ts::makeDirs(dir / "metadata");
  archive::ArchiveVerdict verdict = archive::ARCHIVE_NONE;
  ASSERT_EQ(archive::extractArchive(nullptr, (out + "/Tessaron-App-update.p2").c_str(), (dir / "metadata").c_str(),
                                    SigningKey::get().publicKey(), &verdict),
            util::Status::kOk);
  EXPECT_EQ(verdict, archive::ARCHIVE_VERIFIED);
  const std::string archivePath = out + "/Tessaron-App-00000000042-archive.p2.l2";
  ts::RunResult sum = ts::run({"sha256sum", archivePath});
  ASSERT_EQ(sum.status, 0);
  char expires[32];
  time_t twoDays = before + 2 * 24 * 3600;
  struct tm parts;
  strftime(expires, sizeof expires, "%Y-%m-%dT%H:%M", gmtime_r(&twoDays, &parts));
  const std::string text = ts::readFile(dir / "metadata/TessaronUpdate.txt");
  EXPECT_EQ(text.substr(0, text.find("expires ")),
            "name App\nversion 00000000042\nlength " + std::to_string(ts::readFile(archivePath).size()) +
                "\nsha256 " + sum.out.substr(0, 64) + "\n");
  EXPECT_EQ(text.substr(text.find("expires ") + 8, 16), expires) << text;
  EXPECT_EQ(unpackPublished(out + "/Tessaron-App-00000000042-archive.p2.l2", dir / "unpacked",
                            SigningKey::get().publicKey()),
            archive::ARCHIVE_VERIFIED);
  EXPECT_EQ(fixtures::treeOf(dir / "unpacked"), fixtures::treeOf(dir / "app"));
  EXPECT_EQ(ts::readFile(dir / "unpacked/lib/app.jar"), std::string(5000, 'j'));

  // The next version replaces the version file; the earlier archive stays for
  // clients that are still fetching it.
  ASSERT_EQ(pack::publishComponent(settings("43"), &error), util::Status::kOk) << error;
  EXPECT_EQ(ts::readFile(out + "/Tessaron-App-version.txt"), "00000000043\n");
  EXPECT_EQ(ts::listDir(out).size(), 4u);
}

TEST_F(Publish, AFailedPublishLeavesThePublishedVersion) {
  std::string error;
  ASSERT_EQ(pack::publishComponent(settings("7"), &error), util::Status::kOk) << error;
  const std::string out = dir / "www/updates/app";
  const std::vector<std::string> before = ts::listDir(out);
  struct Case {
    const char* name;
    std::function<void(pack::PublishSettings*)> change;
    std::string message;
  } cases[] = {
      {"no key", [](pack::PublishSettings* s) { s->privateKey.clear(); }, "must be signed"},
      {"version too long", [](pack::PublishSettings* s) { s->version = "1234567890123456789"; }, "1 to 18 decimal digits"},
      {"version not a number", [](pack::PublishSettings* s) { s->version = "8a"; }, "1 to 18 decimal digits"},
      {"name with a dash", [](pack::PublishSettings* s) { s->name = "My-App"; }, "without '-'"},
      {"missing folder", [&](pack::PublishSettings* s) { s->from = dir / "nothing"; }, "cannot open folder"},
      {"unreadable key", [&](pack::PublishSettings* s) { s->privateKey = dir / "app/TessaronLaunch"; }, "cannot read key file"},
      {"expiry of no days", [](pack::PublishSettings* s) { s->expiresDays = 0; }, "--expires must be 1 to 3650 days"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pack::PublishSettings s = settings("8");
    c.change(&s);
    error.clear();
    EXPECT_EQ(pack::publishComponent(s, &error), util::Status::kFailed);
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(ts::listDir(out), before);
    EXPECT_EQ(ts::readFile(out + "/Tessaron-App-version.txt"), "00000000007\n");
  }
}

TEST_F(Publish, KeyListIsASignedArchiveOfKeyTexts) {
  std::string error;
  const std::vector<std::string> keys = {"30820222ABCD", "3082022200ff"};
  ASSERT_EQ(pack::publishKeyList(keys, SigningKey::get().privateKeyPath(), dir / "www", &error, 5), util::Status::kOk)
      << error;
  EXPECT_EQ(ts::listDir(dir / "www"), std::vector<std::string>{"Tessaron-keys.p2"});
  ts::makeDirs(dir / "keys");
  archive::ArchiveVerdict verdict = archive::ARCHIVE_NONE;
  ASSERT_EQ(archive::extractArchive(nullptr, (dir / "www/Tessaron-keys.p2").c_str(), (dir / "keys").c_str(),
                                    SigningKey::get().publicKey(), &verdict),
            util::Status::kOk);
  EXPECT_EQ(verdict, archive::ARCHIVE_VERIFIED);
  EXPECT_EQ(ts::readFile(dir / "keys/TessaronKeys.txt"), "sequence 5\n30820222ABCD\n3082022200ff\n");
  EXPECT_EQ(pack::publishKeyList({"not hex"}, SigningKey::get().privateKeyPath(), dir / "www", &error),
            util::Status::kFailed);
}

}  // namespace

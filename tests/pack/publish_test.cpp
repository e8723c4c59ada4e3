/*
 * Tests pack::publishComponent and pack::publishKeyList by building a component folder in a
 * temporary directory and publishing it, signed with the fixture key, into an update folder. Each
 * test then reads back what was written: the file names, the version file, the signed metadata
 * archive and the LZMA-compressed signed archive, which is decompressed and extracted with the
 * matching public key. Failure cases check that a refused publish names the problem and leaves the
 * update folder exactly as it was listed before. The config test runs the tessaron-pack binary
 * instead of calling the library.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "archive/lzma.h"
#include "../archive/archive_fixtures.h"
#include "archive/extract.h"
#include "launch_file.h"
#include "publish.h"
#include "results.h"

namespace {

using fixtures::SigningKey;

// The published archive, decompressed and unpacked into to with the given key.
archive::ArchiveVerdict unpackPublished(const std::string& archivePath, const std::string& to, Rsa_key* key) {
  // The decompressed copy sits beside the target folder as to plus ".p2", so it is not inside the
  // tree that treeOf later compares.
  std::string plain = to + ".p2";
  // Published archives are LZMA-compressed (".l2"), and extractArchive reads the plain signed
  // archive, so decompression has to come first.
  EXPECT_TRUE(ts::succeeded(archive::decompressLzma(archivePath, plain)));
  ts::makeDirs(to);
  // Starting at kNone lets a caller tell a verdict that extractArchive never set apart from
  // kVerified; the verdict is returned for the caller to check.
  archive::ArchiveVerdict verdict = archive::ArchiveVerdict::kNone;
  EXPECT_EQ(archive::extractArchive(nullptr, plain.c_str(), to.c_str(), key, &verdict).status(), util::Status::kOk);
  return verdict;
}

class Publish : public testing::Test {
 protected:
  // Every test starts from a folder that can be started: the launch file TessaronLaunch plus one
  // jar. Without the launch file publish refuses, as a case in
  // AFailedPublishLeavesThePublishedVersion shows.
  void SetUp() override {
    ts::makeDirs(dir / "app/lib");
    ts::writeFile(dir / "app/TessaronLaunch", "launch");
    ts::writeFile(dir / "app/lib/app.jar", std::string(5000, 'j'));
  }
  // SetUp does not create out, a nested path under www, so the first publish in each test has to
  // make it.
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
  pack::PublishSettings first = settings("42");
  first.expiresDays = 2;
  // Taken before publishing because the expected expiry is this time plus two days; the check
  // compares only down to the minute.
  time_t before = time(nullptr);
  ASSERT_TRUE(ts::succeeded(pack::publishComponent(first)));
  const std::string out = dir / "www/updates/app";
  // Exactly three files. The version is zero-padded to eleven digits, so "42" becomes
  // "00000000042" in every name and in the version file.
  EXPECT_EQ(ts::listDir(out), (std::vector<std::string>{"Tessaron-App-00000000042-archive.p2.l2",
                                                        "Tessaron-App-update.p2", "Tessaron-App-version.txt"}));
  EXPECT_EQ(ts::readFile(out + "/Tessaron-App-version.txt"), "00000000042\n");

  // The metadata is signed and states the archive's name, version, length and SHA-256 (as
  // sha256sum computes it) and an expiry two days on.
  ts::makeDirs(dir / "metadata");
  archive::ArchiveVerdict verdict = archive::ArchiveVerdict::kNone;
  // The metadata file is a signed archive that is not compressed, so it is extracted directly with
  // no decompressLzma step.
  ASSERT_EQ(archive::extractArchive(nullptr, (out + "/Tessaron-App-update.p2").c_str(), (dir / "metadata").c_str(),
                                    SigningKey::get().publicKey(), &verdict)
                .status(),
            util::Status::kOk);
  EXPECT_EQ(verdict, archive::ArchiveVerdict::kVerified);
  const std::string archivePath = out + "/Tessaron-App-00000000042-archive.p2.l2";
  // sha256sum gives an independent digest; its output starts with the 64 hex characters compared
  // below.
  ts::RunResult sum = ts::run({"sha256sum", archivePath});
  ASSERT_EQ(sum.status, 0);
  char expires[32];
  // 2 * 24 * 3600 = 172800 seconds, the two days set in expiresDays.
  time_t twoDays = before + 2 * 24 * 3600;
  struct tm parts;
  // "%Y-%m-%dT%H:%M" gives 16 characters, which matches the 16 read after "expires " (8
  // characters) in the check below.
  strftime(expires, sizeof expires, "%Y-%m-%dT%H:%M", gmtime_r(&twoDays, &parts));
  const std::string text = ts::readFile(dir / "metadata/TessaronUpdate.txt");
  // Everything before the expires line must match exactly, which fixes the order name, version,
  // length, sha256.
  EXPECT_EQ(text.substr(0, text.find("expires ")),
            "name App\nversion 00000000042\nlength " + std::to_string(ts::readFile(archivePath).size()) +
                "\nsha256 " + sum.out.substr(0, 64) + "\n");
  EXPECT_EQ(text.substr(text.find("expires ") + 8, 16), expires) << text;
  EXPECT_EQ(
      unpackPublished(out + "/Tessaron-App-00000000042-archive.p2.l2", dir / "unpacked", SigningKey::get().publicKey()),
      archive::ArchiveVerdict::kVerified);
  // The unpacked tree must equal the source folder, so the archive adds no entries and drops none.
  EXPECT_EQ(fixtures::treeOf(dir / "unpacked"), fixtures::treeOf(dir / "app"));
  EXPECT_EQ(ts::readFile(dir / "unpacked/lib/app.jar"), std::string(5000, 'j'));

  // The next version replaces the version file; the earlier archive stays for
  // clients that are still fetching it.
  // (Patches have their own tests.)
  pack::PublishSettings second = settings("43");
  // With no patches asked for, the listing below holds only archives, the metadata and the version
  // file.
  second.patches = 0;
  ASSERT_TRUE(ts::succeeded(pack::publishComponent(second)));
  EXPECT_EQ(ts::readFile(out + "/Tessaron-App-version.txt"), "00000000043\n");
  // Version 42's archive is still listed beside 43's.
  EXPECT_EQ(ts::listDir(out), (std::vector<std::string>{"Tessaron-App-00000000042-archive.p2.l2",
                                                        "Tessaron-App-00000000043-archive.p2.l2",
                                                        "Tessaron-App-update.p2", "Tessaron-App-version.txt"}));
}

TEST_F(Publish, AFailedPublishLeavesThePublishedVersion) {
  ASSERT_TRUE(ts::succeeded(pack::publishComponent(settings("7"))));
  const std::string out = dir / "www/updates/app";
  // Snapshot of the folder after the good publish of version 7, compared after every failing case.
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
      {"patches too far back", [](pack::PublishSettings* s) { s->patches = 21; }, "--patches must be 0 to 20 versions"},
      {"missing previous folder", [&](pack::PublishSettings* s) { s->previous = {dir / "nothing"}; },
       "--previous: " + dir / "nothing" + " is not a folder of earlier published archives"},
      // Every client would refuse it, and download it again on every start.
      {"folder without a launch file",
       [&](pack::PublishSettings* s) {
         ts::makeDirs(dir / "bare/lib");
         ts::writeFile(dir / "bare/lib/app.jar", "jar");
         s->from = dir / "bare";
       },
       "has no launch file (TessaronLaunch), so no client could start what it installs: publish with the build config"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from valid settings for version 8 and changes one field, so the checked
    // message comes from that one mistake.
    pack::PublishSettings s = settings("8");
    // Cases: "1234567890123456789" has 19 digits, one more than allowed; 21 patches is one past
    // the limit of 20.
    c.change(&s);
    util::Result published = pack::publishComponent(s);
    EXPECT_EQ(published.status(), util::Status::kFailed);
    EXPECT_NE(published.message().find(c.message), std::string::npos) << published.message();
    // A refused publish leaves nothing new in the folder, and the version file still names 7.
    EXPECT_EQ(ts::listDir(out), before);
    EXPECT_EQ(ts::readFile(out + "/Tessaron-App-version.txt"), "00000000007\n");
  }
}

// publish --config takes build's config and component: the name, version,
// folder and key from the config, and the launch file written from
// [app.launch] into the archive, the folder left as it was. Its mistakes name
// the key and the file.
TEST_F(Publish, ConfigComponentIsPublishedWithItsLaunchFile) {
  // This folder has no launch file; the config's [app.launch] table has to supply it.
  ts::makeDirs(dir / "bare/lib");
  ts::writeFile(dir / "bare/lib/app.jar", "jar");
  const std::string config = dir / "app.toml";
  // The config gives the key, the installer's app_name "Editor" (used in the published file names)
  // and app version 3. The folder "bare" is relative and resolves to dir/bare, the path the error
  // at the end names.
  ts::writeFile(config, "key = \"" + SigningKey::get().privateKeyPath() +
                            "\"\n[installer]\napp_name = \"Editor\"\n[app]\nversion = 3\nfolder = \"bare\"\n"
                            "[app.launch]\nmain_class = \"ed.Main\"\nclass_path = [\"lib/app.jar\"]\n");
  // Extra arguments go after the fixed ones, so each case's --set options override values from the
  // config file.
  auto publish = [&](std::vector<std::string> extra, const std::string& component = "app") {
    std::vector<std::string> args = {ts::binPath("tessaron-pack"), "publish", "--config", config, "--component",
                                     component, "--out", dir / "www"};
    args.insert(args.end(), extra.begin(), extra.end());
    return ts::run(args);
  };
  ts::RunResult r = publish({});
  ASSERT_EQ(r.status, 0) << r.out;
  // The published name comes from installer.app_name, not from the component name "app".
  EXPECT_EQ(ts::readFile(dir / "www/Tessaron-Editor-version.txt"), "00000000003\n");
  EXPECT_EQ(unpackPublished(dir / "www/Tessaron-Editor-00000000003-archive.p2.l2", dir / "unpacked",
                            SigningKey::get().publicKey()),
            archive::ArchiveVerdict::kVerified);
  // The expected launch file is built from the same fields that [app.launch] gives. classOnUpdate
  // is set to the main class, and launchFileBytes produces the bytes to compare.
  pack::LaunchFileFields expected;
  expected.mainClass = expected.classOnUpdate = "ed.Main";
  expected.appName = "Editor";
  expected.classpath = {"lib/app.jar"};
  std::string bytes;
  ASSERT_TRUE(ts::succeeded(pack::launchFileBytes(expected, &bytes)));
  EXPECT_EQ(ts::readFile(dir / "unpacked/TessaronLaunch"), bytes);
  // The launch file is written only into the archive; the source folder keeps no copy.
  EXPECT_FALSE(ts::exists(dir / "bare/TessaronLaunch"));

  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::string component, error;
  } cases[] = {
      {"class path entry missing", {"--set", "app.launch.class_path=[\"lib/other.jar\"]"}, "app",
       config + ": app.launch.class_path: \"lib/other.jar\" is not in the component folder"},
      {"no version", {"--set", "app.version="}, "app", config + ": app.version is not given"},
      {"runtime without a name", {}, "runtime", config + ": runtime.name is not given"},
  };
  // Cases: "app.version=" sets the version to nothing, and the config has no [runtime] table. Each
  // error must name the config file and the key.
  for (const Case& c : cases) {
    r = publish(c.extra, c.component);
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find(c.error), std::string::npos) << c.name << "\n" << r.out;
  }
  // Neither the config nor the folder gives a launch file.
  std::string text = ts::readFile(config);
  // Cutting the text at "[app.launch]" removes that table and everything after it, leaving no
  // launch file from either source.
  ts::writeFile(config, text.substr(0, text.find("[app.launch]")));
  r = publish({});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(config + ": app.launch is not given, and " + dir / "bare" +
                       " has no launch file (TessaronLaunch) either"),
            std::string::npos)
      << r.out;
}

TEST_F(Publish, KeyListIsASignedArchiveOfKeyTexts) {
  // Key texts are hex strings and are written into the list as given, case included.
  const std::vector<std::string> keys = {"30820222ABCD", "3082022200ff"};
  // 5 is the sequence number and becomes the list's first line, "sequence 5".
  ASSERT_TRUE(ts::succeeded(pack::publishKeyList(keys, SigningKey::get().privateKeyPath(), dir / "www", 5)));
  EXPECT_EQ(ts::listDir(dir / "www"), std::vector<std::string>{"Tessaron-keys.p2"});
  ts::makeDirs(dir / "keys");
  archive::ArchiveVerdict verdict = archive::ArchiveVerdict::kNone;
  ASSERT_EQ(archive::extractArchive(nullptr, (dir / "www/Tessaron-keys.p2").c_str(), (dir / "keys").c_str(),
                                    SigningKey::get().publicKey(), &verdict)
                .status(),
            util::Status::kOk);
  EXPECT_EQ(verdict, archive::ArchiveVerdict::kVerified);
  EXPECT_EQ(ts::readFile(dir / "keys/TessaronKeys.txt"), "sequence 5\n30820222ABCD\n3082022200ff\n");
  // Text that is not hex is refused; this call leaves out the sequence argument.
  EXPECT_EQ(pack::publishKeyList({"not hex"}, SigningKey::get().privateKeyPath(), dir / "www").status(),
            util::Status::kFailed);
}

}  // namespace

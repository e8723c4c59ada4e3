// inspect, verify and extract on good and damaged installers: each ends,
// with one clear error and a non-zero status on anything damaged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.h"
#include "keys.h"
#include "tail_writer.h"
#include "results.h"

namespace {

using e2e::javaOut;

// Runs the tessaron-pack binary with the given arguments and returns its exit status and output.
ts::RunResult pack(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {ts::binPath("tessaron-pack")};
  argv.insert(argv.end(), args.begin(), args.end());
  return ts::run(argv);
}

class ReadBack : public testing::Test {
 protected:
  void SetUp() override {
    // The sample Java components are built separately; without them there is no installer to test.
    if (!e2e::sampleComponentsBuilt()) GTEST_SKIP() << "sample components not built";
    e2e::writeSplash(dir_ / "splash.png");
    pack::WrapperSettings s = e2e::sampleSettings(dir_ / "splash.png");
    // App version 1 and runtime version 5 give the names Tessaron-App-00000000001 and
    // Tessaron-TestJRE-00000000005 checked below.
    s.appVersion = "1";
    s.guVersion = "1";
    s.jreVersion = "5";
    s.jreFolder = javaOut("fake-runtime");
    good_ = e2e::buildInstaller(s, dir_ / "good");
    bytes_ = ts::readFile(good_);
    std::string hex;
    // vendor.pub holds the key the installer was built with, and other.pub holds a different key
    // that verify must reject.
    ASSERT_TRUE(ts::succeeded(pack::publicKeyHexOf(e2e::signingKey(0), &hex)));
    ts::writeFile(dir_ / "vendor.pub", hex + "\n");
    ASSERT_TRUE(ts::succeeded(pack::publicKeyHexOf(e2e::signingKey(1), &hex)));
    ts::writeFile(dir_ / "other.pub", hex + "\n");
  }

  // Writes a damaged copy of the installer under the given name and returns its path.
  std::string variant(const std::string& name, const std::string& bytes) {
    ts::writeFile(dir_ / name, bytes);
    return dir_ / name;
  }

  // Where the application archive's content starts.
  size_t appArchive() const {
    // The record's name with its NUL terminator. The explicit 39 is the name's 38 characters plus
    // the NUL, which a plain literal constructor would stop before.
    std::string record("Tessaron-App-00000000001-archive.p2.l2\0", 39);
    size_t at = bytes_.find(record);
    EXPECT_NE(at, std::string::npos);
    // After the name comes a NUL-terminated field, the length that longerAppArchive replaces. The
    // content starts just past that field's NUL.
    return bytes_.find('\0', at + record.size()) + 1;
  }
  // The application archive's length made larger than all that follows it, the
  // rest of the file left whole.
  std::string longerAppArchive() const {
    std::string copy = bytes_;
    std::string record("Tessaron-App-00000000001-archive.p2.l2\0", 39);
    size_t at = copy.find(record) + record.size();
    // Only the length digits change, to 99999999999; every byte after that field is kept.
    copy.replace(at, copy.find('\0', at) - at, "99999999999");
    return copy;
  }
  std::string flipped() {
    std::string copy = bytes_;
    // A byte 200 into the app archive is XORed with 0x55, so the content no longer matches its
    // signature.
    size_t at = appArchive() + 200;
    copy[at] = static_cast<char>(copy[at] ^ 0x55);
    return variant("flipped", copy);
  }

  ts::TempDir dir_;
  std::string good_;
  std::string bytes_;
};

TEST_F(ReadBack, GoodAndDamagedInstallers) {
  std::string renamed = bytes_;
  // The record's name in the tail, not the stub's own text.
  size_t record = renamed.find(std::string("0\0lzma64\0", 9), renamed.find(pack::tailMarker()));
  ASSERT_NE(record, std::string::npos);
  // record + 2 is where "lzma64" starts. "../l64" has the same six bytes, so no later offset
  // moves.
  renamed.replace(record + 2, 6, "../l64");
  struct Case {
    const char* name;
    std::string path;
    int inspect, verify, extract;  // expected statuses
    std::string error;             // in every failing command's output
  } cases[] = {
      {"good", good_, 0, 0, 0, ""},
      {"cut inside an archive", variant("truncated", bytes_.substr(0, appArchive() + 100)), 1, 1, 1, "the file is cut short"},
      {"archive longer than the tail holds", variant("overlong", longerAppArchive()), 1, 1, 1,
       "record Tessaron-App-00000000001-archive.p2.l2 is cut short"},
      {"cut inside the Params section", variant("cut", bytes_.substr(0, bytes_.size() - 100)), 1, 1, 1, "the file is cut short"},
      {"appended to", variant("appended", bytes_ + "trailing"), 0, 1, 0, "8 bytes follow the end of the installer"},
      {"byte flipped", flipped(), 1, 1, 1, "Tessaron-App-00000000001"},
      {"tail-less", ts::binPath("tessaron"), 1, 1, 1, "has no installer tail"},
      {"record leaving the folder", variant("renamed", renamed), 0, 0, 1, "the record \"../l64\" is not a plain file name"},
  };
  // In the cases, an appended file fails only verify ("trailing" is 8 bytes), and the renamed
  // record fails only extract. Every other damaged file fails all three commands.
  int n = 0;
  for (const Case& c : cases) {
    // Each case extracts into its own fresh folder, so an earlier case's output cannot make a
    // later one fail with "is not empty".
    std::string to = dir_ / ("extracted" + std::to_string(++n));
    struct Command {
      const char* what;
      std::vector<std::string> args;
      int expected;
    } commands[] = {
        {"inspect", {"inspect", "--verify", c.path}, c.inspect},
        {"verify", {"verify", c.path, "--key", dir_ / "vendor.pub"}, c.verify},
        {"extract", {"extract", c.path, "--to", to}, c.extract},
    };
    for (const Command& command : commands) {
      ts::RunResult r = pack(command.args);
      EXPECT_EQ(r.status, command.expected) << c.name << ": " << command.what << "\n" << r.out;
      if (command.expected != 0) {
        EXPECT_NE(r.out.find(c.error), std::string::npos) << c.name << ": " << command.what << "\n" << r.out;
      }
      // Damage has to be reported in the tool's own words, never with a lower-level "Could not
      // find marker" message.
      EXPECT_EQ(r.out.find("Could not find marker"), std::string::npos) << r.out;
      // A failing command prints exactly one line starting "tessaron-pack: ", and a passing
      // command prints none.
      EXPECT_EQ(ts::countOccurrences(r.out, "tessaron-pack: "), command.expected ? 1u : 0u) << r.out;
    }
  }
  // The "../l64" record must not be written beside the extract folders.
  EXPECT_FALSE(ts::exists(dir_ / "l64"));
}

TEST_F(ReadBack, ReportsEachArchiveAndTheKey) {
  ts::RunResult r = pack({"inspect", good_});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Key fingerprint        SHA256:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Tessaron-App-00000000001-archive.p2.l2             archive"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  jre_name=TestJRE\n"), std::string::npos) << r.out;

  r = pack({"verify", good_});
  EXPECT_EQ(r.status, 0) << r.out;
  // verify prints one " verified" line per archive, three for this installer.
  EXPECT_EQ(ts::countOccurrences(r.out, " verified\n"), 3u) << r.out;
  r = pack({"verify", good_, "--key", dir_ / "other.pub"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("the installer's key is not the expected one"), std::string::npos) << r.out;
  // A private key file is accepted as --key, since it identifies the same public key.
  r = pack({"verify", good_, "--key", e2e::signingKey(0)});  // the private key file names the same key
  EXPECT_EQ(r.status, 0) << r.out;

  // A flipped archive is rejected and its folder stays empty; the others are whole.
  ts::RunResult x = pack({"extract", flipped(), "--to", dir_ / "x"});
  EXPECT_EQ(x.status, 1) << x.out;
  EXPECT_NE(x.out.find("Tessaron-App-00000000001/ "), std::string::npos) << x.out;
  // The flipped archive's folder exists but holds nothing.
  EXPECT_TRUE(ts::listDir(dir_ / "x/Tessaron-App-00000000001").empty());
  x = pack({"extract", good_, "--to", dir_ / "y"});
  ASSERT_EQ(x.status, 0) << x.out;
  EXPECT_EQ(ts::readFile(dir_ / "y/Tessaron-App-00000000001/TessaronLaunch"), ts::readFile(javaOut("app/TessaronLaunch")));
  EXPECT_EQ(ts::readFile(dir_ / "y/Tessaron-TestJRE-00000000005/bin/java"), ts::readFile(javaOut("fake-runtime/bin/java")));
  // The extracted version file has no trailing newline.
  EXPECT_EQ(ts::readFile(dir_ / "y/Tessaron-App-version.txt"), "00000000001");
  // Only into a new or empty folder.
  x = pack({"extract", good_, "--to", dir_ / "y"});
  EXPECT_EQ(x.status, 1);
  EXPECT_NE(x.out.find("is not empty"), std::string::npos) << x.out;
}

}  // namespace

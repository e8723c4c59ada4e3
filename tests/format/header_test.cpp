/*
 * Tests that the header's field limits agree between the builder and the launcher's reader.
 * kHeaderFields pairs each label and read size with a member pointer into the builder's
 * TailHeaderFields (written) and one into the reader's TailHeader (read), so each test walks a
 * single table. The builder must refuse any field one character past longestField. A header filled
 * exactly to the limits must come back whole through readTailHeader, through tessaron-pack
 * inspect, and through the launcher's own log.
 */
#include "format/header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/fields.h"
#include "format/markers.h"
#include "tail_writer.h"
#include "testsupport.h"
#include "util/holders.h"
#include "results.h"

using util::UniqueFile;
using util::UniqueMem;

namespace {

// Every field at the longest length the launcher reads whole, each with its
// own letter so a shift between fields cannot go unnoticed.
pack::TailHeaderFields headerAtLimits() {
  pack::TailHeaderFields header;
  for (int i = 0; i < format::kHeaderFieldCount; ++i) {
    const format::HeaderField& f = format::kHeaderFields[i];
    // Field i is filled with the letter 'A'+i, so a field that spilled into its neighbour would
    // show up as a wrong letter.
    header.*f.written = std::string(format::longestField(f.size), static_cast<char>('A' + i));
  }
  return header;
}

std::vector<std::string> lines(const std::string& text) { return ts::splitLines(text); }

TEST(Header, LimitsAreTheLaunchersReadSizes) {
  // The lengths are spelled out, so any change to the table's sizes must also change this list.
  std::vector<std::pair<std::string, size_t>> expected = {
      {"App Name", 1022},        {"App Version", 1022},        {"JRE Version", 1022},  {"GU Version", 1022},
      {"Min Splash MS", 1022},   {"Signature Public Key", 8190}, {"Can Override Splash", 1022},
      {"Install Type", 1022},    {"Silent Parameter", 1022},   {"Required Java Version", 1022},
      {"Update URL", 4998}};
  // The count is asserted first so the loop never indexes expected past its end.
  ASSERT_EQ(expected.size(), static_cast<size_t>(format::kHeaderFieldCount));
  for (int i = 0; i < format::kHeaderFieldCount; ++i) {
    EXPECT_EQ(format::kHeaderFields[i].label, expected[i].first) << i;
    EXPECT_EQ(format::longestField(format::kHeaderFields[i].size), expected[i].second) << expected[i].first;
  }
}

// One character over the limit would shift every later field for the launcher.
TEST(Header, BuilderRefusesEachFieldOneCharacterOverItsLimit) {
  ts::TempDir dir;
  for (const format::HeaderField& f : format::kHeaderFields) {
    pack::TailHeaderFields header = headerAtLimits();
    (header.*f.written).push_back('x');
    std::string out = dir / "installer";
    const std::string error = pack::writeInstaller(ts::binPath("tessaron"), out, header, {}, {}).message();
    EXPECT_FALSE(error.empty()) << f.label;
    // The error must name the field in quotes and state its limit, and no output file may remain.
    EXPECT_NE(error.find(std::string("\"") + f.label + "\""), std::string::npos) << error;
    EXPECT_NE(error.find(std::to_string(format::longestField(f.size))), std::string::npos) << error;
    EXPECT_FALSE(ts::exists(out)) << f.label;
  }
  pack::TailHeaderFields withNul;
  // An embedded NUL is refused even though the value is far below its limit, because each field is
  // stored NUL-terminated.
  withNul.installType = std::string("perm_user\0x", 11);
  const std::string error = pack::writeInstaller(ts::binPath("tessaron"), dir / "nul", withNul, {}, {}).message();
  EXPECT_FALSE(error.empty());
  EXPECT_NE(error.find("\"Install Type\""), std::string::npos) << error;
}

// The reported fault: a 2,000-character silent parameter made an installer
// whose header the launcher read shifted. The command refuses it now.
TEST(Header, PackCommandRefusesAnOverLongSilentParameter) {
  ts::TempDir dir;
  ts::RunResult r = ts::run({ts::binPath("tessaron-pack"), "wrapper", "--out", dir / "installer", "--app-name", "App",
                             "--silent-param", std::string(2000, 's')});
  EXPECT_EQ(r.status, 1) << r.out;
  // 2000 characters against the 1022 limit of the Silent Parameter field.
  EXPECT_NE(r.out.find("\"Silent Parameter\" has 2000 characters; the installer reads at most 1022"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(ts::exists(dir / "installer"));
}

class HeaderAtLimits : public testing::Test {
 protected:
  void SetUp() override {
    header_ = headerAtLimits();
    // Valid hex, so the launcher's key line shows the whole field was read.
    header_.publicKeyHex = std::string(format::longestField(8192), 'A');
    // One three-byte record and a k=v pair follow the header, so the reader test can check where
    // the first record starts.
    ASSERT_TRUE(ts::succeeded(
        pack::writeInstaller(ts::binPath("tessaron"), installer(), header_, {{"blob", "", "abc", 0}}, {{"k", "v"}})));
  }
  std::string installer() const { return dir_ / "installer"; }

  ts::TempDir dir_;
  pack::TailHeaderFields header_;
};

TEST_F(HeaderAtLimits, LaunchersReaderGetsEveryFieldWhole) {
  UniqueFile in(fopen(installer().c_str(), "rb"));
  UniqueMem<unsigned char> marker(format::allocAndInitMarker());
  ASSERT_GT(format::locateTailMarker(in.get(), marker.get()), 0);
  format::TailHeader read{};
  testing::internal::CaptureStdout();
  // The test expects -1 from readTailHeader for this full header, with nothing printed, meaning no
  // field triggered a length warning.
  EXPECT_EQ(format::readTailHeader(in.get(), &read), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  for (const format::HeaderField& f : format::kHeaderFields)
    EXPECT_EQ(std::string(read.*f.read), header_.*f.written) << f.label;
  format::releaseTailHeader(&read);
  // The first record follows the header directly.
  UniqueMem<char> type(format::readString(in.get(), "Archive File Type"));
  UniqueMem<char> path(format::readString(in.get(), "Archive File Path"));
  EXPECT_STREQ(type.get(), "0");
  EXPECT_STREQ(path.get(), "blob");
}

TEST_F(HeaderAtLimits, InspectShowsEveryFieldWhole) {
  ts::RunResult r = ts::run({ts::binPath("tessaron-pack"), "inspect", installer()});
  ASSERT_EQ(r.status, 0) << r.out.substr(0, 2000);
  std::vector<std::string> shown = lines(r.out);
  for (const format::HeaderField& f : format::kHeaderFields) {
    std::string label = f.label;
    // inspect pads each label to 22 columns and adds one space before the value, so each expected
    // line is rebuilt the same way.
    label.resize(22, ' ');
    // The public key is shown as a summary instead of its hex: 8190 hex digits make 4095 bytes.
    std::string value = f.read == &format::TailHeader::publicKeyHex ? "RSA, 4095 bytes of DER" : header_.*f.written;
    EXPECT_NE(std::find(shown.begin(), shown.end(), label + " " + value), shown.end()) << f.label;
  }
  EXPECT_NE(r.out.find("  blob"), std::string::npos);
  EXPECT_NE(r.out.find("  k=v\n"), std::string::npos);
  // No reader warning may appear anywhere in the output.
  EXPECT_EQ(r.out.find("WARNING"), std::string::npos);
}

// The launcher itself, run in a private home: its log shows the fields it
// acts on, whole, and no field reader warning.
TEST_F(HeaderAtLimits, LauncherLogShowsTheFieldsWhole) {
  if (!ts::sandboxAvailable()) GTEST_SKIP() << "no private mount namespace here";
  ts::makeDirs(dir_ / "home");
  ts::makeDirs(dir_ / "opt");
  ts::RunOptions options;
  // Home and opt point into the test directory, so the launcher's work stays inside it.
  options.sandboxHome = dir_ / "home";
  options.sandboxOpt = dir_ / "opt";
  options.cwd = dir_.path();
  ts::RunResult r = ts::run({installer()}, options);
  // Each log line is matched with its trailing newline, so a value cut short would not match as a
  // prefix.
  EXPECT_NE(r.out.find("[Extractor] Will use Static Update URL: " + header_.updateUrl + "\n"), std::string::npos);
  EXPECT_NE(r.out.find("[Extractor] Required Java version " + header_.requiredJavaVersion + "\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("[Extractor] Processed public key of length 4095\n"), std::string::npos);
  EXPECT_EQ(r.out.find("STRING TOO LONG"), std::string::npos);
}

}  // namespace

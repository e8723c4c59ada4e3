/*
 * Tests the format library's low-level readers: the two marker builders, scanToMarker's search,
 * the readString, readInt and readBoolean field parsers, and the fast locate functions checked
 * against a full scan. Memory puts a private copy of a byte string behind a read-only FILE from
 * fmemopen, so each reader gets a FILE* as it would for a real file. readString warns on stdout
 * when a field is cut, and stdout is captured wherever output is checked or would disturb a test.
 * Reading a field right after a marker is found shows that the stream was left just past the
 * marker.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "format/fields.h"
#include "format/markers.h"
#include "tail_writer.h"
#include "testsupport.h"
#include "util/holders.h"
#include "results.h"

using util::UniqueFile;
using util::UniqueMem;

namespace {

using format::allocAndInitMarker;
using format::initParamsMarker;
using format::locateParamsMarker;
using format::locateTailMarker;
using format::readBoolean;
using format::readInt;
using format::readString;
using format::scanToMarker;

struct Memory {
  // copy is declared before file, so it is already constructed when data() assigns the bytes to it
  // and hands its buffer to fmemopen; the buffer then lives exactly as long as the stream.
  explicit Memory(const std::string& bytes) : file(fmemopen(const_cast<char*>(data(bytes)), bytes.size(), "rb")) {}
  const char* data(const std::string& bytes) {
    copy = bytes;
    return copy.data();
  }
  std::string copy;
  UniqueFile file;
};

std::string tailMarker() { return pack::tailMarker(); }

TEST(Markers, ProgramBuildsBothMarkersWithTheirKnownBytes) {
  // Only a few bytes at fixed positions are checked, which is enough to catch a change in either
  // marker's length or layout.
  const std::string t = tailMarker();
  ASSERT_EQ(t.size(), 128u);
  EXPECT_EQ(static_cast<unsigned char>(t[0]), 0x1D);
  EXPECT_EQ(t[47], '\0');
  EXPECT_EQ(t[115], '\0');
  EXPECT_EQ(static_cast<unsigned char>(t[127]), 0x63);
  const std::string p = pack::paramsMarker();
  ASSERT_EQ(p.size(), 64u);
  EXPECT_EQ(static_cast<unsigned char>(p[0]), 0x59);
  EXPECT_EQ(static_cast<unsigned char>(p[63]), 0xD8);
}

TEST(Markers, ScanFindsTheFirstRealOccurrence) {
  const std::string m = tailMarker();
  struct Case {
    const char* name;
    std::string before;
  } cases[] = {
      {"marker only", ""},
      {"after plain bytes", std::string(1000, 'a')},
      // The byte that breaks a partial match starts the real marker.
      {"after its own first byte", std::string(1, m[0])},
      {"after a partial match", m.substr(0, 60)},
      {"straddling a 1 MiB block", std::string((1 << 20) - 50, 'z')},
  };
  for (const Case& c : cases) {
    // Every stream holds the prefix, the marker, then a "next" field, so the returned offset must
    // equal the prefix length plus 128; e.g. the 60-byte partial match gives 188. Reading "next"
    // afterwards proves the stream sits right after the marker, including across the 1 MiB block
    // boundary.
    Memory mem(c.before + m + "next" + std::string(1, '\0'));
    testing::internal::CaptureStdout();
    long at = scanToMarker(mem.file.get(), reinterpret_cast<const unsigned char*>(m.data()), 128);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(at, static_cast<long>(c.before.size() + 128)) << c.name;
    UniqueMem<char> field(readString(mem.file.get(), "Next"));
    EXPECT_STREQ(field.get(), "next") << c.name;
  }
}

// The launcher words the failure in its own log; the builder's inspect must
// print nothing of it, so the search itself stays silent.
TEST(Markers, MissingMarkerIsReportedSilently) {
  const std::string m = tailMarker();
  // 5000 filler bytes are followed by only 127 of the 128 marker bytes, so the stream ends in the
  // middle of a match and the scan must return -1.
  Memory mem(std::string(5000, 'a') + m.substr(0, 127));
  testing::internal::CaptureStdout();
  EXPECT_EQ(scanToMarker(mem.file.get(), reinterpret_cast<const unsigned char*>(m.data()), 128), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "");
}

TEST(Markers, MarkerEndingTheStreamLeavesOnlyEmptyFields) {
  const std::string m = tailMarker();
  // With nothing after the marker, readString at end of stream yields an empty string and readInt
  // yields 0; neither call fails.
  Memory mem(m);
  EXPECT_EQ(scanToMarker(mem.file.get(), reinterpret_cast<const unsigned char*>(m.data()), 128), 128);
  UniqueMem<char> field(readString(mem.file.get(), "App Name"));
  EXPECT_STREQ(field.get(), "");
  EXPECT_EQ(readInt(mem.file.get(), "Params Count"), 0);
}

TEST(Fields, ReadStringKeepsItsLimit) {
  std::string n38(38, '7');
  std::string n39(39, '8');
  // The fields are a 38-character field, a 39-character field, one holding a 0xFF byte, and a
  // final field that ends at end of stream without a NUL.
  std::string bytes = n38 + '\0' + n39 + '\0' + std::string("a\xFF" "b") + '\0' + "tail";
  Memory mem(bytes);
  testing::internal::CaptureStdout();
  // With a limit of 40, the 39-character field comes back whole but its NUL stays unread, so the
  // third read returns that NUL as an empty field; only these limited reads are captured, so out
  // holds the single warning.
  UniqueMem<char> a(readString(mem.file.get(), "N", 40));
  UniqueMem<char> b(readString(mem.file.get(), "N", 40));
  UniqueMem<char> c(readString(mem.file.get(), "N", 40));  // the cut field's terminator
  std::string out = testing::internal::GetCapturedStdout();
  UniqueMem<char> d(readString(mem.file.get(), "N"));
  UniqueMem<char> e(readString(mem.file.get(), "N"));  // ends at end of stream
  UniqueMem<char> f(readString(mem.file.get(), "N"));
  EXPECT_EQ(std::string(a.get()), n38);
  EXPECT_EQ(std::string(b.get()), n39);
  EXPECT_STREQ(c.get(), "");
  EXPECT_EQ(out, "***WARNING - STRING TOO LONG FOR ALLOC 39>40! (READSTRING) [" + n39 + "]\n");
  EXPECT_STREQ(d.get(), "a\xFF" "b");
  EXPECT_STREQ(e.get(), "tail");
  EXPECT_STREQ(f.get(), "");
}

TEST(Fields, NumbersAndBooleans) {
  struct Case {
    const char* text;
    long number;
    bool boolean;
  } cases[] = {{"1", 1, true},   {"01", 1, true},  {"+1", 1, true},  {"1x", 1, true},   {"10", 10, false},
               {"0", 0, false},  {"2", 2, false},  {"true", 0, false}, {"", 0, false}, {" -42", -42, false},
               {"00000000012", 12, false}};
  for (const Case& c : cases) {
    // Each text is written twice so that readInt and readBoolean each consume their own copy. The
    // cases show readInt taking a leading decimal number: a sign, leading spaces and leading zeros
    // are accepted and trailing letters are ignored, so "00000000012" gives 12. readBoolean is
    // true only when that number is 1, so "1x" is true while "10" and "true" are false.
    std::string bytes = std::string(c.text) + '\0' + c.text + '\0';
    Memory mem(bytes);
    EXPECT_EQ(readInt(mem.file.get(), "N"), c.number) << c.text;
    EXPECT_EQ(readBoolean(mem.file.get(), "B"), c.boolean) << c.text;
  }
}

// Fast placement and the full scan must agree on real installer files, and the
// scan must take over when the fixed places do not hold the markers.
TEST(Markers, FixedPlacesAgreeWithTheFullScan) {
  ts::TempDir dir;
  std::string stub = ts::binPath("tessaron");
  pack::TailHeaderFields header;
  header.appName = "App";
  header.updateUrl = "D";
  std::string installer = dir / "installer";
  // The 300000-byte record puts the Params section far from the tail marker, so both locators must
  // cover a long stretch of file.
  ASSERT_TRUE(ts::succeeded(
      pack::writeInstaller(stub, installer, header, {{"blob", "", std::string(300000, 'b'), 0}}, {{"k", "v"}})));
  // The same tail behind a few stray bytes: the marker is no longer at the image's end.
  std::string shifted = dir / "shifted";
  std::string content = ts::readFile(installer);
  size_t imageSize = ts::readFile(stub).size();
  // Four bytes between the stub image and the tail, plus trailing bytes after it, move both
  // markers off their fixed places, so the fast locators must fall back to scanning.
  ts::writeFile(shifted, content.substr(0, imageSize) + "JUNK" + content.substr(imageSize) + "trailing");

  unsigned char params[64];
  initParamsMarker(params);
  UniqueMem<unsigned char> tail(allocAndInitMarker());
  // For each file, the fast and full searches must return the same offset and leave their streams
  // at the same position.
  for (const std::string& path : {installer, shifted}) {
    UniqueFile fast(fopen(path.c_str(), "rb"));
    UniqueFile slow(fopen(path.c_str(), "rb"));
    long fastTail = locateTailMarker(fast.get(), tail.get());
    long slowTail = scanToMarker(slow.get(), tail.get(), 128);
    EXPECT_EQ(fastTail, slowTail) << path;
    EXPECT_EQ(ftell(fast.get()), ftell(slow.get())) << path;
    UniqueMem<char> name(readString(fast.get(), "App Name"));
    EXPECT_STREQ(name.get(), "App");

    // Only the slow stream is rewound before the Params search; the fast stream goes on from where
    // it stopped after reading the app name.
    rewind(slow.get());
    long fastParams = locateParamsMarker(fast.get(), params);
    long slowParams = scanToMarker(slow.get(), params, 64);
    EXPECT_EQ(fastParams, slowParams) << path;
    EXPECT_EQ(readInt(fast.get(), "Params Count"), 1);
  }
  // In the unshifted installer the tail marker starts right where the stub image ends, and the
  // returned offset points past the marker, so it equals the image size plus 128.
  EXPECT_EQ(static_cast<size_t>(locateTailMarker(UniqueFile(fopen(installer.c_str(), "rb")).get(), tail.get())),
            imageSize + 128);
}

}  // namespace

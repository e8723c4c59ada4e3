// The LZMA tool that installers carry: its file layout, round trips, files
// from other encoders, and clean failure on damaged input.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "archive/lzma.h"
#include "archive_writer.h"
#include "testsupport.h"
#include "results.h"

namespace {

// Each char is the low byte of one draw from a Mersenne Twister seeded with `seed`, so the same
// seed gives the same bytes on every run and a failure can be reproduced. Data like this barely
// compresses, so the encoder has little to gain from it.
std::string randomBytes(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Compressible but not trivial: random words from a small vocabulary.
std::string textLike(size_t n, uint64_t seed) {
  static const char* words[] = {"archive ", "record ", "version ", "runtime ", "splash ", "folder\n"};
  std::mt19937_64 rng(seed);
  std::string s;
  while (s.size() < n) s += words[rng() % 6];
  // The loop appends whole words until there are at least n bytes, and resize then cuts the last
  // word short so the length is exactly n. For n = 0 the loop never runs and the result is empty.
  s.resize(n);
  return s;
}

// Runs the built tool as `lzma64 <mode> <in> <out>`. The tests use "e" to encode and "d" to
// decode, and the result carries the exit status and the captured output.
ts::RunResult lzma64(const std::string& mode, const std::string& in, const std::string& out) {
  return ts::run({ts::binPath("lzma64"), mode, in, out});
}

TEST(Lzma64, RoundTripsWithTheSizeInTheHeader) {
  ts::TempDir dir;
  // The inputs are an empty file, one byte, random data and several megabytes of text. The 2 MiB +
  // 3 case ends three bytes past a power-of-two size.
  const std::vector<std::string> inputs = {
      "", "x", randomBytes(256 * 1024, 1), randomBytes(2 * 1024 * 1024 + 3, 2), textLike(3 * 1024 * 1024, 3),
  };
  for (const std::string& data : inputs) {
    SCOPED_TRACE("size " + std::to_string(data.size()));
    ts::writeFile(dir / "in", data);
    ASSERT_EQ(lzma64("e", dir / "in", dir / "in.l2").status, 0);
    std::string packed = ts::readFile(dir / "in.l2");
    // The 13 bytes are the fixed header: 5 bytes of properties and dictionary size, then 8 bytes
    // of size. Even the empty input must produce at least this much.
    ASSERT_GE(packed.size(), 13u);
    // Properties 0x5D, an 8 MiB dictionary, then the size, all little-endian.
    EXPECT_EQ(packed.substr(0, 5), std::string("\x5D\x00\x00\x80\x00", 5));
    uint64_t size = 0;
    // Reads the size bytes at offsets 5 to 12 starting from the last one, shifting left each time,
    // which builds a little-endian value. For example, bytes 01 02 followed by zeros give 0x0201 =
    // 513.
    for (int i = 7; i >= 0; --i) size = size << 8 | static_cast<unsigned char>(packed[5 + i]);
    EXPECT_EQ(size, data.size());

    ts::RunResult r = lzma64("d", dir / "in.l2", dir / "out");
    ASSERT_EQ(r.status, 0) << r.out;
    // EXPECT_TRUE on == is used instead of EXPECT_EQ, so a mismatch does not print megabytes of
    // data.
    EXPECT_TRUE(ts::readFile(dir / "out") == data);
  }
}

// Checks both directions: the tool decodes what compressLzma writes, and decompressLzma reads what
// the tool encodes. Builder and tool must agree on the header layout byte for byte.
TEST(Lzma64, BuilderAndToolShareOneFormat) {
  ts::TempDir dir;
  std::string data = textLike(1024 * 1024, 4);
  ts::writeFile(dir / "in", data);
  ASSERT_TRUE(ts::succeeded(archive::compressLzma(dir / "in", dir / "a.l2")));
  ASSERT_EQ(lzma64("d", dir / "a.l2", dir / "a").status, 0);
  EXPECT_TRUE(ts::readFile(dir / "a") == data);
  ASSERT_EQ(lzma64("e", dir / "in", dir / "b.l2").status, 0);
  ASSERT_TRUE(ts::succeeded(archive::decompressLzma(dir / "b.l2", dir / "b")));
  EXPECT_TRUE(ts::readFile(dir / "b") == data);
}

TEST(Lzma64, ReadsUnknownSizeFilesWithAnEndMarker) {
  // Both other encoders write eight 0xFF bytes for the size and end the data
  // with a marker instead.
  ts::TempDir dir;
  // Mixes a compressible stretch and an incompressible one in one stream. The length 1 MiB + 17 is
  // not a round size.
  std::string data = textLike(1024 * 1024 + 17, 5) + randomBytes(300000, 6);
  ts::writeFile(dir / "in", data);
  // `sh -c` receives the paths as $0 and $1, so the redirection writes xz's standard output to the
  // file without pasting the paths into the command text.
  ts::RunResult xz = ts::run({"sh", "-c", "xz --format=lzma -c \"$0\" > \"$1\"", dir / "in", dir / "xz.lzma"});
  ASSERT_EQ(xz.status, 0) << xz.out;
  ts::RunResult py = ts::run({"/usr/bin/python3", "-c",
                              "import lzma,sys; open(sys.argv[2],'wb').write("
                              "lzma.compress(open(sys.argv[1],'rb').read(), format=lzma.FORMAT_ALONE))",
                              dir / "in", dir / "py.lzma"});
  ASSERT_EQ(py.status, 0) << py.out;
  for (const char* name : {"xz.lzma", "py.lzma"}) {
    SCOPED_TRACE(name);
    // Bytes 5 to 12 are the size field. All 0xFF confirms that these files reach the decoder's
    // end-marker path rather than the known-size path.
    EXPECT_EQ(ts::readFile(dir / name).substr(5, 8), std::string(8, '\xFF'));
    ts::RunResult r = lzma64("d", dir / name, dir / "out");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(ts::readFile(dir / "out") == data);
  }
}

// For each damaged case the decoder must exit nonzero, print a message starting "lzma64: ", and
// leave no output file, so no partial data is ever left behind.
TEST(Lzma64, DamagedInputFailsAndLeavesNoOutput) {
  ts::TempDir dir;
  std::string data = randomBytes(512 * 1024, 7);
  ts::writeFile(dir / "in", data);
  ASSERT_EQ(lzma64("e", dir / "in", dir / "good.l2").status, 0);
  std::string good = ts::readFile(dir / "good.l2");
  // The xz file supplies an unknown-size stream for the case where the end marker is missing.
  ts::run({"sh", "-c", "xz --format=lzma -c \"$0\" > \"$1\"", dir / "in", dir / "xz.lzma"});
  std::string unknownSize = ts::readFile(dir / "xz.lzma");

  std::string badProperties = good;
  // Puts a properties byte into the header that the decoder must refuse.
  badProperties[0] = '\xFF';
  std::string badData = good;
  badData[13] = '\x55';  // the range coder's first byte is always zero
  // Extra bytes follow a stream whose header states its exact size.
  std::string longer = good + "trailing";
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"header only", good.substr(0, 13)},
      {"truncated, size known", good.substr(0, good.size() / 2)},
      {"truncated, end marker missing", unknownSize.substr(0, unknownSize.size() - 20)},
      {"bad properties", badProperties},
      {"corrupt data", badData},
      {"data after the end", longer},
  };
  // All cases reuse the same output path. Each must leave it absent, so a file left by an earlier
  // case would also fail the later checks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ts::writeFile(dir / "bad.l2", c.bytes);
    ts::RunResult r = lzma64("d", dir / "bad.l2", dir / "out");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("lzma64: "), std::string::npos) << r.out;
    EXPECT_FALSE(ts::exists(dir / "out"));
  }

  // A missing input file also fails, and the message must name the file.
  ts::RunResult missing = lzma64("d", dir / "absent.l2", dir / "out");
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(missing.out.find("absent.l2"), std::string::npos);
  // An unknown mode letter is refused.
  EXPECT_NE(lzma64("x", dir / "in", dir / "out").status, 0);
}

TEST(Lzma64, NeedsNoSharedLzmaOrCxxLibrary) {
  // `readelf -d` prints the dynamic section, including the shared libraries the binary needs. None
  // may name liblzma, libstdc++ or libgcc_s, so the tool runs where those libraries are absent.
  ts::RunResult r = ts::run({"readelf", "-d", ts::binPath("lzma64")});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("liblzma"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("libstdc++"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("libgcc_s"), std::string::npos) << r.out;
}

// The installer's way: its own file on standard input, placed at a record,
// and the archive read from standard output. What follows the record stays
// unread; a length that cuts the data or runs past it fails.
TEST(Lzma64, DecodesARecordOfStandardInputInPlace) {
  ts::TempDir dir;
  std::string data = textLike(700 * 1024, 7) + randomBytes(100000, 8);
  ts::writeFile(dir / "in", data);
  ASSERT_EQ(lzma64("e", dir / "in", dir / "in.l2").status, 0);
  std::string packed = ts::readFile(dir / "in.l2");
  const std::string before = "record header\n", after = "the next record";
  ts::writeFile(dir / "tail", before + packed + after);
  // Mode "s" takes a byte count and decodes that many bytes of standard input. The shell group
  // first discards the header with head -c, then runs lzma64, prints its exit status, and lets cat
  // print whatever lzma64 left unread.
  auto decodeAt = [&](size_t length) {
    // The shell skips the header, then what lzma64 leaves is printed by cat.
    return ts::run({"/bin/sh", "-c", "{ head -c " + std::to_string(before.size()) + " >/dev/null; \"$0\" s " +
                                         std::to_string(length) + "; echo \" status $?\"; cat; } < \"$1\"",
                    ts::binPath("lzma64"), dir / "tail"});
  };
  ts::RunResult r = decodeAt(packed.size());
  // With the exact length, the output is the data, then " status 0", then the next record
  // untouched. This proves lzma64 read exactly packed.size() bytes.
  EXPECT_TRUE(r.out == data + " status 0\n" + after) << r.out.substr(0, 200);
  struct Case {
    size_t length;
    const char* message;
  } bad[] = {{packed.size() - 1, "truncated"}, {packed.size() + 3, "unexpected data after the end"}};
  for (const Case& c : bad) {
    r = decodeAt(c.length);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.length;
    EXPECT_NE(r.out.find(" status 1\n"), std::string::npos) << c.length;
  }
  // A negative length is refused.
  EXPECT_NE(ts::run({ts::binPath("lzma64"), "s", "-1"}).status, 0);
}

}  // namespace

/*
 * Tests the Params section, archive records and installer file names. The builder must refuse
 * parameters the launcher would cut, and writeParamsSection output is read back through
 * startParams and readParam, which yields pairs until either the count or the region runs out.
 * readRecordHeader must classify each record and report how a cut or bad record failed.
 * archiveName and versionFileName come in string and buffer forms that must agree. Memory here
 * moves the bytes into its own string and opens a read-only stream on it.
 */
#include <gtest/gtest.h>

#include <string>

#include "format/fields.h"
#include "format/markers.h"
#include "format/names.h"
#include "format/params.h"
#include "format/records.h"
#include "tail_writer.h"
#include "testsupport.h"
#include "util/holders.h"
#include "results.h"

using util::UniqueFile;
using util::UniqueMem;

namespace {

// Fields are stored as text followed by one NUL.
std::string field(const std::string& text) { return text + std::string(1, '\0'); }

// A read-only stream over a copy of the bytes.
struct Memory {
  // copy is declared first, so its buffer exists before fmemopen uses it; the stream reads from
  // copy and must not outlive it.
  explicit Memory(std::string bytes) : copy(std::move(bytes)), file(fmemopen(&copy[0], copy.size(), "rb")) {}
  std::string copy;
  UniqueFile file;
};

TEST(Params, BuilderRefusesWhatTheLauncherWouldCut) {
  ts::TempDir dir;
  pack::TailHeaderFields header;
  header.appName = "App";
  struct Case {
    const char* name;
    pack::Params params;
    std::string error;
  } cases[] = {
      {"name over 1022", {{std::string(1023, 'n'), "v"}}, "parameter name \"nnnn"},
      {"value over 199998", {{"big", std::string(199999, 'v')}}, "value of the parameter \"big\" has 199999"},
      {"NUL in a value", {{"nul", std::string("a\0b", 3)}}, "value of the parameter \"nul\" holds a NUL"},
      {"pairs over the region",
       {{"a", std::string(100000, 'a')}, {"b", std::string(100000, 'b')}, {"c", std::string(5000, 'c')}},
       "the Params section holds 204800"},
  };
  // Each case must give an error containing its phrase and leave no installer; e.g. the three
  // values total 205000 bytes, more than the 204800 the error cites.
  for (const Case& c : cases) {
    const std::string said =
        pack::writeInstaller(ts::binPath("tessaron"), dir / "installer", header, {}, c.params).message();
    EXPECT_FALSE(said.empty()) << c.name;
    EXPECT_NE(said.find(c.error), std::string::npos) << c.name << ": " << said.substr(0, 200);
    EXPECT_FALSE(ts::exists(dir / "installer")) << c.name;
  }
}

TEST(Params, LongestPairsAreReadBackWhole) {
  ts::TempDir dir;
  // A name and a value exactly at their limits, 1022 and 199998 characters, plus a pair with an
  // empty value.
  format::ParamList params = {{std::string(1022, 'n'), std::string(199998, 'v')}, {"k", ""}};
  std::string path = dir / "section";
  {
    UniqueFile out(fopen(path.c_str(), "wb"));
    ASSERT_TRUE(ts::succeeded(format::writeParamsSection(out.get(), params)));
    // The close result is checked so that all written bytes are on disk before the file is
    // reopened for reading.
    ASSERT_EQ(out.close(), 0);
  }
  UniqueFile in(fopen(path.c_str(), "rb"));
  // The section starts with its marker, and startParams is given the stream just past it.
  ASSERT_EQ(fseek(in.get(), format::kParamsMarkerSize, SEEK_SET), 0);
  format::ParamsReader reader = format::startParams(in.get());
  EXPECT_EQ(reader.count, 2);
  char* name = nullptr;
  char* value = nullptr;
  for (const auto& [wantName, wantValue] : params) {
    ASSERT_TRUE(format::readParam(&reader, &name, &value));
    // Name and value are allocated for the caller, and UniqueMem releases them each iteration.
    UniqueMem<char> n(name), v(value);
    EXPECT_EQ(std::string(n.get()), wantName);
    EXPECT_EQ(std::string(v.get()), wantValue);
  }
  // Once the count of pairs has been read, readParam returns false.
  EXPECT_FALSE(format::readParam(&reader, &name, &value));
}

// A count the region cannot hold ends with the region, not after 2^31 reads.
TEST(Params, ImpossibleCountEndsWithTheRegion) {
  for (const char* count : {"2147483647", "9223372036854775807"}) {
    // A count field and one real pair, then a region of NUL bytes, then 'R' bytes beyond the
    // region that the reader must not reach.
    Memory mem(field(count) + field("k") + field("v") + std::string(format::kParamsRegionSize, '\0') +
               std::string(64, 'R'));
    format::ParamsReader reader = format::startParams(mem.file.get());
    EXPECT_FALSE(format::countFits(reader)) << count;
    long pairs = 0;
    char* name = nullptr;
    char* value = nullptr;
    while (format::readParam(&reader, &name, &value)) {
      free(name);
      free(value);
      ++pairs;
    }
    // Each pair takes at least two bytes, its two NULs, so a reader that stops at the region's end
    // yields at most half the region size in pairs; the real pair makes at least one.
    EXPECT_LE(pairs, format::kParamsRegionSize / 2) << count;
    EXPECT_GE(pairs, 1) << count;
  }
}

// The cases show the type is read strictly as digits: "-0", "2x" and thirty nines are unknown,
// while "002" is pack200. A signature needs type 0 together with the signature block name, and
// another special-looking name is a plain file.
TEST(Records, HeaderReaderReportsEachKindAndFailure) {
  const std::string sig = std::string(format::kSignatureBlockName);
  struct Case {
    const char* name;
    std::string bytes;
    format::RecordRead result;
    format::RecordKind kind;
  } cases[] = {
      {"end", "", format::RecordRead::kOk, format::RecordKind::kEnd},
      {"folder", field("1") + field("a/b"), format::RecordRead::kOk, format::RecordKind::kFolder},
      {"file", field("0") + field("f") + field("3") + "abc", format::RecordRead::kOk, format::RecordKind::kFile},
      {"other type", field("7") + field("f") + field("0"), format::RecordRead::kOk, format::RecordKind::kUnknown},
      {"signed type", field("-0") + field("f") + field("0"), format::RecordRead::kOk, format::RecordKind::kUnknown},
      {"type with letters", field("2x") + field("f") + field("0"), format::RecordRead::kOk,
       format::RecordKind::kUnknown},
      {"type too large", field(std::string(30, '9')) + field("f") + field("0"), format::RecordRead::kOk,
       format::RecordKind::kUnknown},
      {"leading zeros", field("002") + field("p") + field("1") + "z", format::RecordRead::kOk,
       format::RecordKind::kPack200},
      {"signature block of another type", field("7") + field(sig) + field("9") + field("42") + field("ABCD"),
       format::RecordRead::kOk, format::RecordKind::kUnknown},
      {"pack200", field("2") + field("p") + field("1") + "z", format::RecordRead::kOk, format::RecordKind::kPack200},
      {"signature", field("0") + field(sig) + field("9") + field("42") + field("ABCD"), format::RecordRead::kOk,
       format::RecordKind::kSignature},
      {"other special block is a file", field("0") + field("tsArcSpBlock_Other") + field("1") + "x",
       format::RecordRead::kOk, format::RecordKind::kFile},
      {"negative length", field("0") + field("f") + field("-1"), format::RecordRead::kNegativeLength,
       format::RecordKind::kFile},
      {"cut in the path", field("0") + "f", format::RecordRead::kTruncatedHeader, format::RecordKind::kFile},
      {"cut in the length", field("0") + field("f") + "1", format::RecordRead::kTruncatedHeader,
       format::RecordKind::kFile},
      {"cut in the signature", field("0") + field(sig) + field("9") + field("42") + "AB",
       format::RecordRead::kTruncatedSignature, format::RecordKind::kSignature},
  };
  // Every case starts at offset 0, so record.start must be 0 whatever the result, and kind is set
  // even on failure, e.g. kSignature when the signature text is cut.
  for (const Case& c : cases) {
    Memory mem(c.bytes);
    format::RecordHeader record;
    EXPECT_EQ(format::readRecordHeader(mem.file.get(), &record), c.result) << c.name;
    EXPECT_EQ(record.kind, c.kind) << c.name;
    EXPECT_EQ(record.start, 0) << c.name;
    if (c.result == format::RecordRead::kOk && c.kind == format::RecordKind::kSignature) {
      EXPECT_EQ(record.signedLength, 42);
      EXPECT_STREQ(record.signature.get(), "ABCD");
    }
  }
}

TEST(Records, WriterRefusesPathsTheExtractorWouldCut) {
  ts::TempDir dir;
  std::string longest(format::kLongestRecordPath, 'p');
  std::string path = dir / "records";
  UniqueFile out(fopen(path.c_str(), "wb"));
  // One character past kLongestRecordPath; the message gives 1023 against 1022.
  std::string error = format::writeBytesRecord(out.get(), longest + "p", "x", 0).message();
  EXPECT_FALSE(error.empty());
  EXPECT_NE(error.find("1023 characters; the installer reads at most 1022"), std::string::npos) << error;
  error = format::writeFolderRecord(out.get(), longest + "p").message();
  EXPECT_FALSE(error.empty());
  error = format::writeBytesRecord(out.get(), std::string("a\0b", 3), "x", 0).message();
  EXPECT_FALSE(error.empty());
  // The first record read back is the longest accepted path, which shows the refused writes put
  // nothing into the stream.
  ASSERT_TRUE(ts::succeeded(format::writeBytesRecord(out.get(), longest, "x", 0)));
  ASSERT_EQ(out.close(), 0);

  UniqueFile in(fopen(path.c_str(), "rb"));
  format::RecordHeader record;
  ASSERT_EQ(format::readRecordHeader(in.get(), &record), format::RecordRead::kOk);
  EXPECT_EQ(std::string(record.path.get()), longest);
  // The body "x" is one byte long.
  EXPECT_EQ(record.length, 1);
}

TEST(Names, BufferAndStringFormsAgree) {
  EXPECT_EQ(format::archiveName("Tessaron", "00000000003"), "Tessaron-Tessaron-00000000003-archive.p2.l2");
  EXPECT_EQ(format::versionFileName("App"), "Tessaron-App-version.txt");
  char name[32];
  // The result is the name's length: "Tessaron-App-version.txt" has 24 characters.
  EXPECT_EQ(format::versionFileName(name, sizeof name, "App"), 24);
  EXPECT_STREQ(name, "Tessaron-App-version.txt");
  // Too small: the result says how much was needed, the buffer stays terminated.
  EXPECT_GE(format::archiveName(name, sizeof name, "TestJRE", "00000000017"), static_cast<int>(sizeof name));
  EXPECT_EQ(strlen(name), sizeof name - 1);
}

}  // namespace

/*
 * Exercises archive extraction in two modes: record mode, where each call to
 * extractArchiveFileCheckSignature reads one record from an open stream, and whole-archive mode
 * through extractArchive, plus the check of whether an LZMA tool can be streamed. Fixtures write
 * records as NUL-terminated type, path and length fields followed by content, and local wrappers
 * turn the extractor's status and "more" flag into step codes 0 and -1. Each test captures stdout
 * and checks log lines and their order alongside the files left behind. The suites cover record
 * kinds, signature blocks, LZMA and pack200 records, paths that leave the destination, length
 * limits, truncation, signing, and when a carried unpack200 is allowed to run.
 */
#include "archive/lzma.h"
#include "archive/extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "archive_writer.h"
#include "format/lzma_tool.h"
#include "format/records.h"
#include "testsupport.h"
#include "util/holders.h"
#include "results.h"

using util::Status;
using util::UniqueFile;
using util::ok;
using archive::ArchiveVerdict;
using archive::LzmaCall;
using archive::extractArchive;
using archive::extractArchiveFileCheckSignature;
using archive::lzmaCallOf;

namespace {

using fixtures::addFile;
using fixtures::addFolder;
using fixtures::buildArchive;
using fixtures::treeOf;

// Name field of a signature block; tests locate the block in a built archive by searching for
// field("0") + field(kSignatureName).
constexpr char kSignatureName[] = "tsArcSpBlock_DigitalSignature1";

// Appends the NUL that ends every field, e.g. field("42") is the three bytes '4', '2', '\0';
// field("") is a single NUL byte.
std::string field(const std::string& text) { return text + std::string(1, '\0'); }

// lstat does not follow links, so a symlink to a directory reports false here.
bool isDir(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Keeps only permission bits (07777 masks off the file type); a path lstat cannot read gives 0,
// which never equals a real mode such as 0755.
mode_t modeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The extractor's calls as the record-mode loop sees them: 0 after a record,
// -1 at the end. A failure is a test failure here; the tests that expect one
// call the extractor directly.
int stepOf(Status status, bool more) {
  EXPECT_EQ(status, Status::kOk);
  // The code comes from "more" alone, so a failed call still yields 0 or -1 next to the recorded
  // test failure.
  return more ? 0 : -1;
}

// Shadows the library function inside this namespace with defaulted verdict and call; the body
// must name ::extractArchiveFileCheckSignature explicitly or it would call itself.
int extractArchiveFileCheckSignature(const char* lzma, const char* unpack200, const char* destination, FILE* stream,
                                     long* signedLength, char** signature, Rsa_key* key,
                                     ArchiveVerdict* verdict = nullptr, LzmaCall call = LzmaCall::kFiles) {
  bool more = false;
  Status status = ::extractArchiveFileCheckSignature(lzma, unpack200, destination, stream, signedLength, signature, key,
                                                     &more, verdict, call);
  return stepOf(status, more);
}

// Passes a null signature slot, so a signature block is read past and its text dropped, while the
// signed length still has a slot.
int ignoreSignatureStep(const char* lzma, const char* unpack200, const char* destination, FILE* stream,
                        Rsa_key* key, ArchiveVerdict* verdict = nullptr, LzmaCall call = LzmaCall::kFiles) {
  long signedLength = -1;
  return extractArchiveFileCheckSignature(lzma, unpack200, destination, stream, &signedLength, nullptr, key, verdict,
                                          call);
}

// The two kinds of LZMA tool an installer may carry: ours, which declares
// that it decodes a record in place, and one that takes only "d IN OUT".
struct LzmaTool {
  // Program handed to the extractor as its LZMA tool.
  std::string path;
  // How the extractor is told to call this tool; it must match what lzmaCallOf reports for it.
  LzmaCall call;
  std::string callLog;  // the file-only tool's command lines, one a line
  // Empty when there is no log path (the streaming tool) or the log file was never written, so ""
  // means no command lines were recorded.
  std::string calls() const { return callLog.empty() || !ts::exists(callLog) ? "" : ts::readFile(callLog); }
};

// The streaming case uses the built lzma64 binary; the d-only case writes a tool and its log into
// dir, so both vanish with that TempDir.
LzmaTool lzmaTool(LzmaCall call, const ts::TempDir& dir) {
  if (call == LzmaCall::kStream) return {ts::binPath("lzma64"), call, ""};
  LzmaTool tool{dir / "d-only-lzma64", call, dir / "lzma-calls.log"};
  ts::writeFileOnlyLzmaTool(tool.path, tool.callLog);
  return tool;
}

// Label for SCOPED_TRACE so a failure shows which tool kind was in use.
const char* nameOf(LzmaCall call) { return call == LzmaCall::kStream ? "streaming tool" : "d-only tool"; }

// The verdict starts at kRejected, so a call that never sets it reads as a rejection; a non-ok
// status is a test failure.
ArchiveVerdict extractArchive(const char* unpack200, const char* archivePath, const char* destination, Rsa_key* key) {
  ArchiveVerdict verdict = ArchiveVerdict::kRejected;
  EXPECT_EQ(::extractArchive(unpack200, archivePath, destination, key, &verdict).status(), Status::kOk);
  return verdict;
}

// Calls record mode until it reports the end or a failure; the steps in order.
// The failure, if any, goes to *failure (a test failure when not asked for).
std::vector<int> extractRecords(const char* lzma, const char* unpack200, const std::string& destination,
                                const std::string& archive, ArchiveVerdict* verdict = nullptr,
                                Status* failure = nullptr, LzmaCall call = LzmaCall::kFiles) {
  std::vector<int> results;
  // The stream stays open across every call, so each call continues where the previous record
  // ended.
  UniqueFile in(fopen(archive.c_str(), "rb"));
  if (!in) {
    ADD_FAILURE() << "cannot open " << archive;
    return results;
  }
  // Shared by all calls: a signature block read by one call fills them, and the pointer is freed
  // once after the loop.
  long signedLength = -1;
  char* signature = nullptr;
  // At most 100 calls, so an extractor that never reports the end cannot hang the test.
  for (int i = 0; i < 100; ++i) {
    bool more = false;
    // Each call judges its own record; the loop keeps the last archive's verdict.
    ArchiveVerdict recordVerdict = ArchiveVerdict::kNone;
    Status status = ::extractArchiveFileCheckSignature(lzma, unpack200, destination.c_str(), in.get(), &signedLength,
                                                       &signature, nullptr, &more, &recordVerdict, call);
    // kNone means this record judged nothing, so an earlier verdict is not overwritten.
    if (verdict && recordVerdict != ArchiveVerdict::kNone) *verdict = recordVerdict;
    if (!ok(status)) {
      if (failure)
        *failure = status;
      else
        ADD_FAILURE() << "record " << i << " failed";
      break;
    }
    // A step is recorded only after an ok status; e.g. five good records then a refused one give
    // {0, 0, 0, 0, 0} and the failure.
    results.push_back(more ? 0 : -1);
    if (!more) break;
  }
  // free on a null pointer does nothing, so this holds when no signature block was met.
  free(signature);
  return results;
}

// Everything the action prints to stdout is returned as one string instead of reaching the
// console.
std::string captureStdout(const std::function<void()>& action) {
  testing::internal::CaptureStdout();
  action();
  return testing::internal::GetCapturedStdout();
}

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// Record mode over a whole file where a record must fail: the failure, with
// the log in *log.
Status extractAllRecords(const std::string& destination, const std::string& archive, std::string* log) {
  // Stays kOk unless a record fails; no LZMA tool or unpacker is given, so compressed or pack200
  // records are written as they are.
  Status failure = Status::kOk;
  *log = captureStdout([&] { extractRecords(nullptr, nullptr, destination, archive, nullptr, &failure); });
  return failure;
}

// Every known kind is written; a record of any other type ends the stream
// with a failure, and nothing after it is read.
TEST(ExtractRecords, WritesEveryRecordKindAndRefusesUnknownTypes) {
  ts::TempDir dir;
  std::string dest = dir / "dest";
  ts::makeDirs(dest);
  buildArchive(dir / "tail", [](FILE* out) {
    // A folder record carries no length or content, so a wrong reader would take the next record's
    // type as content.
    addFolder(out, "a/b/c");  // no length field follows: the next record must still parse
    addFile(out, "x/y.bin", "");
    addFile(out, "deep/er/f.txt", "content");
    // A tsArcSpBlock_ name other than the signature's is logged as a special block and still
    // written as an ordinary file.
    addFile(out, "tsArcSpBlock_Other", "special");
    addFile(out, "dots..in/names..txt", "dots");
    // The fourth argument is the type field; 7 is no known type, and this record is where the
    // stream ends.
    addFile(out, "odd.bin", "seven", 7);
    addFile(out, "after.bin", "after");
  });
  Status failure = Status::kOk;
  std::string log = captureStdout([&] {
    // Six records come before the refused one, minus none: folder, two files, the special block
    // and the dotted name give five 0 steps, then odd.bin fails.
    EXPECT_EQ(extractRecords(nullptr, nullptr, dest, dir / "tail", nullptr, &failure),
              (std::vector<int>{0, 0, 0, 0, 0}));
  });
  EXPECT_EQ(failure, Status::kFailed);

  EXPECT_TRUE(isDir(dest + "/a") && isDir(dest + "/a/b") && isDir(dest + "/a/b/c"));
  EXPECT_TRUE(isDir(dest + "/x"));
  EXPECT_EQ(fixtures::fileSize(dest + "/x/y.bin"), 0);
  EXPECT_EQ(ts::readFile(dest + "/deep/er/f.txt"), "content");
  // Every written file gets mode 755, whatever the archive carries.
  EXPECT_EQ(modeOf(dest + "/deep/er/f.txt"), 0755u);
  EXPECT_EQ(ts::readFile(dest + "/tsArcSpBlock_Other"), "special");
  EXPECT_EQ(ts::readFile(dest + "/dots..in/names..txt"), "dots");
  // Neither the refused record nor anything after it reaches the disk.
  EXPECT_FALSE(ts::exists(dest + "/odd.bin"));
  EXPECT_FALSE(ts::exists(dest + "/after.bin"));
  EXPECT_TRUE(contains(log, "[ExtractArchiveFile] Extracting a/b/c (::1)\n")) << log;
  EXPECT_TRUE(contains(log, "\t[ExtractArchiveFile] Created folder " + dest + "/a/b/c\n")) << log;
  EXPECT_TRUE(contains(log, "[ExtractArchiveFile] Extracting odd.bin (::7)\n")) << log;
  EXPECT_TRUE(contains(log, "record odd.bin is of no known type, refused")) << log;
  EXPECT_TRUE(contains(log, "\t[ExtractArchiveFile] Extracting to " + dest + "/deep/er/f.txt\n")) << log;
  EXPECT_TRUE(contains(log, "[ExtractArchiveFile] Found special block tsArcSpBlock_Other\n")) << log;
}

TEST(ExtractRecords, EmptyFirstTypeFieldEndsTheStreamAndCreatesNothing) {
  // An empty file and a record whose type field is empty both end the stream on the first call,
  // even though a complete record follows the empty field.
  for (const std::string& bytes : {std::string(), field("") + field("x") + field("3") + "abc"}) {
    ts::TempDir dir;
    ts::writeFile(dir / "tail", bytes);
    ts::makeDirs(dir / "dest");
    captureStdout(
        [&] { EXPECT_EQ(extractRecords(nullptr, nullptr, dir / "dest", dir / "tail"), std::vector<int>{-1}); });
    EXPECT_TRUE(ts::listDir(dir / "dest").empty());
  }
}

// A signature block fills the caller's slots and ends the stream; the record after it is never read.
TEST(ExtractRecords, SignatureBlockEndsTheStream) {
  ts::TempDir dir;
  std::string dest = dir / "dest";
  ts::makeDirs(dest);
  // Type, name, then the block's fields; the test expects 42 in the signed-length slot and
  // "ABCDEF" as the signature text.
  std::string block = field("0") + field(kSignatureName) + field("8") + field("42") + field("ABCDEF");
  buildArchive(dir / "tail", [&](FILE* out) {
    addFile(out, "first", "1");
    fwrite(block.data(), 1, block.size(), out);
    addFile(out, "after", "2");
  });
  // Offset just past the block, found by searching the built file for the block's exact bytes.
  long afterBlock = static_cast<long>(ts::readFile(dir / "tail").find(block) + block.size());

  UniqueFile in(fopen((dir / "tail").c_str(), "rb"));
  long signedLength = -1;
  char* signature = nullptr;
  std::string log = captureStdout([&] {
    EXPECT_EQ(
        extractArchiveFileCheckSignature(nullptr, nullptr, dest.c_str(), in.get(), &signedLength, &signature, nullptr),
        0);
    // The block is reported as the end of the stream (-1) right after the first file's 0 step.
    EXPECT_EQ(
        extractArchiveFileCheckSignature(nullptr, nullptr, dest.c_str(), in.get(), &signedLength, &signature, nullptr),
        -1);
    EXPECT_EQ(ftell(in.get()), afterBlock);
    // Once the block has ended the stream, a further call still returns -1 and does not move the
    // read position.
    EXPECT_EQ(
        extractArchiveFileCheckSignature(nullptr, nullptr, dest.c_str(), in.get(), &signedLength, &signature, nullptr),
        -1);
  });
  EXPECT_EQ(signedLength, 42);
  ASSERT_NE(signature, nullptr);
  EXPECT_STREQ(signature, "ABCDEF");
  free(signature);
  EXPECT_EQ(ftell(in.get()), afterBlock);
  // Only the record before the block was extracted; "after" was never read.
  EXPECT_EQ(ts::listDir(dest), std::vector<std::string>{"first"});
  EXPECT_TRUE(contains(log, "[ExtractArchiveFile] Found signature block DigitalSignature1\n")) << log;

  // Without a slot the block is read past all the same, and its text dropped.
  UniqueFile again(fopen((dir / "tail").c_str(), "rb"));
  captureStdout([&] {
    // The first call extracts "first", the second reads the block and ends the stream.
    EXPECT_EQ(ignoreSignatureStep(nullptr, nullptr, dest.c_str(), again.get(), nullptr), 0);
    EXPECT_EQ(ignoreSignatureStep(nullptr, nullptr, dest.c_str(), again.get(), nullptr), -1);
  });
  EXPECT_EQ(ftell(again.get()), afterBlock);
}

// A small component tree, packed into dir/name.p2.l2 as the builder ships it.
std::string packedComponent(const ts::TempDir& dir, const std::string& name, const std::string& privateKey) {
  std::string tree = dir / (name + "-tree");
  ts::makeDirs(tree + "/lib/sub");
  ts::writeFile(tree + "/lib/sub/data.bin", std::string(3000, 'd'));
  ts::writeFile(tree + "/top.txt", "top");
  std::string p2 = dir / (name + ".p2");
  EXPECT_TRUE(ts::succeeded(pack::writeComponentArchive(tree, p2, privateKey)));
  EXPECT_TRUE(ts::succeeded(archive::compressLzma(p2, p2 + ".l2")));
  remove(p2.c_str());
  return p2 + ".l2";
}

// Checks both files of the tree packedComponent builds, including the 3000-byte one under lib/sub.
void expectComponent(const std::string& dest) {
  EXPECT_EQ(ts::readFile(dest + "/top.txt"), "top");
  EXPECT_EQ(ts::readFile(dest + "/lib/sub/data.bin"), std::string(3000, 'd'));
}

// Either kind of tool gives the same files and the same step lines (each in
// the order its work is done); the d-only tool is given exactly the format's
// command line and nothing else.
TEST(ExtractRecords, CompressedComponentIsDecompressedAndUnpackedInPlace) {
  for (LzmaCall call : {LzmaCall::kStream, LzmaCall::kFiles}) {
    SCOPED_TRACE(nameOf(call));
    ts::TempDir dir;
    std::string dest = dir / "dest";
    ts::makeDirs(dest);
    std::string packed = packedComponent(dir, "comp", "");
    buildArchive(dir / "tail", [&](FILE* out) {
      // The .p2.l2 suffix makes the extractor decompress the record and then unpack it as a
      // component archive.
      ASSERT_TRUE(ts::succeeded(pack::writeFileRecord(out, "Tessaron-comp.p2.l2", packed)));
    });

    // Starts at kVerified, so the kUnsigned check below proves the extractor set the verdict.
    ArchiveVerdict verdict = ArchiveVerdict::kVerified;
    LzmaTool tool = lzmaTool(call, dir);
    std::string log = captureStdout([&] {
      EXPECT_EQ(extractRecords(tool.path.c_str(), nullptr, dest, dir / "tail", &verdict, nullptr, call),
                (std::vector<int>{0, -1}));
    });
    expectComponent(dest);
    EXPECT_EQ(verdict, ArchiveVerdict::kUnsigned);
    // Neither the compressed record nor the decompressed archive is left in the destination.
    EXPECT_FALSE(ts::exists(dest + "/Tessaron-comp.p2.l2"));
    EXPECT_FALSE(ts::exists(dest + "/Tessaron-comp.p2"));
    EXPECT_EQ(treeOf(dest), (std::vector<std::string>{"lib", "lib/sub", "lib/sub/data.bin", "top.txt"}));
    for (const char* line :
         {"\t[ExtractArchiveFile] Requires un-LZMA\n", "\t[ExtractArchiveFile] Finished decompressing\n",
          "\t[ExtractArchiveFile] Starting un-p2Archiving\n", "\t[ExtractArchiveFile] Finished un-archiving\n"})
      EXPECT_TRUE(contains(log, line)) << line;
    EXPECT_TRUE(contains(log, "\t[ExtractArchiveFile] Created outpath " + dest + "/Tessaron-comp.p2 and spawning\n"));
    if (call == LzmaCall::kFiles) {
      // The log holds one line per run, so exactly one call with "d", the record path and the path
      // without .l2.
      EXPECT_EQ(tool.calls(), "d " + dest + "/Tessaron-comp.p2.l2 " + dest + "/Tessaron-comp.p2\n");
    }
  }
}

// The tool's own bytes say whether it takes "s LENGTH"; nothing is run to find out.
TEST(LzmaTool, OnlyAToolThatCarriesTheCapabilityIsStreamed) {
  ts::TempDir dir;
  const std::string marker = format::kLzmaStreamCapability;
  // Across the scanner's 64 KiB reads, and cut short by one byte.
  ts::writeFile(dir / "straddling", std::string(65536 - 10, 'x') + marker + "tail");
  // Cut one byte short of the full marker, so it must not count.
  ts::writeFile(dir / "cut", std::string(65536 - 10, 'x') + marker.substr(0, marker.size() - 1));
  ts::writeFile(dir / "empty", "");
  LzmaTool dOnly = lzmaTool(LzmaCall::kFiles, dir);
  struct Case {
    std::string path;
    LzmaCall call;
  } cases[] = {
      {ts::binPath("lzma64"), LzmaCall::kStream}, {dOnly.path, LzmaCall::kFiles},
      {dir / "straddling", LzmaCall::kStream},    {dir / "cut", LzmaCall::kFiles},
      {dir / "empty", LzmaCall::kFiles},          {dir / "missing", LzmaCall::kFiles},
  };
  for (const Case& c : cases) {
    // Set to kFiles before the call; the streaming cases only pass if lzmaCallOf really returns
    // kStream.
    LzmaCall call = LzmaCall::kFiles;
    std::string log = captureStdout([&] { call = lzmaCallOf(c.path.c_str()); });
    EXPECT_EQ(call, c.call) << c.path;
    // Each detection logs exactly one line, and that line names the tool's path.
    EXPECT_EQ(ts::countOccurrences(log, "\n"), 1u) << log;
    EXPECT_TRUE(contains(log, c.path)) << log;
  }
  // Detection never ran the d-only tool, so its call log was never created.
  EXPECT_EQ(dOnly.calls(), "");
}

TEST(ExtractRecords, WithoutLzmaToolCompressedRecordsStayCompressed) {
  ts::TempDir dir;
  std::string dest = dir / "dest";
  ts::makeDirs(dest);
  std::string packed = packedComponent(dir, "comp", "");
  buildArchive(dir / "tail",
               [&](FILE* out) { ASSERT_TRUE(ts::succeeded(pack::writeFileRecord(out, "comp.p2.l2", packed))); });
  // No LZMA tool is given, so the .p2.l2 record is written byte for byte and not unpacked.
  captureStdout([&] { EXPECT_EQ(extractRecords(nullptr, nullptr, dest, dir / "tail"), (std::vector<int>{0, -1})); });
  EXPECT_EQ(ts::readFile(dest + "/comp.p2.l2"), ts::readFile(packed));
  EXPECT_EQ(ts::listDir(dest), std::vector<std::string>{"comp.p2.l2"});
}

// A decompressor that fails leaves no archive: nothing is unpacked and the caller hears "rejected".
TEST(ExtractRecords, FailedDecompressionReportsRejected) {
  ts::TempDir dir;
  std::string dest = dir / "dest";
  ts::makeDirs(dest);
  buildArchive(dir / "tail", [&](FILE* out) {
    // Neither record is LZMA data; both end in .l2, one also in .p2.
    addFile(out, "comp.p2.l2", "not lzma at all");
    addFile(out, "short.l2", "also not lzma");
  });
  for (LzmaCall call : {LzmaCall::kStream, LzmaCall::kFiles}) {
    SCOPED_TRACE(nameOf(call));
    ts::TempDir toolDir;
    ArchiveVerdict verdict = ArchiveVerdict::kVerified;
    LzmaTool tool = lzmaTool(call, toolDir);
    std::string log = captureStdout([&] {
      // A failed decompression is not a stream failure: each record is still a 0 step and the
      // stream ends normally.
      EXPECT_EQ(extractRecords(tool.path.c_str(), nullptr, dest, dir / "tail", &verdict, nullptr, call),
                (std::vector<int>{0, 0, -1}));
    });
    EXPECT_EQ(verdict, ArchiveVerdict::kRejected);
    EXPECT_FALSE(ts::exists(dest + "/comp.p2.l2"));
    EXPECT_FALSE(ts::exists(dest + "/comp.p2"));
    EXPECT_TRUE(contains(log, "nothing to unpack")) << log;
    if (call == LzmaCall::kFiles) {
      // The .l2 suffix is dropped to name the output, e.g. short.l2 decodes to short.
      EXPECT_EQ(tool.calls(), "d " + dest + "/comp.p2.l2 " + dest + "/comp.p2\nd " + dest + "/short.l2 " + dest +
                                  "/short\n");
    }
  }
}

TEST(ExtractRecords, Pack200RecordIsUnpackedThroughTheNamedProgram) {
  ts::TempDir dir;
  std::string dest = dir / "dest";
  ts::makeDirs(dest);
  std::string unpacker = dir / "unpack200";
  fixtures::writeScript(unpacker, "cp \"$1\" \"$2\"\n");
  // Type 2 marks a pack200 record.
  buildArchive(dir / "tail", [](FILE* out) { addFile(out, "lib/rt.jar", "packed bytes", 2); });
  captureStdout([&] {
    EXPECT_EQ(extractRecords(nullptr, unpacker.c_str(), dest, dir / "tail"), (std::vector<int>{0, -1}));
  });
  EXPECT_EQ(ts::readFile(dest + "/lib/rt.jar"), "packed bytes");
  // The intermediate .p2 file is gone once the unpacker's output exists.
  EXPECT_FALSE(ts::exists(dest + "/lib/rt.jar.p2"));
}

TEST(ExtractRecords, Pack200WithoutOutputEndsTheRunWith101) {
  ts::TempDir dir;
  std::string dest = dir / "dest";
  ts::makeDirs(dest);
  std::string unpacker = dir / "unpack200";
  fixtures::writeScript(unpacker, "exit 0\n");
  buildArchive(dir / "tail", [](FILE* out) { addFile(out, "lib/rt.jar", "packed", 2); });
  const std::string line = "ERROR: unpack200 (" + dest + "/lib/rt.jar) does not exist!";
  // Both an unpacker that writes nothing and no unpacker at all must give kNoUnpackOutput and the
  // same log line.
  for (const char* tool : {unpacker.c_str(), static_cast<const char*>(nullptr)}) {
    Status failure = Status::kOk;
    std::string log = captureStdout([&] { extractRecords(nullptr, tool, dest, dir / "tail", nullptr, &failure); });
    EXPECT_EQ(failure, Status::kNoUnpackOutput);
    EXPECT_TRUE(contains(log, line)) << log;
  }
}

TEST(ExtractArchive, UnsignedArchiveIsAcceptedAndDeleted) {
  ts::TempDir dir;
  std::string dest = dir / "dest";
  ts::makeDirs(dest);
  buildArchive(dir / "a.p2", [](FILE* out) {
    addFolder(out, "empty");
    addFile(out, "bin/tool", "t");
  });
  ArchiveVerdict verdict = ArchiveVerdict::kRejected;
  std::string log =
      captureStdout([&] { verdict = extractArchive(nullptr, (dir / "a.p2").c_str(), dest.c_str(), nullptr); });
  // No key and no signature give kUnsigned, and the archive file itself is deleted after
  // extraction.
  EXPECT_EQ(verdict, ArchiveVerdict::kUnsigned);
  EXPECT_FALSE(ts::exists(dir / "a.p2"));
  EXPECT_EQ(treeOf(dest), (std::vector<std::string>{"bin", "bin/tool", "empty"}));
  EXPECT_TRUE(contains(log, "[ExtractArchive] Extracting archive " + (dir / "a.p2") + " into " + dest + "\n"));
  EXPECT_TRUE(contains(log, "[ExtractArchive] Done extracting archive.\n"));
  // No hash is computed for an archive without a key.
  EXPECT_FALSE(contains(log, "Starting hash"));
}

TEST(ExtractArchive, MissingArchiveEndsTheRunWith1) {
  ts::TempDir dir;
  // Starts at kVerified, so the check below proves a missing archive sets kRejected.
  ArchiveVerdict verdict = ArchiveVerdict::kVerified;
  util::Result result;
  std::string log = captureStdout(
      [&] { result = ::extractArchive(nullptr, (dir / "missing.p2").c_str(), dir.path().c_str(), nullptr, &verdict); });
  EXPECT_EQ(result.status(), Status::kFailed);
  // The returned message names the archive path; the log line wording differs from it.
  EXPECT_EQ(result.message(), "cannot open the archive " + (dir / "missing.p2"));
  EXPECT_EQ(verdict, ArchiveVerdict::kRejected);
  EXPECT_TRUE(contains(log, "Failed to extract archive - couldn't open file " + (dir / "missing.p2"))) << log;
}

// The runtime archive carries its own unpacker ahead of its packed entries;
// it is runnable because every written file gets mode 755.
TEST(ExtractArchive, Pack200EntriesUseTheUnpackerTheArchiveCarries) {
  ts::TempDir dir;
  std::string dest = dir / "dest";
  ts::makeDirs(dest);
  buildArchive(dir / "jre.p2", [](FILE* out) {
    addFile(out, "bin/unpack200", "#!/bin/sh\ncp \"$1\" \"$2\"\n");
    addFile(out, "lib/rt.jar", "jar bytes", 2);
  });
  // The unpacker path points inside the destination, to the file the archive's first record
  // writes.
  std::string unpacker = dest + "/bin/unpack200";
  captureStdout([&] {
    EXPECT_EQ(extractArchive(unpacker.c_str(), (dir / "jre.p2").c_str(), dest.c_str(), nullptr),
              ArchiveVerdict::kUnsigned);
  });
  EXPECT_EQ(ts::readFile(dest + "/lib/rt.jar"), "jar bytes");
  EXPECT_FALSE(ts::exists(dest + "/lib/rt.jar.p2"));
}

// --- Untrusted paths -------------------------------------------------------

struct EscapeCase {
  // Test name; "pack200FinalLink" also switches the record to type 2.
  const char* name;
  const char* recordPath;  // "@SANDBOX@" stands for the sandbox's absolute path
  bool folder;
  // Relative to the destination; parent folders are created before the link.
  const char* linkName;  // planted in the destination before extraction, or null
  // Relative to the link's own folder, e.g. dest/link -> ../sandbox reaches dir/sandbox.
  const char* linkTarget;
};

// Every record path here resolves into dir/sandbox or into dir itself, by "..", an absolute path
// or a symlink planted in the destination.
const EscapeCase kEscapes[] = {
    {"parent", "../sandbox/known.txt", false, nullptr, nullptr},
    {"parentOnly", "../x", false, nullptr, nullptr},
    {"absolute", "@SANDBOX@/known.txt", false, nullptr, nullptr},
    {"innerParent", "a/../../sandbox/known.txt", false, nullptr, nullptr},
    {"parentFolder", "a/../../x", true, nullptr, nullptr},
    {"throughLink", "link/known.txt", false, "link", "../sandbox"},
    {"folderThroughLink", "link/made", true, "link", "../sandbox"},
    {"deepThroughLink", "sub/link/known.txt", false, "sub/link", "../../sandbox"},
    {"finalLink", "known.txt", false, "known.txt", "../sandbox/known.txt"},
    {"pack200FinalLink", "known", false, "known.txt", "../sandbox/known.txt"},
};

class EscapeTest : public testing::TestWithParam<EscapeCase> {
 protected:
  void SetUp() override {
    dest_ = dir_ / "dest";
    sandbox_ = dir_ / "sandbox";
    ts::makeDirs(dest_);
    ts::makeDirs(sandbox_);
    ts::writeFile(sandbox_ + "/known.txt", "known");
    const EscapeCase& c = GetParam();
    std::string recordPath = c.recordPath;
    size_t at = recordPath.find("@SANDBOX@");
    // 9 is the length of "@SANDBOX@".
    if (at != std::string::npos) recordPath.replace(at, 9, sandbox_);
    if (c.linkName) {
      std::string link = dest_ + "/" + c.linkName;
      // Creates the link's parent folder, e.g. dest/sub for "sub/link".
      ts::makeDirs(link.substr(0, link.rfind('/')));
      ASSERT_EQ(symlink(c.linkTarget, link.c_str()), 0);
    }
    // For this case the record is known.txt of type 2, so the unpacker's output path is the
    // planted link known.txt.
    bool pack200 = std::string(c.name) == "pack200FinalLink";
    // The escaping record sits between two good ones, so tests can see what happens before and
    // after it.
    buildArchive(archive_, [&](FILE* out) {
      addFile(out, "ok.txt", "fine");
      if (c.folder)
        addFolder(out, recordPath);
      else
        addFile(out, pack200 ? recordPath + ".txt" : recordPath, "EVIL", pack200 ? 2 : 0);
      addFile(out, "after.txt", "after");
    });
  }

  // The sandbox keeps exactly its one file unchanged, dir holds only its three entries (nothing
  // written beside them), and the record after the escape is never extracted.
  void expectNothingEscaped() {
    EXPECT_EQ(ts::listDir(sandbox_), std::vector<std::string>{"known.txt"});
    EXPECT_EQ(ts::readFile(sandbox_ + "/known.txt"), "known");
    EXPECT_EQ(ts::listDir(dir_.path()), (std::vector<std::string>{"a.p2", "dest", "sandbox"}));
    EXPECT_FALSE(ts::exists(dest_ + "/after.txt"));
  }

  ts::TempDir dir_;
  std::string dest_, sandbox_;
  // Initialised from dir_, which works only because dir_ is declared first.
  std::string archive_ = dir_ / "a.p2";
};

TEST_P(EscapeTest, WholeArchiveIsRejectedAndEmptied) {
  ArchiveVerdict verdict = ArchiveVerdict::kVerified;
  std::string log =
      captureStdout([&] { verdict = extractArchive("/bin/false", archive_.c_str(), dest_.c_str(), nullptr); });
  EXPECT_EQ(verdict, ArchiveVerdict::kRejected);
  // Why, once, before the rejection it leads to.
  EXPECT_EQ(ts::countOccurrences(log, "[ExtractArchiveFile] ERROR - "), 1u) << log;
  // The refusal is logged before the whole-archive rejection message.
  EXPECT_LT(log.find("refused"), log.find("is damaged or unsafe and was not extracted")) << log;
  // Whole-archive mode empties the destination, including ok.txt written before the escape.
  EXPECT_TRUE(ts::listDir(dest_).empty());
  EXPECT_FALSE(ts::exists(archive_));
  ts::writeFile(archive_, "");  // keep the expected listing of the temp folder the same in both modes
  expectNothingEscaped();
}

TEST_P(EscapeTest, RecordModeEndsTheRunWith1) {
  std::string log;
  // In record mode the escaping record fails the stream with kFailed.
  EXPECT_EQ(extractAllRecords(dest_, archive_, &log), Status::kFailed);
  EXPECT_EQ(ts::countOccurrences(log, "[ExtractArchiveFile] ERROR - "), 1u) << log;
  EXPECT_LT(log.find("refused"), log.find("[ExtractArchiveFile] Stopping: the archive stream cannot be extracted"))
      << log;
  expectNothingEscaped();
  // Record mode does not empty the destination: the record before the escape stays.
  EXPECT_EQ(ts::readFile(dest_ + "/ok.txt"), "fine");
}

INSTANTIATE_TEST_SUITE_P(Paths, EscapeTest, testing::ValuesIn(kEscapes),
                         [](const testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

TEST(ExtractArchive, PathsBeyondTheLimitsAreRefused) {
  ts::TempDir dir;
  std::string dest = dir / "dest";
  ts::makeDirs(dest);
  // A destination so long that any joined path passes the 5,000-byte buffers.
  std::string longDest = dest;
  while (longDest.size() < 4990) longDest += "/dddddddddd";
  struct Case {
    std::string destination;
    std::string recordPath;
  } cases[] = {{dest, std::string(1100, 'p')}, {dest, std::string(1023, 'q')}, {longDest, "file.txt"}};
  for (const Case& c : cases) {
    buildArchive(dir / "a.p2", [&](FILE* out) { addFile(out, c.recordPath, "x"); });
    ArchiveVerdict verdict = ArchiveVerdict::kVerified;
    std::string log = captureStdout(
        [&] { verdict = extractArchive(nullptr, (dir / "a.p2").c_str(), c.destination.c_str(), nullptr); });
    EXPECT_EQ(verdict, ArchiveVerdict::kRejected) << c.recordPath.size();
    EXPECT_TRUE(contains(log, "ERROR")) << log;
    // Nothing at all appears under dest, including the folders of longDest.
    EXPECT_TRUE(ts::listDir(dest).empty());
  }
  // The longest path the format allows still goes through.
  std::string longest;
  while (longest.size() < 1022) longest += std::string(std::min<size_t>(99, 1022 - longest.size() - 1), 'n') + "/";
  longest.back() = 'f';
  ASSERT_EQ(longest.size(), 1022u);
  buildArchive(dir / "a.p2", [&](FILE* out) { addFile(out, longest, "x"); });
  captureStdout([&] {
    EXPECT_EQ(extractArchive(nullptr, (dir / "a.p2").c_str(), dest.c_str(), nullptr), ArchiveVerdict::kUnsigned);
  });
  EXPECT_EQ(ts::readFile(dest + "/" + longest), "x");
}

// Names are handed to programs as plain arguments and to the file system as
// they are: nothing in them is ever interpreted by a shell.
TEST(ExtractRecords, ShellMetacharactersInNamesAreJustNames) {
  ts::TempDir dir;
  std::string dest = dir / "dest";
  ts::makeDirs(dest);
  // Quotes, command substitution, separators and redirections, each of which would create "pwned"
  // if handed to a shell.
  const std::string name = "it's \"q\" $(touch pwned) `touch pwned` ; touch pwned | & <x>";
  std::string plain = dir / "plain";
  ts::writeFile(plain, "hello");
  ASSERT_TRUE(ts::succeeded(archive::compressLzma(plain, dir / "plain.l2")));
  std::string unpacker = dir / "unpack200";
  fixtures::writeScript(unpacker, "cp \"$1\" \"$2\"\n");
  buildArchive(dir / "tail", [&](FILE* out) {
    addFile(out, name, "plain");
    addFile(out, "packed " + name, "packed", 2);
    // The .l2 suffix sends this record through the LZMA tool, with the name in its arguments.
    ASSERT_TRUE(ts::succeeded(pack::writeFileRecord(out, "lzma " + name + ".l2", dir / "plain.l2")));
  });
  std::string lzma = ts::binPath("lzma64");
  captureStdout([&] {
    EXPECT_EQ(extractRecords(lzma.c_str(), unpacker.c_str(), dest, dir / "tail"), (std::vector<int>{0, 0, 0, -1}));
  });
  EXPECT_EQ(ts::readFile(dest + "/" + name), "plain");
  EXPECT_EQ(ts::readFile(dest + "/packed " + name), "packed");
  EXPECT_EQ(ts::readFile(dest + "/lzma " + name), "hello");
  // Searches every path under dir for a file named pwned.
  for (const std::string& path : treeOf(dir.path())) EXPECT_NE(path.substr(path.rfind('/') + 1), "pwned") << path;
  // Also checks the working directory, where a shell command without a path would create it.
  EXPECT_FALSE(ts::exists("pwned"));
}

// --- Truncated streams -----------------------------------------------------

TEST(ExtractRecords, StreamEndingInsideContentEndsTheRunWith1) {
  ts::TempDir dir;
  std::string dest = dir / "dest";
  ts::makeDirs(dest);
  buildArchive(dir / "tail", [](FILE* out) { addFile(out, "big.bin", std::string(2500000, 'b')); });
  // The record's header is "0\0" (2) + "big.bin\0" (8) + "2500000\0" (8) = 18 bytes, so 1,500,000
  // - 18 = 1,499,982 content bytes remain.
  fixtures::truncateTo(dir / "tail", 1500000);
  std::string log;
  EXPECT_EQ(extractAllRecords(dest, dir / "tail", &log), Status::kFailed);
  EXPECT_TRUE(contains(log, "ends inside big.bin: 1499982 of 2500000 bytes present")) << log;
}

// --- Signed archives -------------------------------------------------------

class SignedArchiveTest : public testing::Test {
 protected:
  // Obtains the shared signing key once, before any test in the suite runs.
  static void SetUpTestSuite() { fixtures::SigningKey::get(); }

  // A signed component archive of a small tree with one file spanning several buffers.
  std::string signedArchive() {
    std::string tree = dir_ / "tree";
    ts::makeDirs(tree + "/lib");
    std::string big;
    // Cycles through the 23 letters 'a' to 'w' for 1,200,000 bytes.
    for (int i = 0; i < 1200000; ++i) big += static_cast<char>('a' + i % 23);
    ts::writeFile(tree + "/lib/big.bin", big);
    ts::writeFile(tree + "/lib/small.txt", "small");
    std::string archive = dir_ / "comp.p2";
    EXPECT_TRUE(ts::succeeded(pack::writeComponentArchive(tree, archive, key().privateKeyPath())));
    return archive;
  }

  void expectExtracted() {
    EXPECT_EQ(ts::readFile(dest_ + "/lib/small.txt"), "small");
    EXPECT_EQ(fixtures::fileSize(dest_ + "/lib/big.bin"), 1200000);
  }

  ArchiveVerdict extract(const std::string& archive, Rsa_key* key, std::string* log = nullptr) {
    // Starts at kVerified, so tests expecting other verdicts prove the extractor set them.
    ArchiveVerdict verdict = ArchiveVerdict::kVerified;
    std::string out = captureStdout([&] { verdict = extractArchive(nullptr, archive.c_str(), dest_.c_str(), key); });
    if (log) *log = out;
    return verdict;
  }

  static fixtures::SigningKey& key() { return fixtures::SigningKey::get(); }

  // before.txt shows whether a rejection emptied the destination or an accepted extraction kept
  // it.
  void SetUp() override {
    ts::makeDirs(dest_);
    ts::writeFile(dest_ + "/before.txt", "was here");
  }

  ts::TempDir dir_;
  // Built from dir_, which is declared first.
  std::string dest_ = dir_ / "dest";
};

TEST_F(SignedArchiveTest, SignedArchiveIsVerified) {
  std::string archive = signedArchive();
  std::string log;
  EXPECT_EQ(extract(archive, key().publicKey(), &log), ArchiveVerdict::kVerified);
  expectExtracted();
  EXPECT_FALSE(ts::exists(archive));
  // These log lines are matched verbatim, spelling included.
  for (const char* line :
       {"[ExtractArchive] Pre-Alloc\n", "[ExtractArchive] Post-Alloc\n",
        "[ExtractArchive] Produced a signature of length 512\n", "[ExtractArchive] Starting hash...\n",
        "[ExtractArchive] Seeking to start of data...\n", "[ExtractArhive] At start of file.\n",
        "[ExtractArchive] Completed hash\n", "[ExtractArchive] Archive signature verified.\n"})
    EXPECT_TRUE(contains(log, line)) << line << log;
  EXPECT_TRUE(contains(log, "[ExtractArchive] Produced hash: ")) << log;
  EXPECT_FALSE(contains(log, "INVALID")) << log;
}

TEST_F(SignedArchiveTest, TamperedArchiveIsRejectedAndItsDestinationEmptied) {
  std::string archive = signedArchive();
  std::string bytes = ts::readFile(archive);
  // rfind finds the last "small", the small.txt content, and +2 changes its third byte.
  fixtures::flipByte(archive, static_cast<long>(bytes.rfind("small") + 2));
  std::string log;
  EXPECT_EQ(extract(archive, key().publicKey(), &log), ArchiveVerdict::kRejected);
  EXPECT_TRUE(ts::listDir(dest_).empty());
  EXPECT_FALSE(ts::exists(archive));
  EXPECT_TRUE(contains(log, "[ExtractArchive] ERROR - unable to verify signature of hash of archive.\n")) << log;
  EXPECT_TRUE(contains(log, "[ExtractArchive] Tessaron will disregard this update.\n")) << log;
  // A rejection also logs a line of 71 asterisks.
  EXPECT_TRUE(contains(log, std::string(71, '*') + "\n")) << log;
}

// Records slipped in between the signed bytes and the signature block are
// outside what the signature covers: the archive must not be accepted.
TEST_F(SignedArchiveTest, RecordsOutsideTheSignedRangeAreRejected) {
  std::string archive = signedArchive();
  std::string bytes = ts::readFile(archive);
  // Last occurrence of the signature block's type and name fields.
  size_t block = bytes.rfind(field("0") + field(kSignatureName));
  ASSERT_NE(block, std::string::npos);
  std::string extra = field("0") + field("evil.txt") + field("4") + "EVIL";
  // The extra record is inserted just before the signature block, after the signed bytes.
  ts::writeFile(archive, bytes.substr(0, block) + extra + bytes.substr(block));
  EXPECT_EQ(extract(archive, key().publicKey()), ArchiveVerdict::kRejected);
  EXPECT_TRUE(ts::listDir(dest_).empty());
}

TEST_F(SignedArchiveTest, WithoutKeyTheSignatureIsNotCheckedButLogged) {
  std::string archive = signedArchive();
  // The same tampering as above, but no key is passed.
  fixtures::flipByte(archive, static_cast<long>(ts::readFile(archive).rfind("small") + 2));
  std::string log;
  EXPECT_EQ(extract(archive, nullptr, &log), ArchiveVerdict::kUnsigned);
  EXPECT_TRUE(ts::exists(dest_ + "/lib/small.txt"));
  // Without a key nothing is emptied: the tampered file and the earlier file are both present.
  EXPECT_TRUE(ts::exists(dest_ + "/before.txt"));
  EXPECT_FALSE(ts::exists(archive));
  EXPECT_TRUE(contains(log, "signature was not checked")) << log;
}

// Cut at several places, the archive is never accepted, and extraction always ends.
TEST_F(SignedArchiveTest, TruncatedArchivesAreRejected) {
  std::string archive = signedArchive();
  std::string bytes = ts::readFile(archive);
  size_t block = bytes.rfind(field("0") + field(kSignatureName));
  struct Cut {
    const char* where;
    size_t size;
  } cuts[] = {
      {"inside the big file's content", bytes.find("lib/big.bin") + 500000},
      {"inside a record path", bytes.find("lib/small.txt") + 4},
      {"inside a length field", bytes.find("lib/small.txt") + 14},
      {"at the signature block", block + 5},
      {"inside the signature text", bytes.size() - 100},
  };
  for (const Cut& cut : cuts) {
    ts::writeFile(archive, bytes.substr(0, cut.size));
    // Each rejection empties the destination, so before.txt is written again for every cut.
    ts::writeFile(dest_ + "/before.txt", "was here");
    EXPECT_EQ(extract(archive, key().publicKey()), ArchiveVerdict::kRejected) << cut.where;
    EXPECT_TRUE(ts::listDir(dest_).empty()) << cut.where;
    EXPECT_FALSE(ts::exists(archive)) << cut.where;
  }
}

TEST_F(SignedArchiveTest, TruncatedArchiveInRecordModeEndsTheRunWith1) {
  std::string archive = signedArchive();
  // The 1.2 MB file makes up most of the archive, so half its size falls inside that file's
  // content.
  fixtures::truncateTo(archive, fixtures::fileSize(archive) / 2);
  std::string log;
  EXPECT_EQ(extractAllRecords(dest_, archive, &log), Status::kFailed);
  EXPECT_TRUE(contains(log, "ends inside lib/big.bin")) << log;
}

// The driver installs a compressed component only on this verdict.
TEST_F(SignedArchiveTest, CompressedComponentReportsItsVerdict) {
  for (LzmaCall call : {LzmaCall::kStream, LzmaCall::kFiles}) {
    for (bool tamper : {false, true}) {
      SCOPED_TRACE(nameOf(call));
      ts::TempDir toolDir;
      LzmaTool tool = lzmaTool(call, toolDir);
      // A fresh destination for each tool and tamper pairing.
      ts::removeTree(dest_);
      ts::makeDirs(dest_);
      std::string packed = packedComponent(dir_, tamper ? "bad" : "good", key().privateKeyPath());
      if (tamper) {
        std::string p2 = dir_ / "bad.p2";
        ASSERT_TRUE(ts::succeeded(archive::decompressLzma(packed, p2)));
        // Changes the byte 10 after the first "top" in the decompressed archive, then recompresses
        // it over the packed file.
        fixtures::flipByte(p2, static_cast<long>(ts::readFile(p2).find("top") + 10));
        ASSERT_TRUE(ts::succeeded(archive::compressLzma(p2, packed)));
      }
      buildArchive(dir_ / "tail",
                   [&](FILE* out) { ASSERT_TRUE(ts::succeeded(pack::writeFileRecord(out, "c.p2.l2", packed))); });
      // Starts at kUnsigned, which neither expected outcome is.
      ArchiveVerdict verdict = ArchiveVerdict::kUnsigned;
      UniqueFile in(fopen((dir_ / "tail").c_str(), "rb"));
      captureStdout([&] {
        EXPECT_EQ(ignoreSignatureStep(tool.path.c_str(), nullptr, dest_.c_str(), in.get(), key().publicKey(), &verdict,
                                      call),
                  0);
      });
      if (tamper) {
        EXPECT_EQ(verdict, ArchiveVerdict::kRejected);
        EXPECT_TRUE(ts::listDir(dest_).empty());
      } else {
        EXPECT_EQ(verdict, ArchiveVerdict::kVerified);
        expectComponent(dest_);
        EXPECT_FALSE(ts::exists(dest_ + "/c.p2"));
        EXPECT_FALSE(ts::exists(dest_ + "/c.p2.l2"));
      }
    }
  }
}


// The step lines of a signed compressed archive, in the order they are logged:
// a d-only tool's files go through the format's steps one after another; a
// streamed archive is decoded, extracted and hashed at once, so its hash starts
// with the reading and completes at the signature block, decoding is finished
// only once the tool has exited, and no file is written, allocated for, sought
// or read a second time.
TEST_F(SignedArchiveTest, CompressedArchiveLogsEachStepWhenItIsDone) {
  // Log line of the d-only run writing the compressed record to disk; streaming never logs it.
  const std::string written = "[ExtractArchiveFile] Extracting to " + dest_ + "/c.p2.l2";
  const std::vector<std::string> steps = {
      written,
      "[ExtractArchiveFile] Requires un-LZMA",
      "[ExtractArchiveFile] Created outpath",
      "[ExtractArchiveFile] Finished decompressing",
      "[ExtractArchiveFile] Starting un-p2Archiving",
      "[ExtractArchive] Extracting archive",
      "[ExtractArchiveFile] Found signature block",
      "[ExtractArchive] Done extracting archive.",
      "[ExtractArchive] Pre-Alloc",
      "[ExtractArchive] Post-Alloc",
      "[ExtractArchive] Produced a signature",
      "[ExtractArchive] Starting hash...",
      "[ExtractArchive] Seeking to start of data...",
      "[ExtractArhive] At start of file.",
      "[ExtractArchive] Completed hash",
      "[ExtractArchive] Produced hash",
      "[ExtractArchive] Archive signature verified.",
      "[ExtractArchiveFile] Finished un-archiving",
  };
  struct Case {
    LzmaCall call;
    std::vector<std::string> logged;
  } cases[] = {
      {LzmaCall::kFiles, steps},
      {LzmaCall::kStream,
       {"[ExtractArchiveFile] Requires un-LZMA", "[ExtractArchiveFile] Created outpath",
        "[ExtractArchiveFile] Starting un-p2Archiving", "[ExtractArchive] Extracting archive",
        "[ExtractArchive] Starting hash...", "[ExtractArchiveFile] Found signature block",
        "[ExtractArchive] Completed hash", "[ExtractArchive] Produced hash",
        "[ExtractArchiveFile] Finished decompressing", "[ExtractArchive] Done extracting archive.",
        "[ExtractArchive] Produced a signature", "[ExtractArchive] Archive signature verified.",
        "[ExtractArchiveFile] Finished un-archiving"}},
  };
  // The whole signed archive compressed is the one record of the tail.
  ASSERT_TRUE(ts::succeeded(archive::compressLzma(signedArchive(), dir_ / "c.l2")));
  buildArchive(dir_ / "tail",
               [&](FILE* out) { ASSERT_TRUE(ts::succeeded(pack::writeFileRecord(out, "c.p2.l2", dir_ / "c.l2"))); });
  for (const Case& c : cases) {
    SCOPED_TRACE(nameOf(c.call));
    ts::TempDir toolDir;
    LzmaTool tool = lzmaTool(c.call, toolDir);
    UniqueFile in(fopen((dir_ / "tail").c_str(), "rb"));
    ArchiveVerdict verdict = ArchiveVerdict::kNone;
    std::string log = captureStdout([&] {
      ignoreSignatureStep(tool.path.c_str(), nullptr, dest_.c_str(), in.get(), key().publicKey(), &verdict, c.call);
    });
    // Without a verified verdict the step order is meaningless, so this case stops here.
    ASSERT_EQ(verdict, ArchiveVerdict::kVerified) << log;
    // Each line without its elapsed prefix and indent, named by the step it starts with.
    std::vector<std::string> logged;
    for (std::string line : ts::splitLines(log)) {
      // Drops everything before the first tab or '['; a line with neither becomes empty.
      line = line.substr(std::min(line.find_first_of("\t["), line.size()));
      // One leading tab marks an indented step and is removed.
      if (!line.empty() && line[0] == '\t') line.erase(0, 1);
      // The first step whose text starts the line names it, and the line counts once.
      for (const std::string& step : steps)
        if (line.compare(0, step.size(), step) == 0) {
          logged.push_back(step);
          break;
        }
    }
    EXPECT_EQ(logged, c.logged) << log;
  }
}

// A compressed archive is decoded from the tail and hashed as it is read,
// never written out: the verdict must be the one the archive file would get
// (as a d-only tool's decoded file gets it), and the tail must go on right
// after the record.
TEST_F(SignedArchiveTest, CompressedArchiveJudgedWhileItIsRead) {
  std::string bytes = ts::readFile(signedArchive());
  size_t block = bytes.rfind(field("0") + field(kSignatureName));
  ASSERT_NE(block, std::string::npos);
  // xor 1 changes one bit of the third byte of the last "small" in the archive.
  std::string flipped = bytes;
  flipped[bytes.find("small") + 2] ^= 1;
  struct Case {
    const char* what;
    std::string archive;
    ArchiveVerdict verdict;
  } cases[] = {
      {"intact", bytes, ArchiveVerdict::kVerified},
      {"one byte changed", flipped, ArchiveVerdict::kRejected},
      {"a record before the signature block",
       bytes.substr(0, block) + field("0") + field("evil.txt") + field("4") + "EVIL" + bytes.substr(block),
       ArchiveVerdict::kRejected},
      {"cut inside the big file", bytes.substr(0, bytes.find("lib/big.bin") + 700000), ArchiveVerdict::kRejected},
      {"cut inside the signature text", bytes.substr(0, bytes.size() - 100), ArchiveVerdict::kRejected},
  };
  for (LzmaCall call : {LzmaCall::kStream, LzmaCall::kFiles}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + nameOf(call));
      ts::TempDir toolDir;
      LzmaTool tool = lzmaTool(call, toolDir);
      ts::removeTree(dest_);
      ts::makeDirs(dest_);
      // Each case's bytes are written as c.p2 and compressed into the single record.
      ts::writeFile(dir_ / "c.p2", c.archive);
      ASSERT_TRUE(ts::succeeded(archive::compressLzma(dir_ / "c.p2", dir_ / "c.l2")));
      buildArchive(dir_ / "tail", [&](FILE* out) {
        ASSERT_TRUE(ts::succeeded(pack::writeFileRecord(out, "c.p2.l2", dir_ / "c.l2")));
        // The second record shows whether the stream is positioned right after the compressed
        // record.
        addFile(out, "after.txt", "next record");
      });
      UniqueFile in(fopen((dir_ / "tail").c_str(), "rb"));
      ArchiveVerdict verdict = ArchiveVerdict::kNone;
      std::string log = captureStdout([&] {
        EXPECT_EQ(ignoreSignatureStep(tool.path.c_str(), nullptr, dest_.c_str(), in.get(), key().publicKey(), &verdict,
                                      call),
                  0);
        // Reads after.txt; its verdict is not asked for.
        EXPECT_EQ(ignoreSignatureStep(tool.path.c_str(), nullptr, dest_.c_str(), in.get(), key().publicKey(), nullptr,
                                      call),
                  0);
      });
      EXPECT_EQ(verdict, c.verdict) << log;
      // Even after a rejection the next record is read and written.
      EXPECT_EQ(ts::readFile(dest_ + "/after.txt"), "next record");
      EXPECT_FALSE(ts::exists(dest_ + "/c.p2.l2"));
      EXPECT_FALSE(ts::exists(dest_ + "/c.p2"));
      if (c.verdict == ArchiveVerdict::kVerified) {
        expectExtracted();
      } else {
        // A rejected archive leaves none of its entries and not the inserted record.
        EXPECT_FALSE(ts::exists(dest_ + "/lib"));
        EXPECT_FALSE(ts::exists(dest_ + "/evil.txt"));
      }
    }
  }
}

// A record whose type field holds anything but 0, 1 or 2 rejects the whole
// archive, even one that is properly signed: its destination is emptied and
// the archive deleted.
TEST_F(SignedArchiveTest, RecordOfNoKnownTypeRejectsTheArchive) {
  // Neither 0, 1 nor 2: larger and negative numbers, non-digits, a digit with trailing text, and a
  // number too large for any integer.
  for (const char* type : {"7", "3", "-1", "x", "2x", "99999999999999999999999"}) {
    for (Rsa_key* publicKey : {key().publicKey(), static_cast<Rsa_key*>(nullptr)}) {
      SCOPED_TRACE(std::string("type ") + type + (publicKey ? " with a key" : " without a key"));
      std::string archive = dir_ / "typed.p2";
      buildArchive(archive, [&](FILE* out) {
        addFile(out, "first.txt", "first");
        // Writes the odd record's three fields and content by hand.
        ASSERT_TRUE(format::writeField(out, type) && format::writeField(out, "odd.bin") &&
                    format::writeField(out, "3") && fwrite("odd", 1, 3, out) == 3);
        addFile(out, "after.txt", "after");
      });
      // Signed after building, so the signature covers the odd record and rejection cannot come
      // from signature failure.
      ASSERT_TRUE(ts::succeeded(pack::signArchive(archive, key().privateKeyPath())));
      ts::writeFile(dest_ + "/before.txt", "was here");
      std::string log;
      EXPECT_EQ(extract(archive, publicKey, &log), ArchiveVerdict::kRejected);
      EXPECT_TRUE(contains(log, "record odd.bin is of no known type, refused")) << log;
      EXPECT_TRUE(ts::listDir(dest_).empty());
      EXPECT_FALSE(ts::exists(archive));
    }
  }
}

// --- Nothing an archive carries runs before its signature is checked ------

// The shape of a hostile runtime archive: its own unpack200 first, which
// leaves a marker outside the destination whenever it runs, then a pack200
// record that needs it, then whatever closes the archive.
enum class Closing { kBogusSignature, kOtherKey, kRightKey, kNothing };

struct CarriedUnpackerCase {
  const char* name;
  Closing closing;
  bool withKey;
  // The script always appends to the marker; only when true does it also copy its input to its
  // output.
  bool unpackerWorks;  // false: it runs but produces nothing
  Status status;
  ArchiveVerdict verdict;  // as the status is kOk
  // Whether the marker must exist after extraction.
  bool runs;               // the carried unpack200 runs, after the verdict
};

// Lets gtest print a case by its name when a test fails.
void PrintTo(const CarriedUnpackerCase& c, std::ostream* out) { *out << c.name; }

// The unpacker runs only for a verified archive or when no key is given; with a key, a bogus,
// foreign or absent signature means it never runs.
const CarriedUnpackerCase kCarriedUnpackerCases[] = {
    {"bogusSignature", Closing::kBogusSignature, true, true, Status::kOk, ArchiveVerdict::kRejected, false},
    {"signedByAnotherKey", Closing::kOtherKey, true, true, Status::kOk, ArchiveVerdict::kRejected, false},
    {"noSignatureUnderAKey", Closing::kNothing, true, true, Status::kOk, ArchiveVerdict::kUnsigned, false},
    {"signed", Closing::kRightKey, true, true, Status::kOk, ArchiveVerdict::kVerified, true},
    {"signedUnpackerMakesNothing", Closing::kRightKey, true, false, Status::kNoUnpackOutput, ArchiveVerdict::kVerified,
     true},
    {"noKeyToCheckWith", Closing::kNothing, false, true, Status::kOk, ArchiveVerdict::kUnsigned, true},
};

class CarriedUnpackerTest : public testing::TestWithParam<CarriedUnpackerCase> {
 protected:
  void SetUp() override {
    ts::makeDirs(dest_);
    const CarriedUnpackerCase& c = GetParam();
    // The marker lies outside the destination, so the script's running is visible even after the
    // destination is emptied.
    std::string unpacker = "#!/bin/sh\necho ran >> '" + marker_ + "'\n" + (c.unpackerWorks ? "cp \"$1\" \"$2\"\n" : "");
    buildArchive(archive_, [&](FILE* out) {
      addFile(out, "bin/unpack200", unpacker);
      addFile(out, "lib/rt.jar", "jar bytes", 2);
      addFile(out, "lib/plain.txt", "plain");
      if (c.closing == Closing::kBogusSignature) {
        // Uses the stream's current position as the signed length and 1024 'A' characters as the
        // signature text.
        ASSERT_TRUE(ts::succeeded(format::writeSignatureBlock(out, ftell(out), std::string(1024, 'A'))));
      }
    });
    if (c.closing == Closing::kOtherKey || c.closing == Closing::kRightKey) {
      // Index 0 is the key tests verify with, index 1 a different key.
      const fixtures::SigningKey& signer = fixtures::SigningKey::get(c.closing == Closing::kOtherKey ? 1 : 0);
      ASSERT_TRUE(ts::succeeded(pack::signArchive(archive_, signer.privateKeyPath())));
    }
  }

  // Verification always uses key 0, so a signature by key 1 fails.
  Rsa_key* key() const { return GetParam().withKey ? fixtures::SigningKey::get().publicKey() : nullptr; }
  std::string unpacker() const { return dest_ + "/bin/unpack200"; }

  void expectOutcome(Status status, ArchiveVerdict verdict, const std::string& log) {
    const CarriedUnpackerCase& c = GetParam();
    EXPECT_EQ(status, c.status) << log;
    // The verdict counts only when the status is kOk.
    if (c.status == Status::kOk) {
      EXPECT_EQ(verdict, c.verdict) << log;
    }
    EXPECT_EQ(ts::exists(marker_), c.runs) << log;
    // In these cases extraction must end rejected and cleaned: destination empty, archive deleted.
    if (!c.runs) {
      EXPECT_TRUE(ts::listDir(dest_).empty()) << log;
      EXPECT_FALSE(ts::exists(archive_));
      return;
    }
    EXPECT_EQ(ts::readFile(marker_), "ran\n");
    EXPECT_TRUE(contains(log, "[ExtractArchive] Unpacking 1 pack200 records\n")) << log;
    // For a signed archive verification is logged before any pack200 record is unpacked.
    if (c.closing == Closing::kRightKey) {
      EXPECT_LT(log.find("[ExtractArchive] Archive signature verified.\n"),
                log.find("[ExtractArchive] Unpacking 1 pack200 records\n"))
          << log;
    }
    if (c.status == Status::kOk) {
      EXPECT_EQ(ts::readFile(dest_ + "/lib/rt.jar"), "jar bytes");
      EXPECT_EQ(ts::readFile(dest_ + "/lib/plain.txt"), "plain");
      EXPECT_FALSE(ts::exists(dest_ + "/lib/rt.jar.p2"));
    } else {
      // A working archive that the unpacker makes nothing from must name the missing output.
      EXPECT_TRUE(contains(log, "ERROR: unpack200 (" + dest_ + "/lib/rt.jar) does not exist!")) << log;
    }
  }

  ts::TempDir dir_;
  std::string dest_ = dir_ / "dest";
  std::string archive_ = dir_ / "jre.p2";
  std::string marker_ = dir_ / "marker";
};

// The downloaded runtime's way: the decompressed archive unpacked whole.
TEST_P(CarriedUnpackerTest, WholeArchive) {
  ArchiveVerdict verdict = ArchiveVerdict::kNone;
  Status status = Status::kOk;
  std::string log = captureStdout([&] {
    status = ::extractArchive(unpacker().c_str(), archive_.c_str(), dest_.c_str(), key(), &verdict).status();
  });
  expectOutcome(status, verdict, log);
}

// The embedded runtime's way: a compressed record of the tail, decompressed
// with the LZMA tool and unpacked as a whole archive.
TEST_P(CarriedUnpackerTest, CompressedRecord) {
  std::string compressed = dir_ / "jre.p2.l2";
  ASSERT_TRUE(ts::succeeded(archive::compressLzma(archive_, compressed)));
  // Removed so the compressed record is the only copy of the archive.
  remove(archive_.c_str());
  std::string tail = dir_ / "tail";
  buildArchive(tail, [&](FILE* out) {
    ASSERT_TRUE(ts::succeeded(pack::writeFileRecord(out, "Tessaron-TestJRE-00000000006-archive.p2.l2", compressed)));
  });
  UniqueFile in(fopen(tail.c_str(), "rb"));
  ArchiveVerdict verdict = ArchiveVerdict::kNone;
  Status status = Status::kOk;
  std::string lzma = ts::binPath("lzma64");
  std::string log = captureStdout([&] {
    // Streams the record through lzma64 and unpacks the decoded archive as a whole.
    status = archive::extractArchiveFileIgnoreSignature(lzma.c_str(), unpacker().c_str(), dest_.c_str(), in.get(),
                                                        key(), &verdict, LzmaCall::kStream);
  });
  expectOutcome(status, verdict, log);
  EXPECT_FALSE(ts::exists(dest_ + "/Tessaron-TestJRE-00000000006-archive.p2.l2"));
  // The decompressed archive is checked for only when the run succeeded.
  if (status == Status::kOk) {
    EXPECT_FALSE(ts::exists(dest_ + "/Tessaron-TestJRE-00000000006-archive.p2"));
  }
}

INSTANTIATE_TEST_SUITE_P(Archives, CarriedUnpackerTest, testing::ValuesIn(kCarriedUnpackerCases),
                         [](const testing::TestParamInfo<CarriedUnpackerCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

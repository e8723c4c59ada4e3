/*
 * Tests the archive writer against exact bytes. Every field is text ending in a NUL; a file record
 * is type, path and size, then the raw content; a folder record is type 1 and a path. Archives
 * written here are read back through extractArchive, with and without a key from the shared
 * SigningKey fixture. The signature block the writer appends is taken apart and checked with the
 * installer's verifier. Each test works in ts::TempDir folders.
 */
#include "archive_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "archive/extract.h"
#include "crypto/verify.h"
#include "archive_fixtures.h"
#include "testsupport.h"
#include "util/holders.h"
#include "util/text.h"
#include "results.h"

using util::Status;
using util::UniqueMem;
using util::hexToBytes;
using crypto::HashState;
using crypto::doFinal;
using crypto::initHash;
using crypto::updateHash;
using crypto::verifySignature;
using archive::ArchiveVerdict;
using archive::extractArchive;

namespace {

// std::string(1, '\0') because appending a "\0" literal would add nothing.
std::string field(const std::string& text) { return text + std::string(1, '\0'); }

// Goes through a file because the writer functions take a FILE*.
std::string recordsOf(const std::function<void(FILE*)>& write) {
  ts::TempDir dir;
  fixtures::buildArchive(dir / "out", write);
  return ts::readFile(dir / "out");
}

TEST(ArchiveWriter, RecordLayouts) {
  ts::TempDir dir;
  ts::writeFile(dir / "src", std::string("a\0b", 3));
  // Each case writes one record; "typed" shows a type passed through instead of the default 0. The
  // "file" source holds an embedded NUL, so its content must be copied by size, not as a C string.
  struct Case {
    const char* name;
    std::function<util::Result(FILE*)> write;
    std::string expected;
  } cases[] = {
      {"folder", [](FILE* out) { return pack::writeFolderRecord(out, "a/b"); }, field("1") + field("a/b")},
      {"bytes", [](FILE* out) { return pack::writeBytesRecord(out, "x/y", "abc"); },
       field("0") + field("x/y") + field("3") + "abc"},
      {"empty", [](FILE* out) { return pack::writeBytesRecord(out, "e", ""); }, field("0") + field("e") + field("0")},
      {"typed", [](FILE* out) { return pack::writeBytesRecord(out, "p", "z", 2); },
       field("2") + field("p") + field("1") + "z"},
      {"file", [&](FILE* out) { return pack::writeFileRecord(out, "f", dir / "src"); },
       field("0") + field("f") + field("3") + std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(recordsOf([&](FILE* out) { EXPECT_TRUE(ts::succeeded(c.write(out))) << c.name; }), c.expected) << c.name;
  }
  // A missing source fails before anything is written, so the archive stays empty.
  EXPECT_EQ(recordsOf([&](FILE* out) { EXPECT_FALSE(pack::writeFileRecord(out, "m", dir / "missing").ok()); }), "");
}

// A tree like a runtime image: nested folders, an empty one, and legal/
// notices that are links to files elsewhere in the same image.
void makeImage(const std::string& root) {
  // The link is relative and points inside the image, so the writer accepts it.
  ts::makeDirs(root + "/bin");
  ts::makeDirs(root + "/empty");
  ts::makeDirs(root + "/legal/java.base");
  ts::makeDirs(root + "/legal/java.desktop");
  ts::writeFile(root + "/bin/java", "#!/bin/sh\n");
  ts::writeFile(root + "/legal/java.base/LICENSE", "license text");
  ASSERT_EQ(symlink("../java.base/LICENSE", (root + "/legal/java.desktop/LICENSE").c_str()), 0);
  ts::writeFile(root + "/release", "JAVA_VERSION=\"17\"");
}

TEST(ArchiveWriter, ComponentArchiveListsFoldersThenFilesInOrderAndStoresLinksAsFiles) {
  ts::TempDir dir;
  makeImage(dir / "image");
  ASSERT_TRUE(ts::succeeded(pack::writeComponentArchive(dir / "image", dir / "a.p2", "")));
  // Folders come first, each parent before its children, then files in path order. The size field
  // counts bytes ("10" for "#!/bin/sh\n"). The link appears as a file holding its target's 12
  // bytes.
  std::string expected = field("1") + field("bin") + field("1") + field("empty") + field("1") + field("legal") +
                         field("1") + field("legal/java.base") + field("1") + field("legal/java.desktop") + field("0") +
                         field("bin/java") + field("10") + "#!/bin/sh\n" + field("0") +
                         field("legal/java.base/LICENSE") + field("12") + "license text" + field("0") +
                         field("legal/java.desktop/LICENSE") + field("12") + "license text" + field("0") +
                         field("release") + field("17") + "JAVA_VERSION=\"17\"";
  EXPECT_EQ(ts::readFile(dir / "a.p2"), expected);

  // And it reads back into the same tree, the link now a plain copy.
  ts::makeDirs(dir / "out");
  // The extractor prints progress; capturing it keeps that out of the test log.
  testing::internal::CaptureStdout();
  ArchiveVerdict verdict = ArchiveVerdict::kRejected;
  ASSERT_EQ(extractArchive(nullptr, (dir / "a.p2").c_str(), (dir / "out").c_str(), nullptr, &verdict).status(),
            Status::kOk);
  testing::internal::GetCapturedStdout();
  // The archive has no signature block and no key was given, which yields kUnsigned.
  EXPECT_EQ(verdict, ArchiveVerdict::kUnsigned);
  EXPECT_EQ(fixtures::treeOf(dir / "out"), fixtures::treeOf(dir / "image"));
  struct stat st;
  // lstat rather than stat: the extracted copy must itself be a regular file, not a link.
  ASSERT_EQ(lstat((dir / "out/legal/java.desktop/LICENSE").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ts::readFile(dir / "out/legal/java.desktop/LICENSE"), "license text");
}

TEST(ArchiveWriter, LinksLeavingTheFolderAreRefused) {
  // One target climbs out of the image, one is absolute and one names nothing; each must be
  // refused.
  struct Case {
    const char* name;
    const char* target;
  } cases[] = {{"outside", "../../secret"}, {"absolute", "/etc/hostname"}, {"dangling", "nowhere"}};
  for (const Case& c : cases) {
    ts::TempDir dir;
    ts::writeFile(dir / "secret", "secret");
    makeImage(dir / "image");
    ASSERT_EQ(symlink(c.target, (dir / "image/bin/link").c_str()), 0);
    // message() is empty only on success, so a non-empty text means a refusal.
    const std::string error = pack::writeComponentArchive(dir / "image", dir / "a.p2", "").message();
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_NE(error.find("bin/link"), std::string::npos) << c.name << ": " << error;
    // A refused run must leave no partial archive behind.
    EXPECT_FALSE(ts::exists(dir / "a.p2")) << c.name;
  }
}

class SignedWriterTest : public testing::Test {
 protected:
  // Generating the 4096-bit key takes seconds; calling get here makes it before the suite's first
  // test rather than inside one.
  static void SetUpTestSuite() { fixtures::SigningKey::get(); }
  static fixtures::SigningKey& key() { return fixtures::SigningKey::get(); }
};

// The block closes the archive: its fields, its length count, and a signature
// over exactly the bytes before it that the installer's verifier accepts.
TEST_F(SignedWriterTest, SignatureBlockLayoutAndSignature) {
  ts::TempDir dir;
  makeImage(dir / "image");
  ASSERT_TRUE(ts::succeeded(pack::writeComponentArchive(dir / "image", dir / "unsigned.p2", "")));
  ASSERT_TRUE(ts::succeeded(pack::writeComponentArchive(dir / "image", dir / "signed.p2", key().privateKeyPath())));
  std::string body = ts::readFile(dir / "unsigned.p2");
  std::string all = ts::readFile(dir / "signed.p2");
  // Signing only appends: the signed file starts with exactly the unsigned bytes.
  ASSERT_EQ(all.compare(0, body.size(), body), 0);

  std::string block = all.substr(body.size());
  std::vector<std::string> fields;
  // Splits the block at each NUL; a last field without one fails the test.
  for (size_t start = 0; start < block.size();) {
    size_t end = block.find('\0', start);
    ASSERT_NE(end, std::string::npos) << "unterminated field";
    fields.push_back(block.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(fields.size(), 5u);
  EXPECT_EQ(fields[0], "0");
  EXPECT_EQ(fields[1], "tsArcSpBlock_DigitalSignature1");
  EXPECT_EQ(fields[3], std::to_string(body.size()));
  // 1024 hex digits are 512 bytes, the size of a 4096-bit RSA signature.
  EXPECT_EQ(fields[4].size(), 1024u);
  // The length field counts the two fields after it with their NULs: a 431-byte body gives 3 + 1 +
  // 1024 + 1 = 1029.
  EXPECT_EQ(fields[2], std::to_string(fields[3].size() + 1 + fields[4].size() + 1));

  HashState state;
  ASSERT_TRUE(initHash(&state));
  ASSERT_TRUE(updateHash(&state, reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size())));
  UniqueMem<unsigned char> digest(doFinal(&state));
  ASSERT_TRUE(digest);
  // 520 bytes leave room for hexToBytes' terminator after the 512 signature bytes.
  unsigned char signature[520];
  int length = hexToBytes(signature, sizeof signature, fields[4].c_str());
  EXPECT_TRUE(verifySignature(signature, length, digest.get(), key().publicKey()));
  // One flipped bit in the digest must make the same signature fail.
  digest.get()[0] ^= 1;
  EXPECT_FALSE(verifySignature(signature, length, digest.get(), key().publicKey()));
}

TEST_F(SignedWriterTest, SignArchiveAppendsToAnExistingArchive) {
  ts::TempDir dir;
  // A one-file archive laid out by the fixture, so signArchive is tested on a file the writer did
  // not make.
  fixtures::buildArchive(dir / "a.p2", [](FILE* out) { fixtures::addFile(out, "x", "y"); });
  ASSERT_TRUE(ts::succeeded(pack::signArchive(dir / "a.p2", key().privateKeyPath())));
  ts::makeDirs(dir / "out");
  testing::internal::CaptureStdout();
  ArchiveVerdict verdict = ArchiveVerdict::kRejected;
  ASSERT_EQ(
      extractArchive(nullptr, (dir / "a.p2").c_str(), (dir / "out").c_str(), key().publicKey(), &verdict).status(),
      Status::kOk);
  testing::internal::GetCapturedStdout();
  // With the matching public key the appended block verifies.
  EXPECT_EQ(verdict, ArchiveVerdict::kVerified);
  EXPECT_EQ(ts::readFile(dir / "out/x"), "y");

  // A missing archive is refused with a message.
  EXPECT_FALSE(pack::signArchive(dir / "missing.p2", key().privateKeyPath()).message().empty());
}

}  // namespace

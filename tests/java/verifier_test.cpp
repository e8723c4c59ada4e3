// The sample GU's Java verifier against the launcher's native one, on the same
// archives built by our own writer and the same digest inputs.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "archive/extract.h"
#include "archive_writer.h"
#include "crypto/verify.h"
#include "keys.h"
#include "java_support.h"
#include "testsupport.h"
#include "util/text.h"
#include "results.h"

namespace {

using jt::javaOut;

// Fixture shared by both tests: SetUp skips them when the sample runtime or jar is absent, java()
// runs the Java checker, nativeDigest() hashes with the launcher's code, and dir holds every file
// they write.
class Verifiers : public testing::Test {
 protected:
  void SetUp() override {
    if (!ts::exists(javaOut("runtime/bin/java")) || !ts::exists(javaOut("gu/tessaron-gu.jar")))
      GTEST_SKIP() << "sample Java components not built (no JDK)";
  }

  // The classpath joins the verifier jar and xz.jar with ':'; the caller's arguments follow the
  // class name, and callers read status and out from the result.
  ts::RunResult java(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {javaOut("runtime/bin/java"), "-cp",
                                     javaOut("gu/tessaron-gu.jar") + ":" + javaOut("gu/lib/xz.jar"),
                                     "tessaron.gu.SignatureCheck"};
    argv.insert(argv.end(), args.begin(), args.end());
    return ts::run(argv);
  }

  // The result is lowercase hex so it compares directly with the Java program's output line.
  std::string nativeDigest(const std::string& bytes) {
    crypto::HashState state;
    EXPECT_TRUE(crypto::initHash(&state));
    // Pieces of 50,000 bytes, as archive extraction feeds them.
    for (size_t at = 0; at < bytes.size(); at += 50000) {
      // Each piece is at most 50000 bytes, so 120001 bytes are fed as 50000, 50000 and 20001.
      size_t n = std::min<size_t>(50000, bytes.size() - at);
      EXPECT_TRUE(crypto::updateHash(&state, reinterpret_cast<const unsigned char*>(bytes.data()) + at,
                                     static_cast<int>(n)));
    }
    // The caller owns the returned digest and frees it once it is turned into hex.
    unsigned char* digest = crypto::doFinal(&state);
    // A 64-byte digest needs 128 hex characters plus the terminator, hence 129.
    char hex[129] = {};
    util::bytesToHex(hex, digest, 64);
    free(digest);
    std::string text(hex);
    for (char& c : text) c = static_cast<char>(tolower(c));
    return text;
  }

  ts::TempDir dir;
};

TEST_F(Verifiers, DigestsAgreeWithTheNativeHashAndTheVectors) {
  const std::string abc = "abc";
  ts::writeFile(dir / "abc", abc);
  ts::RunResult r = java({"--digest", dir / "abc"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
            "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45\n");
  EXPECT_EQ(r.out, nativeDigest(abc) + "\n");
  // Padding edges of the Keccak block (135 and 136 bytes), an empty input and a
  // long one fed natively in pieces that are no multiple of the block.
  for (size_t size : {size_t(0), size_t(135), size_t(136), size_t(137), size_t(120001)}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    // The bytes vary with position, so padding is not tested on all-zero input; for example, i = 1
    // gives 138.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xff);
    ts::writeFile(dir / "input", bytes);
    r = java({"--digest", dir / "input"});
    EXPECT_EQ(r.out, nativeDigest(bytes) + "\n");
  }
}

TEST_F(Verifiers, JavaAndNativeAgreeOnArchives) {
  std::string keyHex[2];
  for (int i = 0; i < 2; ++i) {
    // Each key's hex form is also written to a .hex file, since the Java checker takes that path
    // as its first argument.
    ASSERT_TRUE(ts::succeeded(pack::generateKeyPair(dir / ("key" + std::to_string(i)), &keyHex[i])));
    ts::writeFile(dir / ("key" + std::to_string(i) + ".hex"), keyHex[i]);
  }
  ts::makeDirs(dir / "content/lib");
  ts::writeFile(dir / "content/TessaronLaunch", "launch file");
  // The tampered case looks up this marker in the archive's bytes.
  ts::writeFile(dir / "content/lib/app.jar", "CONTENT-TO-TAMPER " + std::string(70000, 'x'));
  ASSERT_TRUE(ts::succeeded(pack::writeComponentArchive(dir / "content", dir / "good.p2", dir / "key0")));
  const std::string good = ts::readFile(dir / "good.p2");
  // An empty key path gives the unsigned archive used by the "no signature block" case.
  ASSERT_TRUE(ts::succeeded(pack::writeComponentArchive(dir / "content", dir / "unsigned.p2", "")));

  struct Case {
    const char* name;
    std::function<std::string()> bytes;
    int key;
    bool accepted;
  } cases[] = {
      {"good", [&] { return good; }, 0, true},
      {"wrong key", [&] { return good; }, 1, false},
      {"tampered content",
       [&] {
         std::string b = good;
         // Flips the lowest bit of the marker's first byte and leaves the length unchanged.
         b[b.find("CONTENT-TO-TAMPER")] ^= 0x01;
         return b;
       },
       0, false},
      {"signature one byte short",
       [&] {
         std::string b = good;
         // Removes the two bytes just before the last one; for a 100-byte archive, these are bytes
         // 97 and 98.
         return b.erase(b.size() - 3, 2);
       },
       0, false},
      {"no signature block", [&] { return ts::readFile(dir / "unsigned.p2"); }, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string archive = dir / "case.p2";
    ts::writeFile(archive, c.bytes());
    ts::RunResult r = java({dir / ("key" + std::to_string(c.key) + ".hex"), archive});
    // The Java side's verdict is only its exit status.
    bool javaAccepted = r.status == 0;

    // The buffer holds half the hex length plus two spare bytes; n, the count that hexToBytes
    // returns, is what gets loaded.
    std::vector<unsigned char> der(keyHex[c.key].size() / 2 + 2);
    int n = util::hexToBytes(der.data(), static_cast<int>(der.size()), keyHex[c.key].c_str());
    Rsa_key* key = crypto::loadDEREncodedPublicKey(der.data(), n);
    ASSERT_NE(key, nullptr);
    // Each case extracts into an emptied folder, so nothing is left over from the previous case.
    ts::removeTree(dir / "out");
    ts::makeDirs(dir / "out");
    archive::ArchiveVerdict verdict = archive::ArchiveVerdict::kNone;
    // Extraction must report kOk even for rejected archives; acceptance is read from verdict
    // alone.
    ASSERT_EQ(archive::extractArchive(nullptr, archive.c_str(), (dir / "out").c_str(), key, &verdict).status(),
              util::Status::kOk);
    bool nativeAccepted = archive::isAcceptable(verdict, true);
    crypto::releasePublicKey(key);

    EXPECT_EQ(javaAccepted, c.accepted) << r.out;
    EXPECT_EQ(nativeAccepted, c.accepted);
  }
}

}  // namespace

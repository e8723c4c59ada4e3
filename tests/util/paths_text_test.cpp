/*
 * Tests the path-joining and text helpers with table-driven cases, comparing returned strings,
 * filled byte buffers and captured standard output. The path tests check that a result too long
 * for its buffer is refused and leaves the buffer as it was. The hex test hands the converter a
 * buffer longer than its declared capacity, so any write past that capacity shows up. The base64
 * cases check that a bad length, padding in the wrong place or any character outside the alphabet
 * makes the decoder return null.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "testsupport.h"
#include "util/holders.h"
#include "util/paths.h"
#include "util/text.h"

using util::UniqueMem;
using util::allocSubstring;
using util::base64_decode;
using util::bytesToHex;
using util::hexToBytes;
using util::indexOf;
using util::kPathSize;
using util::pathcat;
using util::setPath;

namespace {

// A trailing slash on the path is not doubled, but a leading slash on the name is kept: "a" + "/b"
// gives "a//b". An empty path still gets the slash, so "" + "b" gives "/b".
TEST(Paths, PathcatPutsExactlyOneSlashBetweenPieces) {
  struct Case {
    const char* path;
    const char* name;
    const char* want;
  } cases[] = {{"a", "b", "a/b"}, {"a/", "b", "a/b"}, {"a", "/b", "a//b"}, {"", "b", "/b"}, {"/x/", "y", "/x/y"}};
  for (const Case& c : cases) {
    char buf[kPathSize];
    strcpy(buf, c.path);
    EXPECT_STREQ(pathcat(buf, sizeof buf, c.name), c.want) << c.path << " + " << c.name;
  }
  // setPath joins several pieces with the same single-slash rule.
  char buf[kPathSize];
  EXPECT_STREQ(setPath(buf, sizeof buf, "/m", "Tessaron-App", "logs"), "/m/Tessaron-App/logs");
}

TEST(Paths, ResultThatDoesNotFitIsRefused) {
  char buf[8] = "abc";
  // Output printed by the refused calls is captured and dropped so it stays out of the test log.
  testing::internal::CaptureStdout();
  EXPECT_EQ(pathcat(buf, sizeof buf, "defg"), nullptr);  // "abc/defg" needs 9 bytes
  EXPECT_EQ(setPath(buf, sizeof buf, "12345678"), nullptr);
  testing::internal::GetCapturedStdout();
  // Both refused calls left the earlier "abc" untouched.
  EXPECT_STREQ(buf, "abc");
  // "abc/def" is 7 characters plus the terminator, which is 8 bytes, exactly sizeof buf.
  EXPECT_STREQ(pathcat(buf, sizeof buf, "def"), "abc/def");  // exactly fills the buffer
}

TEST(Text, IndexOfAndSubstring) {
  EXPECT_EQ(indexOf("a/b/c", '/', 1), 1);
  EXPECT_EQ(indexOf("a/b/c", '/', 2), 3);
  EXPECT_EQ(indexOf("a/b/c", '/', 3), -1);
  EXPECT_EQ(indexOf("a/b/c", '/', 0), -1);
  UniqueMem<char> sub(allocSubstring("Tessaron-App-12-complete", 9, 3));
  EXPECT_STREQ(sub.get(), "App");
}

TEST(Text, HexConversionsAndCapacity) {
  struct Case {
    const char* text;
    int capacity;
    std::vector<int> want;
    bool warns;
  } cases[] = {
      {"0aFF", 3, {0x0A, 0xFF}, false},
      {"0aF", 3, {0x0A, 0x0F}, false},
      {"", 1, {}, false},
      {"zz", 4, {}, false},
      {"0102g3", 8, {1, 2}, false},
      {"01020304", 3, {1, 2}, true},  // stops at its capacity instead of writing past it
  };
  for (const Case& c : cases) {
    // Bytes from index capacity onward are prefilled with 0xEE and must still hold it afterwards.
    // For example, "01020304" with capacity 3 yields only 01 02 and a terminator, and prints a
    // warning. An odd trailing digit ("0aF") becomes 0x0F, and conversion stops at the first
    // non-hex pair ("0102g3" gives 2 bytes).
    std::vector<unsigned char> out(static_cast<size_t>(c.capacity) + 4, 0xEE);
    testing::internal::CaptureStdout();
    int n = hexToBytes(out.data(), c.capacity, c.text);
    std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(n, static_cast<int>(c.want.size())) << c.text;
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(out[i], c.want[i]) << c.text;
    // The converter must always terminate its output with a 0 byte directly after the n bytes it
    // reports.
    EXPECT_EQ(out[static_cast<size_t>(n)], 0) << c.text;
    for (size_t i = static_cast<size_t>(c.capacity); i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << c.text;
    EXPECT_EQ(printed.find("HexToBytes is writing too far") != std::string::npos, c.warns) << c.text;
  }
  char hex[7] = {};
  const unsigned char bytes[] = {0x00, 0xAB, 0x7F};
  // Two lowercase digits per byte, so 3 bytes return 6; hex has room for those 6 plus the
  // terminator.
  EXPECT_EQ(bytesToHex(hex, bytes, 3), 6);
  EXPECT_STREQ(hex, "00ab7f");
}

TEST(Text, Base64DecodeAcceptsOnlyTheAlphabet) {
  struct Case {
    std::string text;
    bool ok;
    std::string want;
  } cases[] = {
      {"", true, ""},
      {"QQ==", true, "A"},
      {"QUI=", true, "AB"},
      {"QUJD", true, "ABC"},
      {"aGVsbG8gd29ybGQ=", true, "hello world"},
      {"QUJ", false, ""},
      {"QU J", false, ""},
      {"QU\nJ", false, ""},
      {"QU*D", false, ""},
      {"Q\xC3\xA9=", false, ""},
      {"=QUJ", false, ""},
  };
  for (const Case& c : cases) {
    // size starts at 99 so that the empty-input case proves the decoder sets it to 0.
    size_t size = 99;
    UniqueMem<unsigned char> out(base64_decode(c.text.data(), c.text.size(), &size));
    ASSERT_EQ(static_cast<bool>(out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out.get()), size), c.want) << c.text;
    }
  }
  // Built with an explicit length of 6 so that the embedded NUL is kept and the encode/decode
  // round trip covers a zero byte and 0xFF.
  const std::string binary("\x00\xFF\x10png", 6);
  const std::string encoded = ts::base64Encode(binary);
  size_t size = 0;
  UniqueMem<unsigned char> back(base64_decode(encoded.data(), encoded.size(), &size));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back.get()), size), binary);
}

}  // namespace

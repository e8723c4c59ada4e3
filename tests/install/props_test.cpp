/*
 * Checks the byte layout the property writers build in a caller's buffer. Each entry is a
 * NUL-ended name followed by a NUL-ended value, static names get the prefix tsstat_ and dynamic
 * ones tsdyna_, and one more NUL closes the list. propsLen counts up to the end of the last value,
 * leaving out that value's NUL and the closing one. An addition that would overflow the buffer is
 * refused and leaves it unchanged.
 */
#include <gtest/gtest.h>

#include <vector>

#include "install/props.h"

using install::addDynamicProperty;
using install::addStaticProperty;
using install::appendProp;
using install::extendProp;
using install::propsLen;

namespace {

// Adds back the two NULs propsLen leaves out, e.g. 10 + 2 = 12 bytes for a single a/b pair.
std::string listBytes(const std::vector<char>& buf) { return std::string(buf.data(), propsLen(buf.data()) + 2); }

TEST(Props, LayoutOfStaticAndDynamicPairs) {
  std::vector<char> buf(1000, 0);
  EXPECT_EQ(propsLen(buf.data()), 0);
  ASSERT_TRUE(addStaticProperty(buf.data(), buf.size(), "a", "b"));
  EXPECT_EQ(listBytes(buf), std::string("tsstat_a\0b\0\0", 12));
  EXPECT_EQ(propsLen(buf.data()), 10);

  ASSERT_TRUE(addDynamicProperty(buf.data(), buf.size(), "empty", ""));
  ASSERT_TRUE(addStaticProperty(buf.data(), buf.size(), "", "v"));
  EXPECT_EQ(listBytes(buf), std::string("tsstat_a\0b\0tsdyna_empty\0\x04\0tsstat_\0v\0\0", 37));
}

TEST(Props, ExtendAndAppendOnEmptyList) {
  std::vector<char> buf(100, 0);
  ASSERT_TRUE(extendProp(buf.data(), buf.size(), ""));
  EXPECT_EQ(propsLen(buf.data()), 0);
  ASSERT_TRUE(extendProp(buf.data(), buf.size(), "ab"));
  ASSERT_TRUE(appendProp(buf.data(), buf.size(), ""));
  EXPECT_EQ(listBytes(buf), std::string("ab\0\x04\0\0", 6));
}

TEST(Props, AdditionThatDoesNotFitIsRefusedWhole) {
  std::vector<char> buf(24, 0);
  ASSERT_TRUE(addStaticProperty(buf.data(), buf.size(), "a", "b"));  // 12 bytes with the terminator pair
  std::vector<char> before = buf;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(addDynamicProperty(buf.data(), buf.size(), "name", "value"));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(buf, before);
  EXPECT_NE(out.find("property list full"), std::string::npos);
  // Exactly filling the buffer is allowed: 10 + 1 + "tsdyna_x" (8) + 1 + "y" (1) + 2 = 23 bytes.
  EXPECT_TRUE(addDynamicProperty(buf.data(), buf.size(), "x", "y"));
  // 21 is those 23 bytes less the two closing NULs.
  EXPECT_EQ(propsLen(buf.data()), 21);
}

}  // namespace

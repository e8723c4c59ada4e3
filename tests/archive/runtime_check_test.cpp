// The builder's check for a runtime image that its linker already compressed,
// on images made by the JDK's own jlink.
#include "runtime_check.h"

#include <gtest/gtest.h>

#include <string>

#include "testsupport.h"
#include "util/paths.h"
#include "util/process.h"

namespace {

using pack::ImageCompression;

std::string jlinkImage(const std::string& jlink, const std::string& out, const char* compress) {
  ts::RunResult r = ts::run({jlink, "--add-modules", "java.base", "--strip-debug", "--no-header-files",
                             "--no-man-pages", std::string("--compress=") + compress, "--output", out});
  return r.status == 0 ? "" : r.out;
}

TEST(RuntimeCheck, TellsCompressedImagesFromPlainOnes) {
  char jlink[util::kPathSize];
  if (!util::findProgramOnPath("jlink", jlink, sizeof jlink)) GTEST_SKIP() << "no jlink on PATH";
  ts::TempDir dir;
  for (const char* level : {"0", "1", "2"}) {
    std::string image = dir / (std::string("image") + level);
    ASSERT_EQ(jlinkImage(jlink, image, level), "") << level;
    long compressed = -1, total = -1;
    ImageCompression found = pack::checkRuntimeImage(image, &compressed, &total);
    EXPECT_GT(total, 100) << level;
    if (std::string(level) == "0") {
      EXPECT_EQ(found, ImageCompression::kNone);
      EXPECT_EQ(compressed, 0);
      EXPECT_EQ(pack::runtimeImageWarning(image), "");
    } else {
      EXPECT_EQ(found, ImageCompression::kCompressed) << level;
      EXPECT_GT(compressed, total / 2) << level;
      EXPECT_NE(pack::runtimeImageWarning(image).find("--compress=0"), std::string::npos) << level;
    }
  }
}

// Anything this check cannot read is no reason to warn: a folder without an
// image, a file that is no image, an image cut short.
TEST(RuntimeCheck, UnreadableImagesAreUnknown) {
  ts::TempDir dir;
  ts::makeDirs(dir / "empty");
  ts::makeDirs(dir / "other/lib");
  ts::writeFile(dir / "other/lib/modules", std::string(64, 'x'));
  ts::makeDirs(dir / "cut/lib");
  // A little-endian header that promises 1000 resources and then ends.
  std::string header("\xDA\xDA\xFE\xCA\x01\x00\x00\x00\x00\x00\x00\x00\xE8\x03\x00\x00\xE8\x03\x00\x00"
                     "\x00\x10\x00\x00\x00\x10\x00\x00",
                     28);
  ts::writeFile(dir / "cut/lib/modules", header + std::string(100, '\0'));
  for (const char* name : {"missing", "empty", "other", "cut"}) {
    EXPECT_EQ(pack::checkRuntimeImage(dir / name), ImageCompression::kUnknown) << name;
    EXPECT_EQ(pack::runtimeImageWarning(dir / name), "") << name;
  }
}

}  // namespace

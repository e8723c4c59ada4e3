// What runs on a user's machine must start with glibc 2.17: the release
// binaries may name no symbol version newer than GLIBC_2.17, and no shared
// library beyond the C library's own.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "release_support.h"
#include "tail_writer.h"

namespace {

// "2.17" as {2, 17}, "2.2.5" as {2, 2, 5}; empty for what is no number (PRIVATE).
std::vector<int> versionNumbers(const std::string& version) {
  std::vector<int> parts;
  static const std::regex number("^[0-9]+(\\.[0-9]+)*$");
  if (!std::regex_match(version, number)) return parts;
  size_t start = 0;
  for (;;) {
    size_t dot = version.find('.', start);
    parts.push_back(std::stoi(version.substr(start, dot - start)));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool newerThanBaseline(const std::string& version) {
  std::vector<int> numbers = versionNumbers(version);
  return numbers.empty() || numbers > std::vector<int>{2, 17};
}

// Every C library version newer than the baseline that the file needs, with
// the symbols that need it: from the dynamic symbols ("... DF *UND* ...
// (GLIBC_2.34) __libc_start_main"), and from the version references, which
// name each version once, in case a version comes without a symbol.
// *seen: every versioned symbol, so that a listing read wrongly cannot pass.
std::string newerThanBaselineIn(const std::string& path, size_t* seen) {
  *seen = 0;
  std::set<std::string> symbols, versions;
  ts::RunResult dynamic = ts::run({"objdump", "-T", path});
  EXPECT_EQ(dynamic.status, 0) << dynamic.out;
  static const std::regex symbolLine("\\(?GLIBC_([0-9A-Z_.]+)\\)?\\s+(\\S+)\\s*$");
  for (const std::string& line : ts::splitLines(dynamic.out)) {
    std::smatch m;
    if (!std::regex_search(line, m, symbolLine)) continue;
    ++*seen;
    if (newerThanBaseline(m[1])) {
      symbols.insert("  " + m[2].str() + "@GLIBC_" + m[1].str() + "\n");
      versions.insert(m[1]);
    }
  }
  std::string offending;
  for (const std::string& s : symbols) offending += s;
  ts::RunResult headers = ts::run({"objdump", "-p", path});
  EXPECT_EQ(headers.status, 0) << headers.out;
  static const std::regex reference("0x[0-9a-f]+ 0x[0-9a-f]+ [0-9]+ GLIBC_([0-9A-Z_.]+)\\s*$");
  for (const std::string& line : ts::splitLines(headers.out)) {
    std::smatch m;
    if (std::regex_search(line, m, reference) && newerThanBaseline(m[1]) && !versions.count(m[1]))
      offending += "  GLIBC_" + m[1].str() + " (a version reference without a symbol)\n";
  }
  return offending;
}

std::set<std::string> neededLibraries(const std::string& path) {
  std::set<std::string> needed;
  static const std::regex line("^\\s*NEEDED\\s+(\\S+)");
  for (const std::string& l : ts::splitLines(ts::run({"objdump", "-p", path}).out)) {
    std::smatch m;
    if (std::regex_search(l, m, line)) needed.insert(m[1]);
  }
  return needed;
}

class ReleaseBinaries : public testing::Test {
 protected:
  void SetUp() override { REQUIRE_RELEASE_BINARIES(); }
};

TEST_F(ReleaseBinaries, NeedNoGlibcNewerThan217) {
  for (const char* name : {"tessaron", "lzma64"}) {
    std::string path = release::bin(name);
    ts::RunResult header = ts::run({"objdump", "-f", path});
    EXPECT_NE(header.out.find("file format elf64-x86-64"), std::string::npos) << name << ":\n" << header.out;
    size_t seen = 0;
    std::string offending = newerThanBaselineIn(path, &seen);
    EXPECT_GT(seen, 5u) << "no versioned C library symbols read from " << path;
    EXPECT_TRUE(offending.empty()) << path << " needs symbols newer than GLIBC_2.17:\n" << offending;
  }
}

TEST_F(ReleaseBinaries, NeedOnlyTheCLibrarysOwnLibraries) {
  const std::set<std::string> allowed = {"libc.so.6",  "libm.so.6",  "libpthread.so.0",
                                         "libdl.so.2", "librt.so.1", "ld-linux-x86-64.so.2"};
  for (const char* name : {"tessaron", "lzma64"}) {
    std::set<std::string> needed = neededLibraries(release::bin(name));
    EXPECT_TRUE(needed.count("libc.so.6")) << name;
    for (const std::string& lib : needed) EXPECT_TRUE(allowed.count(lib)) << name << " needs " << lib;
  }
}

// The old compiler lays out constants its own way: the release stub, too,
// must never carry either marker in one run of bytes.
TEST_F(ReleaseBinaries, StubCarriesNeitherMarker) {
  std::string image = ts::readFile(release::bin("tessaron"));
  ASSERT_GT(image.size(), 10000u);
  for (const std::string& marker : {pack::tailMarker(), pack::paramsMarker()}) {
    EXPECT_EQ(image.find(marker), std::string::npos);
    EXPECT_EQ(image.find(marker.substr(0, 16)), std::string::npos);
  }
}

}  // namespace

// tessaron-pack inspect on damaged installers: it must end with an error and
// print none of the launcher's log lines.
#include <gtest/gtest.h>

#include <string>

#include "tail_writer.h"
#include "testsupport.h"
#include "results.h"

namespace {

// Each test gets its own temporary directory holding one valid installer built in SetUp, and every
// damaged copy is derived from that installer's bytes.
class Inspect : public testing::Test {
 protected:
  void SetUp() override {
    pack::TailHeaderFields header;
    header.appName = "App";
    // The installer carries one record named blob with a ten-byte body of 'b' and one parameter
    // pair k=v, so its tail holds the "blob\0" "10\0" bytes that the cases below search for.
    ASSERT_TRUE(ts::succeeded(pack::writeInstaller(ts::binPath("tessaron"), dir_ / "good", header,
                                                   {{"blob", "", std::string(10, 'b'), 0}}, {{"k", "v"}})));
    bytes_ = ts::readFile(dir_ / "good");
  }

  // The installer with the bytes at the first occurrence of `at` replaced.
  std::string patched(const std::string& at, const std::string& with) {
    std::string copy = bytes_;
    // Only the first occurrence is patched, and replace overwrites exactly with.size() bytes, so
    // the file keeps its length; e.g. "blob\0" "-9" covers the seven bytes of "blob\0" "10" and
    // leaves the old terminating NUL in place.
    size_t where = copy.find(at);
    EXPECT_NE(where, std::string::npos) << at;
    if (where != std::string::npos) copy.replace(where, with.size(), with);
    // count_ gives each copy its own file name, because the case table builds every patched copy
    // before any of them is inspected.
    std::string path = dir_ / ("patched" + std::to_string(++count_));
    ts::writeFile(path, copy);
    return path;
  }

  ts::RunResult inspect(const std::string& path) {
    return ts::run({ts::binPath("tessaron-pack"), "inspect", path});
  }

  ts::TempDir dir_;
  std::string bytes_;
  int count_ = 0;
};

TEST_F(Inspect, EndsWithAClearErrorOnDamagedInstallers) {
  const std::string params = pack::paramsMarker();
  struct Case {
    const char* name;
    std::string path;
    std::string error;
  } cases[] = {
      {"no tail", ts::binPath("tessaron"), "has no installer tail"},
      {"negative record length", patched(std::string("blob\0" "10\0", 8), std::string("blob\0" "-9", 7)),
       "the record blob declares a negative length -9"},
      {"record longer than the tail", patched(std::string("blob\0" "10\0", 8), std::string("blob\0" "99", 7)),
       "record blob is cut short"},
      {"record of no known type", patched(std::string("0\0blob\0", 7), "7"), "record blob is of no known type"},
      {"impossible Params count", patched(params + "1", params + std::string("2147483647\0", 11)),
       "the Params Count 2147483647 is more than the Params section can hold"},
  };
  for (const Case& c : cases) {
    ts::RunResult r = inspect(c.path);
    // A case passes only if the exit status is 1, its specific message appears, and the launcher's
    // "Could not find marker" wording does not.
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find(c.error), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_EQ(r.out.find("Could not find marker"), std::string::npos) << c.name << "\n" << r.out;
  }
}

// A negative Params count is not an error: inspect exits 0, prints the count as stored, and lists
// no pairs, so k=v must be absent.
TEST_F(Inspect, NegativeParamsCountMeansNoPairs) {
  ts::RunResult r = inspect(patched(pack::paramsMarker() + "1", pack::paramsMarker() + "-5"));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Parameters (-5):\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("k=v"), std::string::npos) << r.out;
}

}  // namespace

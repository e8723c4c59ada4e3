/*
 * Tests the spawner by running /bin/sh through it, checking the return code, the log lines it
 * prints to standard output and what the child actually received. Each test gets a fresh spawner
 * that is deleted at scope end. Capture starts before the spawner is created, so log lines from
 * setup onward are included.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/spawner.h"
#include "testsupport.h"
#include "util/holders.h"

using util::Spawner;
using util::addSpawnerArg;
using util::createSpawner;
using util::deleteSpawner;
using util::kSpawnerSlots;
using util::runSpawnerAndWait;
using util::setSpawnerExe;

namespace {

// Ties a spawner's lifetime to a scope: deleteSpawner runs when the holder goes out of scope.
struct SpawnerHolder {
  Spawner* s = createSpawner();
  ~SpawnerHolder() { deleteSpawner(s); }
};

// Returns runSpawnerAndWait's code and, when log is given, hands back everything the spawner
// printed.
int runShell(const char* script, std::string* log = nullptr) {
  testing::internal::CaptureStdout();
  SpawnerHolder sp;
  setSpawnerExe(sp.s, "/bin/sh");
  addSpawnerArg(sp.s, "-c");
  addSpawnerArg(sp.s, script);
  int rc = runSpawnerAndWait(sp.s);
  std::string out = testing::internal::GetCapturedStdout();
  if (log) *log = out;
  return rc;
}

TEST(Spawner, ReturnsExitStatusAndTreatsSignalsAsFailures) {
  std::string log;
  EXPECT_EQ(runShell("exit 3", &log), 3);
  EXPECT_NE(log.find("[Spawner] Setting spawner exe to /bin/sh\n"), std::string::npos);
  EXPECT_NE(log.find("[Spawner] Appended argument /bin/sh\n"), std::string::npos);
  EXPECT_NE(log.find("Spawn call returned 0.\n"), std::string::npos);
  // A child killed by signal 9 is reported as 128 + 9 = 137, so a signal can never read as
  // success.
  EXPECT_EQ(runShell("kill -9 $$", &log), 128 + 9);
  EXPECT_NE(log.find("[Spawner] runSpawnerAndWait returned 137\n"), std::string::npos);
}

TEST(Spawner, MissingProgramFailsToStart) {
  testing::internal::CaptureStdout();
  SpawnerHolder sp;
  setSpawnerExe(sp.s, "/nonexistent/program");
  int rc = runSpawnerAndWait(sp.s);
  std::string out = testing::internal::GetCapturedStdout();
  // glibc reports the failed exec from posix_spawn itself.
  EXPECT_EQ(rc, -1);
  // 2 is ENOENT on Linux: the executable does not exist.
  EXPECT_NE(out.find("Launch Error 2.\n"), std::string::npos) << out;
}

TEST(Spawner, ArgumentsReachTheChildVerbatimAndTheVectorStaysTerminated) {
  ts::TempDir dir;
  std::string outFile = dir / "args";
  // The shell script writes every argument after $0 to the file named by $0, which is outFile.
  // Spaces, $(...) and quotes must arrive unchanged and unexpanded, so no file named "pwned" may
  // appear.
  std::vector<std::string> args = {"-c", "printf '%s\\n' \"$@\" > \"$0\"", outFile, "with space", "$(touch pwned)",
                                   "\"quoted\""};
  testing::internal::CaptureStdout();
  SpawnerHolder sp;
  setSpawnerExe(sp.s, "/bin/sh");
  for (const std::string& a : args) addSpawnerArg(sp.s, a.c_str());
  std::vector<std::string> filler(492, "f");
  // The executable, 6 arguments and 492 fillers make 499 entries, so the next append is refused.
  for (const std::string& f : filler) addSpawnerArg(sp.s, f.c_str());  // 1 + 6 + 492 = 499 entries, the most a spawner holds
  EXPECT_FALSE(addSpawnerArg(sp.s, "dropped"));
  // The last slot must still be null, keeping the argument vector the child receives terminated.
  EXPECT_EQ(sp.s->slot[kSpawnerSlots - 1], nullptr);
  int rc = runSpawnerAndWait(sp.s);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 0);
  EXPECT_NE(log.find("[Spawner] WARNING: couldn't append argument dropped\n"), std::string::npos);
  std::string got = ts::readFile(outFile);
  // outFile is $0 and so is not printed: everything before the first filler line must be exactly
  // the three special arguments.
  EXPECT_EQ(got.substr(0, got.find("f\n")), "with space\n$(touch pwned)\n\"quoted\"\n");
  EXPECT_EQ(ts::countOccurrences(got, "f\n"), 492u);
  EXPECT_FALSE(ts::exists("pwned"));
}

}  // namespace

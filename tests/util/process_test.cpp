#include "util/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

#include "util/text.h"

using util::ProcessOptions;
using util::ProcessResult;
using util::runProcess;
using util::runProgramGetOutput;
using util::succeeded;
using util::trimTrailingBlanks;

namespace {

ProcessResult shell(const char* script, std::string* output = nullptr, size_t limit = 9999) {
  const char* argv[] = {"/bin/sh", "-c", script, nullptr};
  ProcessOptions options;
  options.output = output;
  options.outputLimit = limit;
  return runProcess(argv, options);
}

TEST(Process, OutputIsCapturedBoundedAndTrimmed) {
  struct Case {
    const char* script;
    const char* want;
  } cases[] = {
      {"printf 'java 17 \\r\\n'", "java 17"},
      {"printf '\\n\\n\\n'", ""},
      {"printf 'a b\\nc\\n'", "a b\nc"},
      {"printf out; printf err >&2", "outerr"},
      {"true", ""},
  };
  for (const Case& c : cases) {
    std::string out;
    ProcessResult result = shell(c.script, &out);
    ASSERT_TRUE(succeeded(result)) << c.script;
    trimTrailingBlanks(&out);
    EXPECT_EQ(out, c.want) << c.script;
  }
  // Past the limit the child is still drained, so it ends instead of blocking on a full pipe.
  std::string big;
  EXPECT_TRUE(succeeded(shell("head -c 200000 /dev/zero | tr '\\0' 'y'", &big)));
  EXPECT_EQ(big.size(), 9999u);
}

TEST(Process, SignalIsAFailureAndAMissingProgramDoesNotStart) {
  ProcessResult killed = shell("kill -9 $$");
  EXPECT_TRUE(killed.started);
  EXPECT_EQ(killed.status, 128 + 9);
  EXPECT_FALSE(succeeded(killed));

  EXPECT_EQ(shell("exit 3").status, 3);

  const char* missing[] = {"/nonexistent/program", nullptr};
  ProcessResult none = runProcess(missing);
  EXPECT_FALSE(none.started);
  EXPECT_NE(none.startError, 0);
  EXPECT_EQ(none.status, -1);

  // A redirection that cannot be set up: the child would read this process's own
  // standard input instead, so it is not started at all.
  const char* cat[] = {"/bin/cat", nullptr};
  ProcessOptions badInput;
  badInput.inputFd = 1 << 30;
  ProcessResult unredirected = runProcess(cat, badInput);
  EXPECT_FALSE(unredirected.started);
  EXPECT_EQ(unredirected.startError, EBADF);
}

// A child past its limit is killed and reaped (no zombie is left for waitpid to
// find); one that ends in time gives its status.
TEST(Process, ABoundedWaitKillsAChildPastItsLimit) {
  struct Case {
    const char* script;
    int64_t limitMillis;
    bool inTime;
    int status;
  } cases[] = {
      {"exit 4", 5000, true, 4},
      {"exec sleep 30", 200, false, -1},
  };
  for (const Case& c : cases) {
    const char* argv[] = {"/bin/sh", "-c", c.script, nullptr};
    ProcessOptions options;
    options.wait = false;
    ProcessResult child = runProcess(argv, options);
    ASSERT_TRUE(child.started);
    EXPECT_EQ(util::waitForProcessWithin(&child, c.limitMillis), c.inTime) << c.script;
    EXPECT_EQ(child.status, c.status) << c.script;
    errno = 0;
    EXPECT_EQ(waitpid(child.pid, nullptr, WNOHANG), -1) << c.script;
    EXPECT_EQ(errno, ECHILD) << c.script;
  }
}

TEST(ProgramOutput, JoinsBothStreamsAndDrainsLongOutput) {
  const char* both[] = {"/bin/sh", "-c", "echo out; echo err >&2; printf 'tail  \\r\\n\\n'", nullptr};
  char* text = runProgramGetOutput(both);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "out\nerr\ntail");
  free(text);
  // Far more than is kept: the child must still finish.
  const char* lots[] = {"/bin/sh", "-c", "head -c 300000 /dev/zero | tr '\\0' x", nullptr};
  text = runProgramGetOutput(lots);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), std::string(9999, 'x'));
  free(text);
  const char* missing[] = {"/no/such/program", nullptr};
  EXPECT_EQ(runProgramGetOutput(missing), nullptr);
}

}  // namespace

/*
 * Starts programs with posix_spawn from an argument vector and this process's environment,
 * optionally capturing standard output and standard error through one pipe, and reaps them.
 * runProcess gathers redirections in SpawnActions, spawns, reads the pipe to end of file, then
 * waits unless options say not to. waitForProcess and waitForProcessWithin fill the same
 * ProcessResult later, both through recordStatus. findProgramOnPath stands apart: it searches PATH
 * without running anything.
 */
#include "util/process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "util/clock.h"
#include "util/holders.h"
#include "util/text.h"

extern char** environ;

namespace util {

namespace {

// Releases the file actions whatever way the spawn goes, and keeps the first
// error of setting them up: a child without its redirections must not start.
class SpawnActions {
 public:
  SpawnActions() {
    // An init failure is kept in error_, so every later add is skipped and runProcess refuses to
    // spawn.
    error_ = posix_spawn_file_actions_init(&actions_);
    initialised_ = error_ == 0;
  }
  ~SpawnActions() {
    if (initialised_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  void addOpen(int fd, const char* path, int flags) {
    if (error_ == 0) error_ = posix_spawn_file_actions_addopen(&actions_, fd, path, flags, 0);
  }
  void addDup2(int fd, int target) {
    if (error_ == 0) error_ = posix_spawn_file_actions_adddup2(&actions_, fd, target);
  }
  int error() const { return error_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  int error_;
  bool initialised_;
};

void drain(int fd, std::string* output, size_t limit) {
  char chunk[4096];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // Past the limit room is 0: reading goes on and the bytes are dropped, so the child never
    // blocks on a full pipe.
    size_t room = output->size() < limit ? limit - output->size() : 0;
    output->append(chunk, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
  }
}

}  // namespace

ProcessResult runProcess(const char* const* argv, const ProcessOptions& options) {
  ProcessResult result;
  UniqueFd readEnd;
  UniqueFd writeEnd;
  SpawnActions actions;
  if (options.output) {
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child; dup2 onto 1 and 2 makes descriptors without
    // the flag, so only those survive the exec.
    if (pipe2(fds, O_CLOEXEC) != 0) {
      result.startError = errno;
      return result;
    }
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    actions.addOpen(0, "/dev/null", O_RDONLY);
    actions.addDup2(fds[1], 1);
    actions.addDup2(fds[1], 2);
  } else {
    if (options.inputFd >= 0) actions.addDup2(options.inputFd, 0);
    if (options.outputFd >= 0) actions.addDup2(options.outputFd, 1);
    if (options.errorFd >= 0) actions.addDup2(options.errorFd, 2);
  }
  if (actions.error() != 0) {
    result.startError = actions.error();
    return result;
  }
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], actions.get(), nullptr, const_cast<char* const*>(argv), environ);
  // The parent's write end must close before drain: while any copy of it is open, read never
  // reaches end of file.
  writeEnd.reset();
  if (rc != 0) {
    result.startError = rc;
    return result;
  }
  result.started = true;
  result.pid = pid;
  if (options.output) drain(readEnd.get(), options.output, options.outputLimit);
  if (options.wait) waitForProcess(&result);
  return result;
}

namespace {

void recordStatus(ProcessResult* result, int status) {
  result->waitStatus = status;
  // An exit with code 3 gives 3; death by SIGKILL (9) gives 137.
  if (WIFEXITED(status))
    result->status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result->status = 128 + WTERMSIG(status);
}

}  // namespace

void waitForProcess(ProcessResult* result) {
  if (!result->started || result->pid <= 0) return;
  int status = 0;
  while (waitpid(result->pid, &status, 0) < 0) {
    if (errno != EINTR) return;
  }
  recordStatus(result, status);
}

bool waitForProcessWithin(ProcessResult* result, int64_t limitMillis) {
  if (!result->started || result->pid <= 0) return true;
  // Counted in polls rather than read from the clock, which may be set while the child runs.
  constexpr int64_t kPollMillis = 50;
  // With limitMillis 120 the child is checked at 0, 50, 100 and 150 ms of polling, then killed:
  // the limit is rounded up to a whole poll.
  for (int64_t waited = 0;; waited += kPollMillis) {
    int status = 0;
    pid_t done = waitpid(result->pid, &status, WNOHANG);
    if (done == result->pid) {
      recordStatus(result, status);
      return true;
    }
    // Any other waitpid failure, such as a child already reaped, counts as finished, with status
    // left as it was.
    if (done < 0 && errno != EINTR) return true;
    if (waited >= limitMillis) break;
    millisleep(kPollMillis);
  }
  // The killed child is reaped so that it does not stay a zombie; its status is dropped.
  kill(result->pid, SIGKILL);
  while (waitpid(result->pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return false;
}

char* runProgramGetOutput(const char* const* argv) {
  constexpr size_t kOutputSize = 10000;
  std::string output;
  ProcessOptions options;
  options.output = &output;
  // One byte less than the block, so calloc's zero fill always leaves a terminator after the copy.
  options.outputLimit = kOutputSize - 1;
  if (!runProcess(argv, options).started) return nullptr;
  trimTrailingBlanks(&output);
  char* result = static_cast<char*>(calloc(kOutputSize, 1));
  if (!result) return nullptr;
  memcpy(result, output.data(), output.size());
  return result;
}

}  // namespace util

namespace util {

bool findProgramOnPath(const char* name, char* path, size_t capacity) {
  const char* list = getenv("PATH");
  if (!list) return false;
  for (const char* entry = list;; ++entry) {
    const char* end = strchr(entry, ':');
    size_t length = end ? static_cast<size_t>(end - entry) : strlen(entry);
    // An empty entry, as from "::" or a leading ":", stands for the working folder.
    const char* folder = length ? entry : ".";
    int folderLength = length ? static_cast<int>(length) : 1;
    struct stat st;
    // A candidate that snprintf had to cut is skipped rather than tested.
    int n = snprintf(path, capacity, "%.*s/%s", folderLength, folder, name);
    if (n >= 0 && static_cast<size_t>(n) < capacity && stat(path, &st) == 0 && S_ISREG(st.st_mode) &&
        access(path, X_OK) == 0)
      return true;
    if (!end) break;
    // The loop's ++entry then steps past the ':'.
    entry = end;
  }
  // On failure path holds "" rather than the last candidate tried.
  if (capacity) path[0] = '\0';
  return false;
}

}  // namespace util

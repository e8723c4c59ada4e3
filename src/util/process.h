// The one way to run another program: an argument vector in (never a shell),
// an exit status out. A child ended by a signal is a failure, never status 0.
#pragma once

#include <sys/types.h>
#include <cstdint>

#include <string>

namespace util {

// What became of a child.
struct ProcessResult {
  bool started = false;
  int startError = 0;  // posix_spawn's error number when it could not start
  pid_t pid = -1;
  int waitStatus = 0;  // as waitpid reported it
  // The exit status; 128 + the signal for a child a signal ended; -1 when it
  // did not start or was not waited for.
  int status = -1;
};

inline bool succeeded(const ProcessResult& result) { return result.started && result.status == 0; }

struct ProcessOptions {
  bool wait = true;
  // Standard output and standard error together, through one pipe (standard
  // input then reads /dev/null). At most outputLimit bytes are kept; the rest
  // is read and dropped so the child never blocks on a full pipe.
  std::string* output = nullptr;
  size_t outputLimit = 0;
  // Descriptors that become the child's standard input, output and error
  // (when not -1, and output is null); this process keeps its own copies.
  int inputFd = -1;
  int outputFd = -1;
  int errorFd = -1;
};

// argv[0] is the program's path and the child's argument zero; argv ends with
// a null entry. The child gets this process's environment.
ProcessResult runProcess(const char* const* argv, const ProcessOptions& options = {});
// Waits for a child that runProcess started without waiting, into *result.
void waitForProcess(ProcessResult* result);
// As waitForProcess, for at most limitMillis: a child still running then is
// killed and reaped, and false is returned (status stays unset).
bool waitForProcessWithin(ProcessResult* result, int64_t limitMillis);

// The first regular, executable file called name in a folder of PATH (an
// empty entry is the working folder), into path; false when there is none or
// it does not fit. What a shell's search would find, without a shell.
bool findProgramOnPath(const char* name, char* path, size_t capacity);

// Runs argv[0] with the null-terminated argument vector argv and waits for it,
// capturing its standard output and standard error through one pipe. A new
// text of at most 9,999 bytes (the rest is read and dropped) without trailing
// blanks, line feeds and carriage returns; nullptr when it could not be started.
char* runProgramGetOutput(const char* const* argv);

}  // namespace util

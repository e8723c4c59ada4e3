// Helpers shared by the tests: private temporary folders, small file
// utilities, and running a program (optionally inside a private mount
// namespace whose home folder and /opt are the test's own folders).
#pragma once

#include <string>
#include <vector>

namespace ts {

// A fresh folder under /tmp, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool exists(const std::string& path);
void makeDirs(const std::string& path);
void removeTree(const std::string& path);
std::vector<std::string> listDir(const std::string& path);  // sorted, without . and ..

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;  // standard output and standard error, interleaved
};

struct RunOptions {
  std::string cwd;                    // empty: the test's own
  std::vector<std::string> env;       // extra NAME=value entries
  std::string sandboxHome;            // non-empty: bind over the real user's home folder
  std::string sandboxOpt;             // non-empty: bind over /opt
  std::string stdinText;
  // Non-empty: the program and everything it started (its process group) are
  // killed with SIGKILL as soon as its output contains this text.
  std::string killWhenOutput;
};

RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});
// True when private mount namespaces work here (root, unshare available).
bool sandboxAvailable();
// A path under the build folder's bin directory (TESSARON_BIN).
std::string binPath(const std::string& name);
std::string sourcePath(const std::string& relative);
// An LZMA tool that takes only "d IN OUT", as an installer's tool may: a
// script that appends every command line it is given to callLog (the
// arguments joined by single spaces, one line each), refuses any other with
// its usage and status 2, and decodes with the real lzma64.
void writeFileOnlyLzmaTool(const std::string& path, const std::string& callLog);
// The strings joined by single NUL bytes (a launch-properties file's layout).
// Standard Base64 with padding, to check the launcher's decoder against.
std::string base64Encode(const std::string& data);

std::string nulJoined(const std::vector<std::string>& parts);
// The lines of text without their line ends; a last line without one counts.
std::vector<std::string> splitLines(const std::string& text);
// Number of non-overlapping occurrences of needle in hay.
size_t countOccurrences(const std::string& hay, const std::string& needle);

}  // namespace ts

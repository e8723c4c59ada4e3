/*
 * Helpers for the tests: a self-removing temporary directory, file and directory utilities, a
 * process runner that captures combined output and can sandbox or cut short its command, build and
 * source locations overridable by environment, and string helpers; sandboxAvailable() probes run()
 * once.
 */
#include "testsupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

namespace ts {

TempDir::TempDir() {
  char tmpl[] = "/tmp/tessaron-test-XXXXXX";
  // mkdtemp replaces the XXXXXX in tmpl in place and creates the directory, so path_ is the unique
  // name.
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() { removeTree(path_); }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat, so a dangling symbolic link still counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

void makeDirs(const std::string& path) {
  std::string partial;
  std::stringstream ss(path);
  std::string piece;
  if (!path.empty() && path[0] == '/') partial = "/";
  while (std::getline(ss, piece, '/')) {
    if (piece.empty()) continue;
    partial += piece + "/";
    // Errors are ignored, so directories that already exist are passed over; "a//b" builds "a/"
    // then "a/b/".
    mkdir(partial.c_str(), 0755);
  }
}

static int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

void removeTree(const std::string& path) {
  // Make everything writable first so that read-only test fixtures go too.
  nftw(path.c_str(), [](const char* p, const struct stat* st, int type, struct FTW*) {
    if (type == FTW_D || type == FTW_DNR) chmod(p, 0755);
    return 0;
  }, 32, FTW_PHYS);
  // FTW_DEPTH visits a directory's entries before the directory, so each directory is empty when
  // remove() reaches it; FTW_PHYS removes links without following them.
  nftw(path.c_str(), removeEntry, 32, FTW_DEPTH | FTW_PHYS);
}

std::vector<std::string> listDir(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (struct dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

static std::string sandboxScript() { return sourcePath("tests/support/sandbox-run"); }

bool sandboxAvailable() {
  // Cached after the first probe: -1 untested, then 1 or 0 for whether a private mount namespace
  // can be made.
  static int ok = -1;
  if (ok < 0) {
    RunResult r = run({"unshare", "-m", "--", "true"});
    ok = r.status == 0 ? 1 : 0;
  }
  return ok == 1;
}

RunResult run(const std::vector<std::string>& argvIn, const RunOptions& options) {
  std::vector<std::string> argv;
  if (!options.sandboxHome.empty() || !options.sandboxOpt.empty()) {
    struct passwd* pw = getpwuid(getuid());
    std::string realHome = pw ? pw->pw_dir : "";
    // The sandbox script gets the real home, the sandbox home and opt directory, then the command
    // as its remaining arguments.
    argv = {"unshare", "-m", "--", "/bin/sh", sandboxScript(), realHome, options.sandboxHome,
            options.sandboxOpt};
  }
  argv.insert(argv.end(), argvIn.begin(), argvIn.end());

  int outPipe[2];
  int inPipe[2];
  if (pipe(outPipe) != 0 || pipe(inPipe) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    // A process group of its own lets kill(-pid) below reach the command and everything it
    // started.
    if (!options.killWhenOutput.empty()) setpgid(0, 0);
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    // stdout and stderr share one pipe, so out holds both interleaved in write order.
    dup2(outPipe[1], 2);
    close(outPipe[0]);
    close(outPipe[1]);
    close(inPipe[0]);
    close(inPipe[1]);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    // putenv keeps the pointer it is given, so each string is copied; the copies live until exec
    // replaces the process.
    for (const std::string& e : options.env) putenv(strdup(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  // The parent must drop its write end, or the read loop below would never see end of file.
  close(outPipe[1]);
  close(inPipe[0]);
  if (!options.stdinText.empty()) {
    ssize_t ignored = write(inPipe[1], options.stdinText.data(), options.stdinText.size());
    (void)ignored;
  }
  close(inPipe[1]);
  RunResult result;
  bool killed = false;
  char buf[65536];
  for (;;) {
    ssize_t n = read(outPipe[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.out.append(buf, static_cast<size_t>(n));
    // Reading goes on after the kill, collecting output until every holder of the pipe's write end
    // has gone.
    if (!killed && !options.killWhenOutput.empty() && result.out.find(options.killWhenOutput) != std::string::npos) {
      kill(-pid, SIGKILL);
      killed = true;
    }
  }
  close(outPipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A signal maps to 128 plus its number, so a SIGKILL gives 137, as shells report it.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string binPath(const std::string& name) {
  const char* bin = getenv("TESSARON_BIN");
  return std::string(bin ? bin : TESSARON_BIN_DIR) + "/" + name;
}

void writeFileOnlyLzmaTool(const std::string& path, const std::string& callLog) {
  // The script logs its arguments as one line per call in callLog, refuses anything but "d INPUT
  // OUTPUT" with status 2, and otherwise runs the built lzma64 on them.
  writeFile(path, "#!/bin/sh\n"
                  "printf '%s\\n' \"$*\" >> '" + callLog + "'\n"
                  "if [ $# -ne 3 ] || [ \"$1\" != d ]; then\n"
                  "  echo 'usage: lzma64 d INPUT OUTPUT' >&2\n"
                  "  exit 2\n"
                  "fi\n"
                  "exec '" + binPath("lzma64") + "' d \"$2\" \"$3\"\n");
  chmod(path.c_str(), 0755);
}

std::string sourcePath(const std::string& relative) {
  const char* src = getenv("TESSARON_SOURCE");
  return std::string(src ? src : TESSARON_SOURCE_DIR) + "/" + relative;
}

std::string base64Encode(const std::string& data) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < data.size(); i += 3) {
    // Worked through "M" (77): triple is 77 << 16, giving indices 19 and 16, "TQ", and two '=' for
    // the missing bytes, so "TQ==".
    unsigned triple = static_cast<unsigned char>(data[i]) << 16;
    if (i + 1 < data.size()) triple |= static_cast<unsigned>(static_cast<unsigned char>(data[i + 1])) << 8;
    if (i + 2 < data.size()) triple |= static_cast<unsigned char>(data[i + 2]);
    out += kAlphabet[(triple >> 18) & 63];
    out += kAlphabet[(triple >> 12) & 63];
    out += i + 1 < data.size() ? kAlphabet[(triple >> 6) & 63] : '=';
    out += i + 2 < data.size() ? kAlphabet[triple & 63] : '=';
  }
  return out;
}

std::string nulJoined(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    // Separators go only between parts: {"a", "b"} gives a, NUL, b, and an empty list gives an
    // empty string.
    if (i) out.push_back('\0');
    out += parts[i];
  }
  return out;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  // A last line without a newline is kept; a trailing newline adds no empty line, so "a\n\nb\n"
  // gives "a", "", "b".
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

size_t countOccurrences(const std::string& hay, const std::string& needle) {
  size_t count = 0;
  // Search resumes past each match, so matches don't overlap: "aa" occurs twice in "aaaa".
  for (size_t pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + needle.size()))
    ++count;
  return count;
}

}  // namespace ts

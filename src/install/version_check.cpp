#include "install/version_check.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "archive/spawner.h"
#include "util/holders.h"
#include "util/log.h"

namespace {

constexpr size_t kOutputSize = 10000;
// The longest path the version command was ever allowed to carry.
constexpr size_t kMaxJavaPath = 1004;

}  // namespace

char* runProgramGetOutput(const char* const* argv) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), getEnvP());
  posix_spawn_file_actions_destroy(&actions);
  writeEnd.reset();
  if (rc != 0) return nullptr;

  char* result = static_cast<char*>(calloc(kOutputSize, 1));
  size_t used = 0;
  char chunk[4096];
  for (;;) {
    ssize_t n = read(readEnd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Keep draining past the limit so the child never blocks on a full pipe.
    size_t take = static_cast<size_t>(n);
    if (take > kOutputSize - 1 - used) take = kOutputSize - 1 - used;
    memcpy(result + used, chunk, take);
    used += take;
  }
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  while (used > 0 && (result[used - 1] == ' ' || result[used - 1] == '\n' || result[used - 1] == '\r'))
    result[--used] = '\0';
  return result;
}

const char* pickJavaVersionFromBanner(char* banner) {
  char* quote = strchr(banner, '"');
  if (!quote) return "0";
  char* number = quote + 1;
  // Before Java 9 runtimes reported themselves as "1.N"; later ones lead with N.
  if (number[0] == '1' && number[1] == '.' && isdigit(static_cast<unsigned char>(number[2]))) number += 2;
  if (!isdigit(static_cast<unsigned char>(*number))) return "0";
  char* end = number;
  while (isdigit(static_cast<unsigned char>(*end))) ++end;
  *end = '\0';
  return number;
}

const char* getJavaVersion(const char* javaPath) {
  if (strlen(javaPath) > kMaxJavaPath) {
    logError("[Extractor] ERROR - the java path is longer than %zu characters; its version is not asked\n",
             kMaxJavaPath);
    return "0";
  }
  const char* argv[] = {javaPath, "-version", nullptr};
  // Never released: the version text points into it for the rest of the run.
  char* output = runProgramGetOutput(argv);
  if (!output) return "0";
  return pickJavaVersionFromBanner(output);
}

bool jreMatchesVersionRequirement(const char* javaPath, const char* requiredVersion) {
  const char* version = getJavaVersion(javaPath);
  if (!version || !requiredVersion) {
    logMessage("[Extractor] Versions for JREs could not be detected (%d,%d)\n", version ? 0 : 1,
               requiredVersion ? 0 : 1);
    return false;
  }
  logMessage("[Extractor] Checking JRE version requirements: %s vs required %s\n", version, requiredVersion);
  return atoi(version) >= atoi(requiredVersion);
}

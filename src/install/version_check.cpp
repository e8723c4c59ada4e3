#include "install/version_check.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/holders.h"
#include "util/log.h"
#include "util/process.h"

using util::UniqueMem;
using util::logError;
using util::logMessage;
using util::runProgramGetOutput;

namespace install {

namespace {

// The longest path the version command was ever allowed to carry.
constexpr size_t kMaxJavaPath = 1004;

}  // namespace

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

std::string getJavaVersion(const char* javaPath) {
  if (strlen(javaPath) > kMaxJavaPath) {
    logError("[Extractor] ERROR - the java path is longer than %zu characters; its version is not asked\n",
             kMaxJavaPath);
    return "0";
  }
  const char* argv[] = {javaPath, "-version", nullptr};
  // Every candidate runtime is asked once: the banner's block must not outlive the answer.
  UniqueMem<char> output(runProgramGetOutput(argv));
  if (!output) return "0";
  return pickJavaVersionFromBanner(output.get());
}

bool jreMatchesVersionRequirement(const char* javaPath, const char* requiredVersion) {
  const std::string version = getJavaVersion(javaPath);
  if (!requiredVersion) {
    logMessage("[Extractor] Versions for JREs could not be detected (%d,%d)\n", 0, 1);
    return false;
  }
  logMessage("[Extractor] Checking JRE version requirements: %s vs required %s\n", version.c_str(), requiredVersion);
  return atoi(version.c_str()) >= atoi(requiredVersion);
}

}  // namespace install

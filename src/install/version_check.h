// Whether a Java runtime found on the system is recent enough for the wrapper:
// the runtime is asked for its version banner, never through a shell.
#pragma once

#include <string>

namespace install {

// The version number in the first quoted text of a "-version" banner: for
// "1.N..." it is N ("1.8.0_45" gives 8), otherwise the leading number ("11.0.2"
// gives 11, "21" gives 21); "0" when there is none. May end the banner's text
// after the number; the result is the banner's own storage or a constant.
const char* pickJavaVersionFromBanner(char* banner);

// Runs javaPath -version and picks the number from its banner; "0" when it
// cannot be run (or its path exceeds 1004 characters) or names no version.
std::string getJavaVersion(const char* javaPath);

// True when the runtime's version number is at least the leading number of
// requiredVersion (atoi: no number counts as 0); false without a requirement.
bool jreMatchesVersionRequirement(const char* javaPath, const char* requiredVersion);

}  // namespace install

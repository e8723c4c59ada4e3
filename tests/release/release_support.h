// Where scripts/release leaves what it builds in the old distribution's root
// (build-release/bin, the root itself in build-release/root), and what a test
// does when it is not there: skip where this machine cannot make the root
// (scripts/release wrote why in build-release/unavailable), fail where it
// was simply not run.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testsupport.h"

namespace release {

inline std::string dir() {
  const char* d = getenv("TESSARON_RELEASE");
  return d ? d : TESSARON_RELEASE_DIR;
}
inline std::string bin(const std::string& name) { return dir() + "/bin/" + name; }
inline std::string root() { return dir() + "/root"; }

// Empty when the release binaries are there; *skip tells whether their
// absence is this machine's (a skip) or a missing step (a failure).
inline std::string missing(bool* skip) {
  *skip = false;
  if (ts::exists(dir() + "/unavailable")) {
    *skip = true;
    return "scripts/release cannot make its build root here: " + ts::readFile(dir() + "/unavailable");
  }
  for (const char* name : {"tessaron", "lzma64"})
    if (!ts::exists(bin(name))) return "no " + bin(name) + ": run scripts/release (scripts/test runs it)";
  return "";
}

}  // namespace release

// In a test body or SetUp: skips or fails unless the release binaries are there.
#define REQUIRE_RELEASE_BINARIES()                      \
  do {                                                  \
    bool skip_ = false;                                 \
    std::string why_ = release::missing(&skip_);        \
    if (skip_) GTEST_SKIP() << why_;                    \
    if (!why_.empty()) FAIL() << why_;                  \
  } while (0)

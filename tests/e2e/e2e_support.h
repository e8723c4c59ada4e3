// What the end-to-end tests share: one signing key per test binary, the
// sample components built under build/java, and installers made from them
// with our own builder.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "keys.h"
#include "testsupport.h"
#include "wrapper.h"
#include "results.h"

namespace e2e {

// Making a 4096-bit key takes seconds: each key is made once per binary.
inline const std::string& signingKey(int which = 0) {
  static ts::TempDir keyDir;
  static std::string paths[3];
  std::string& p = paths[which];
  if (p.empty()) {
    p = keyDir / ("signing" + std::to_string(which) + ".key");
    std::string hex;
    if (util::Result r = pack::generateKeyPair(p, &hex); !r.ok()) ADD_FAILURE() << r.message();
  }
  return p;
}

// A path under build/java, where the sample components are built.
inline std::string javaOut(const std::string& rel) { return ts::binPath("../java/" + rel); }

inline bool sampleComponentsBuilt() {
  return ts::exists(javaOut("gu/TessaronLaunch")) && ts::exists(javaOut("fake-runtime/bin/java"));
}

// The lines of text that give a runtime download's figures ("[JREDownload]
// 12.3 MB of 45.0 MB, 1.2 MB/s, 15 s left", or without " of ..." when the
// size is unknown).
inline std::vector<std::string> downloadFigureLines(const std::string& text) {
  static const std::regex figures(R"(^\[JREDownload\] [0-9.]+ (B|KB|MB|GB)(,| of ))");
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (std::regex_search(line, figures)) found.push_back(line);
  return found;
}

// A small real PNG for the installer's splash (the builder refuses anything
// else); without a display it is never shown.
inline void writeSplash(const std::string& path) {
  ts::writeFile(path, ts::readFile(ts::sourcePath("tests/splash/pngsuite/basn6a16.png")));
}

// An installer of the sample GU and application, signed with signingKey();
// the runtime and versions are the caller's to set.
inline pack::WrapperSettings sampleSettings(const std::string& splashPng) {
  pack::WrapperSettings s;
  s.stub = ts::binPath("tessaron");
  s.lzma64 = ts::binPath("lzma64");
  s.appName = "App";
  s.jreName = "TestJRE";
  s.installType = "perm_user";
  s.silentParameter = "/S";
  s.requiredJavaVersion = "11";
  s.guFolder = javaOut("gu");
  s.appFolder = javaOut("app");
  s.splashPng = splashPng;
  s.privateKey = signingKey();
  return s;
}

// Dates every file in folder (not below it) ageSeconds back, as files published that long
// ago are: a cache keeps such a file for a share of that age without asking the server.
inline void backdateFiles(const std::string& folder, time_t ageSeconds) {
  const struct timespec when = {time(nullptr) - ageSeconds, 0};
  const struct timespec times[2] = {when, when};
  for (const std::string& name : ts::listDir(folder))
    EXPECT_EQ(utimensat(AT_FDCWD, (folder + "/" + name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
}

inline std::string buildInstaller(pack::WrapperSettings s, const std::string& output) {
  s.output = output;
  EXPECT_TRUE(ts::succeeded(pack::buildWrapper(s)));
  return s.output;
}

#ifdef TESSARON_SHARED_PACK_SCRIPT
// The folder shared_pack.cmake filled with what (sample or runtime): the one
// CTest's fixture packed once for every test that shares it, or, in a run outside
// CTest, one packed into dir for this test alone. Nothing is in it when the runtime
// was not built.
inline std::string sharedPack(const std::string& what, const std::string& dir) {
  std::string upper;
  for (char c : what) upper.push_back(static_cast<char>(toupper(static_cast<unsigned char>(c))));
  const char* given = getenv(("TESSARON_SHARED_" + upper).c_str());
  if (given && *given) return given;
  std::string out = dir + "/shared-" + what;
  ts::RunResult r = ts::run({TESSARON_CMAKE_COMMAND, "-DPACK=" + ts::binPath("tessaron-pack"),
                             "-DSOURCE=" + ts::sourcePath(""), "-DJAVA=" + javaOut(""), "-DWHAT=" + what,
                             "-DOUT=" + out, "-P", TESSARON_SHARED_PACK_SCRIPT});
  EXPECT_EQ(r.status, 0) << r.out;
  return out;
}
#endif

}  // namespace e2e

// A real installer, built by tessaron-pack from the release stub and lzma64,
// installs and launches inside the Debian 11 root that scripts/release builds
// them in (glibc 2.31, older than the system the rest of the suite runs on).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "release_support.h"

namespace {

// Fixture that builds one installer from the release binaries and runs it in the old root. Missing
// release binaries skip or fail through REQUIRE_RELEASE_BINARIES before anything else. After that,
// a root without its .tessaron-root marker fails the test rather than skipping it.
class InstallerInOldRoot : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_RELEASE_BINARIES();
    ASSERT_TRUE(ts::exists(release::root() + "/.tessaron-root"))
        << "no complete build root in " << release::root() << ": run scripts/release";
    if (!ts::sandboxAvailable()) GTEST_SKIP() << "no private mount namespace here (needs root and unshare)";
    if (!e2e::sampleComponentsBuilt()) GTEST_SKIP() << "sample Java components were not built";
    for (const char* sub : {"home", "opt", "tmp", "in"}) ts::makeDirs(dir / sub);
    e2e::writeSplash(dir / "splash.png");
  }

  // The host path dir/in/installer is written, but the returned path is the one the program is run
  // by inside the root; runInRoot hands dir/in to root-run.
  std::string buildInstaller() {
    std::string out = dir / "in/installer";
    ts::RunResult r = ts::run({ts::binPath("tessaron-pack"), "wrapper", "--out", out,
                               "--stub", release::bin("tessaron"), "--lzma64", release::bin("lzma64"),
                               "--app-name", "App", "--app-version", "7", "--app", e2e::javaOut("app"),
                               "--gu-version", "3", "--gu", e2e::javaOut("gu"),
                               "--jre-name", "TestJRE", "--jre-version", "5", "--jre", e2e::javaOut("fake-runtime"),
                               "--splash", dir / "splash.png", "--key", e2e::signingKey(),
                               "--install-type", "perm_user", "--java-version", "11",
                               "--update-url", "http://0.0.254.254/updates"});
    // A failed build is reported here only, so the caller has to check HasFailure before using the
    // path.
    EXPECT_EQ(r.status, 0) << r.out;
    return "/mnt/installer";
  }

  ts::RunResult runInRoot(const std::string& program) {
    // The private propagation keeps the root-run mounts out of the host's namespace. The empty
    // DISPLAY runs the installer with no X server. The fake runtime logs to /tmp/java.log, which
    // the test reads back as dir/tmp/java.log.
    return ts::run({"unshare", "-m", "--propagation", "private", "--", "/bin/sh",
                    ts::sourcePath("tests/release/root-run"), release::root(), dir / "home", dir / "opt",
                    dir / "tmp", dir / "in", "TESSARON_FAKE_JAVA_LOG=/tmp/java.log", "DISPLAY=", program});
  }

  // The launched runtime may record its call after the installer exits.
  size_t launchesRecorded(size_t atLeast) {
    // This is the launcher path as written inside the root, where the home folder is /root.
    const std::string java = "/root/.Tessaron/Tessaron-App/Tessaron-TestJRE-00000000005-complete/bin/App";
    size_t n = 0;
    // Polls up to 200 times at 50 ms, about 10 s, recounting from zero on each pass. It returns
    // the last count, which can be below atLeast or above it.
    for (int i = 0; i < 200; ++i) {
      n = 0;
      for (const std::string& line : ts::splitLines(ts::readFile(dir / "tmp/java.log"))) n += line == java;
      if (n >= atLeast) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return n;
  }

  ts::TempDir dir;
};

TEST_F(InstallerInOldRoot, FirstRunInstallsSecondRunLaunchesAtOnce) {
  std::string installer = buildInstaller();
  ASSERT_FALSE(HasFailure());

  ts::RunResult first = runInRoot(installer);
  ASSERT_EQ(first.status, 0) << first.out;
  std::string master = dir / "home/.Tessaron/Tessaron-App";
  for (const char* folder : {"Tessaron-App-00000000007-complete", "Tessaron-Tessaron-00000000003-complete",
                             "Tessaron-TestJRE-00000000005-complete"})
    EXPECT_TRUE(ts::exists(master + "/" + folder)) << folder << "\n" << first.out;
  EXPECT_TRUE(ts::exists(master + "/Tessaron-TestJRE-00000000005-complete/bin/App"));
  // Exactly one launch is expected after the first run, so a doubled launch fails too.
  EXPECT_EQ(launchesRecorded(1), 1u) << first.out;

  ts::RunResult second = runInRoot(installer);
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_NE(second.out.find("[Extractor] Running without extraction now\n"), std::string::npos) << second.out;
  EXPECT_EQ(second.out.find("[ExtractArchiveFile]"), std::string::npos) << second.out;
  // The log in dir/tmp keeps the first run's line, so two in total means one more launch.
  EXPECT_EQ(launchesRecorded(2), 2u) << second.out;
  // Each run adds one installation log.
  EXPECT_EQ(ts::listDir(master + "/logs").size(), 2u);
  // Only the test's own folders were written: the installer saw everything else read-only.
  EXPECT_EQ(ts::listDir(dir / "opt"), std::vector<std::string>{});
}

}  // namespace

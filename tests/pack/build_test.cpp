// tessaron-pack build: the example config builds the sample, whose installer
// installs and starts it; two builds of the same inputs are the same bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "e2e_support.h"
#include "results.h"

namespace {

using e2e::javaOut;

ts::RunResult pack(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv = {ts::binPath("tessaron-pack")};
  argv.insert(argv.end(), args.begin(), args.end());
  ts::RunOptions options;
  options.env = env;
  return ts::run(argv, options);
}

// The example config with this test's key, splash and build folder.
std::vector<std::string> buildSample(const ts::TempDir& dir, const std::string& out, const std::string& runtime) {
  e2e::writeSplash(dir / "splash.png");
  return {"build", ts::sourcePath("examples/sample.toml"), "--out", out,
          "--set", "key=" + e2e::signingKey(), "--set", "splash=" + dir / "splash.png",
          "--set", "gu.folder=" + javaOut("gu"), "--set", "app.folder=" + javaOut("app"),
          "--set", "runtime.folder=" + runtime};
}

TEST(Build, ExampleConfigInstallsAndStartsTheSample) {
  if (!ts::exists(javaOut("runtime/bin/java")) || !ts::exists(javaOut("app/TessaronLaunch")))
    GTEST_SKIP() << "the jlink runtime was not built";
  if (!ts::sandboxAvailable()) GTEST_SKIP() << "no private mount namespace here";
  ts::TempDir dir;
  // tessaron-pack builds the example config once for the tests that run it
  // (tests/e2e/shared_pack.cmake): packing the runtime takes a minute.
  std::string installer = e2e::sharedPack("sample", dir.path()) + "/installer";
  ASSERT_TRUE(ts::exists(installer)) << installer;

  for (const char* sub : {"home", "opt", "cwd"}) ts::makeDirs(dir / sub);
  std::string marker = dir / "cwd/marker.txt";
  ts::RunOptions options;
  options.sandboxHome = dir / "home";
  options.sandboxOpt = dir / "opt";
  options.cwd = dir / "cwd";
  options.env = {"TESSARON_SAMPLE_MARKER=" + marker, "TESSARON_SAMPLE_HEADLESS=1", "DISPLAY="};
  ts::RunResult run = ts::run({installer, "hello"}, options);
  ASSERT_EQ(run.status, 0) << run.out;
  for (int i = 0; i < 600 && !ts::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::string content = ts::readFile(marker);
  EXPECT_NE(content.find("arg=--from-launch-file"), std::string::npos) << content << run.out;
  EXPECT_NE(content.find("arg=hello"), std::string::npos) << content << run.out;
  // The launch files came from the config: java runs under this installer's name.
  std::string master = dir / "home/.Tessaron/Tessaron-TessaronDemo";
  EXPECT_TRUE(ts::exists(master + "/Tessaron-DemoJRE-00000000017-complete/bin/TessaronDemo")) << run.out;
  EXPECT_FALSE(ts::exists(master + "/Tessaron-DemoJRE-00000000017-complete/bin/SampleApp"));
}

TEST(Build, SameInputsGiveTheSameBytesApartFromTheSalt) {
  if (!e2e::sampleComponentsBuilt()) GTEST_SKIP() << "sample components not built";
  ts::TempDir dir;
  const std::vector<std::string> seeded = {"TESSARON_PACK_TEST_SALT_SEED=fixed"};
  ts::RunResult a = pack(buildSample(dir, dir / "a", javaOut("fake-runtime")), seeded);
  ts::RunResult b = pack(buildSample(dir, dir / "b", javaOut("fake-runtime")), seeded);
  ts::RunResult c = pack(buildSample(dir, dir / "c", javaOut("fake-runtime")));
  ASSERT_EQ(a.status, 0) << a.out;
  ASSERT_EQ(b.status, 0) << b.out;
  ASSERT_EQ(c.status, 0) << c.out;
  std::string first = ts::readFile(dir / "a");
  EXPECT_TRUE(first == ts::readFile(dir / "b")) << "two seeded builds differ";
  // Without the seed only the random salts differ, which changes the compressed archives.
  EXPECT_FALSE(first == ts::readFile(dir / "c"));
  // The example config's launch files are the sample's own, under the installer's name.
  ts::RunResult x = ts::run({ts::binPath("tessaron-pack"), "extract", dir / "a", "--to", dir / "x"});
  ASSERT_EQ(x.status, 0) << x.out;
  auto renamed = [](std::string bytes) {
    size_t at = bytes.find(std::string("\0SampleApp\0", 11));
    if (at != std::string::npos) bytes.replace(at + 1, 9, "TessaronDemo");
    return bytes;
  };
  EXPECT_EQ(ts::readFile(dir / "x/Tessaron-Tessaron-00000000001/TessaronLaunch"),
            renamed(ts::readFile(javaOut("gu/TessaronLaunch"))));
  EXPECT_EQ(ts::readFile(dir / "x/Tessaron-TessaronDemo-00000000001/TessaronLaunch"),
            renamed(ts::readFile(javaOut("app/TessaronLaunch"))));
  ts::removeTree(dir / "x");
  // Progress is a line per component; the bar is for terminals only.
  EXPECT_NE(a.out.find("Packing the runtime from "), std::string::npos) << a.out;
  EXPECT_EQ(a.out.find("MB/s"), std::string::npos) << a.out;
  EXPECT_EQ(ts::listDir(dir.path()), (std::vector<std::string>{"a", "b", "c", "splash.png"}));
}

}  // namespace

namespace {

// cmake --install puts the stub and the LZMA tool where the installed
// tessaron-pack looks for them by default: it builds without --stub/--lzma64.
TEST(Install, InstalledToolFindsItsStubAndLzmaTool) {
  if (!e2e::sampleComponentsBuilt()) GTEST_SKIP() << "sample components not built";
  ts::TempDir dir;
  ts::RunResult installed = ts::run({TESSARON_CMAKE, "--install", ts::binPath(".."), "--prefix", dir / "prefix"});
  ASSERT_EQ(installed.status, 0) << installed.out;
  EXPECT_TRUE(ts::exists(dir / "prefix/libexec/tessaron/tessaron"));
  EXPECT_TRUE(ts::exists(dir / "prefix/share/tessaron/examples/sample.toml"));
  e2e::writeSplash(dir / "splash.png");
  ts::RunResult r = ts::run({dir / "prefix/bin/tessaron-pack", "wrapper", "--out", dir / "installer", "--app-name", "App",
                             "--gu-version", "1", "--gu", javaOut("gu"), "--splash", dir / "splash.png"});
  ASSERT_EQ(r.status, 0) << r.out;
  r = ts::run({dir / "prefix/bin/tessaron-pack", "verify", dir / "installer"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("unsigned (no signature block)"), std::string::npos) << r.out;
}

// The installed SDK alone builds the installed example: its sample.toml names
// the prefix's sample application and splash, and the tool finds the GU, the
// stub and the LZMA tool beside itself. Built in a folder of its own, with the
// README's steps: a key, a copy of the config, build, inspect --verify.
TEST(Install, SdkBuildsTheInstalledSampleFromThePrefixAlone) {
  if (!e2e::sampleComponentsBuilt()) GTEST_SKIP() << "sample components not built";
  ts::TempDir dir;
  ts::RunResult installed = ts::run({TESSARON_CMAKE, "--install", ts::binPath(".."), "--prefix", dir / "prefix"});
  ASSERT_EQ(installed.status, 0) << installed.out;
  const std::string sdk = dir / "prefix/bin/tessaron-pack";
  const std::string config = ts::readFile(dir / "prefix/share/tessaron/examples/sample.toml");
  for (const std::string& tree : {ts::sourcePath(""), std::filesystem::canonical(ts::binPath("..")).string()})
    EXPECT_EQ(config.find(tree), std::string::npos) << tree << " in\n" << config;
  EXPECT_EQ(config.find("../build"), std::string::npos) << config;
  EXPECT_NE(config.find(dir / "prefix/share/tessaron/examples/app"), std::string::npos) << config;

  ts::makeDirs(dir / "work");
  ts::writeFile(dir / "work/sample.toml", config);
  ts::RunOptions inWork;
  inWork.cwd = dir / "work";
  ts::RunResult r = ts::run({sdk, "keygen", "vendor.key"}, inWork);
  ASSERT_EQ(r.status, 0) << r.out;
  r = ts::run({sdk, "build", "sample.toml"}, inWork);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Packing the DedarurAvuzuvo from " + dir / "prefix/bin/../share/tessaron/gu"), std::string::npos)
      << r.out;
  r = ts::run({sdk, "inspect", "--verify", "TessaronDemo-installer"}, inWork);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("FAILED"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("unsigned"), std::string::npos) << r.out;
  for (const char* record : {"Tessaron-Tessaron-00000000001-archive.p2.l2", "Tessaron-TessaronDemo-00000000001-archive.p2.l2"})
    EXPECT_NE(r.out.find(record), std::string::npos) << record << "\n" << r.out;
}

}  // namespace

namespace {

// Paths in a config are relative to the config file, paths given with --set
// to the current folder; the launch file in the archive is the config's, in
// place of the folder's own, which stays untouched.
TEST(Config, PathsOverridesAndLaunchFile) {
  if (!ts::exists(ts::binPath("tessaron"))) GTEST_SKIP();
  ts::TempDir dir;
  ts::makeDirs(dir / "conf");
  ts::makeDirs(dir / "app/lib");
  ts::makeDirs(dir / "cwd/out");
  ts::writeFile(dir / "app/TessaronLaunch", "the folder's own");
  ts::writeFile(dir / "app/lib/a.jar", "jar");
  ts::writeFile(dir / "app/b.jar", "jar");
  ts::writeFile(dir / "conf/app.toml",
                "output = \"../installer\"\n"
                "[installer]\napp_name = \"Editor\"\n"
                "[params]\nzeta = 1\nalpha = \"two\"\n"
                "[app]\nversion = 3\nfolder = \"../app\"\n"
                "[app.launch]\nmain_class = \"ed.Main\"\nclass_path = [\"lib/a.jar\"]\nmax_memory_mb = 512\n"
                "jvm_options = [\"-Dx=1\"]\nsame_jvm = true\n");
  ts::RunOptions options;
  options.cwd = dir / "cwd";
  ts::RunResult r = ts::run({ts::binPath("tessaron-pack"), "build", dir / "conf/app.toml", "--set",
                             "app.launch.class_path=[\"lib/a.jar\", \"b.jar\"]", "--set", "output=out/editor"},
                            options);
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_TRUE(ts::exists(dir / "cwd/out/editor")) << r.out;
  EXPECT_FALSE(ts::exists(dir / "installer"));

  r = ts::run({ts::binPath("tessaron-pack"), "extract", dir / "cwd/out/editor", "--to", dir / "x"});
  ASSERT_EQ(r.status, 0) << r.out;
  pack::LaunchFileFields expected;
  expected.mainClass = expected.classOnUpdate = "ed.Main";
  expected.appName = "Editor";
  expected.jvmMem = 512;
  expected.classpath = {"lib/a.jar", "b.jar"};
  expected.appJvmOptions = {"-Dx=1"};
  expected.sameJvm = true;
  std::string bytes;
  ASSERT_TRUE(ts::succeeded(pack::launchFileBytes(expected, &bytes)));
  // The "Same JVM" flag makes it a format-7 file, ending in that flag.
  ASSERT_EQ(bytes.compare(0, 2, std::string("7\0", 2)), 0);
  ASSERT_EQ(bytes.compare(bytes.size() - 4, 4, std::string("0\0001\0", 4)), 0);
  EXPECT_EQ(ts::readFile(dir / "x/Tessaron-Editor-00000000003/TessaronLaunch"), bytes);
  EXPECT_EQ(ts::readFile(dir / "x/Tessaron-Editor-00000000003/lib/a.jar"), "jar");
  EXPECT_EQ(ts::readFile(dir / "app/TessaronLaunch"), "the folder's own");

  r = ts::run({ts::binPath("tessaron-pack"), "inspect", dir / "cwd/out/editor"});
  EXPECT_NE(r.out.find("Parameters (2):\n  zeta=1\n  alpha=two\n"), std::string::npos) << r.out;
}

// On a terminal the bar shows bytes and rate (script gives the command one).
TEST(Build, ProgressBarOnATerminal) {
  if (!ts::exists("/usr/bin/script")) GTEST_SKIP() << "no script(1)";
  ts::TempDir dir;
  ts::makeDirs(dir / "app");
  ts::writeFile(dir / "app/data", std::string(3 << 20, 'd'));
  std::string command = ts::binPath("tessaron-pack") + " wrapper --out " + dir / "installer" +
                        " --app-name App --app-version 1 --app " + dir / "app";
  ts::RunResult r = ts::run({"/usr/bin/script", "-qec", command, "/dev/null"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("3.0 / 3.0 MB"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" MB/s"), std::string::npos) << r.out;
}

}  // namespace

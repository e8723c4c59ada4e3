/*
 * End-to-end tests for the installer stub. The Installer fixture builds an installer from the stub
 * binary with writeInstaller, using its `header` fields and a list of dynamic params. It runs the
 * result with home and /opt inside the test folder, then looks for log lines and the exit status
 * in the output. A test must change `header` before it calls build, because build reads the fields
 * at that point. The Stub test looks at the stub binary itself and runs nothing.
 */
#include <gtest/gtest.h>

#include "tail_writer.h"
#include "testsupport.h"
#include "results.h"

namespace {

// Builds installers from the real stub and runs them with a private home
// folder and /opt, so nothing outside the test's folder is touched.
class Installer : public testing::Test {
 protected:
  // Tests start from these defaults and overwrite single fields. The static update URL set here is
  // the one that SilentParameterAndPreparationMarker expects to see used when no update_url param
  // is given.
  void SetUp() override {
    if (!ts::sandboxAvailable()) GTEST_SKIP() << "no private mount namespace here";
    ts::makeDirs(dir / "home");
    ts::makeDirs(dir / "opt");
    header.appName = "App";
    header.appVersion = "";
    header.jreVersion = "";
    header.guVersion = "";
    header.minSplashMs = "1500";
    header.canOverrideSplash = "1";
    header.installType = "perm_user";
    header.silentParameter = "/S";
    header.requiredJavaVersion = "5";
    header.updateUrl = "http://127.0.0.1:1/static";
  }

  // The installer gets no extra files, only `header` and `params`. A failed build is recorded with
  // EXPECT rather than ASSERT, so the path is still returned and the test goes on to run whatever
  // was written.
  std::string build(const pack::Params& params, const std::string& name = "installer") {
    std::string path = dir / name;
    EXPECT_TRUE(ts::succeeded(pack::writeInstaller(ts::binPath("tessaron"), path, header, {}, params)));
    return path;
  }

  // `args` is taken by value so that the installer path can be put first as argv[0] without
  // touching the caller's list.
  ts::RunResult runIt(const std::string& path, std::vector<std::string> args = {}) {
    args.insert(args.begin(), path);
    ts::RunOptions options;
    options.sandboxHome = dir / "home";
    options.sandboxOpt = dir / "opt";
    options.cwd = dir.path();
    return ts::run(args, options);
  }

  ts::TempDir dir;
  pack::TailHeaderFields header;
};

// Plain substring search. Expected strings end in "\n" so that a match covers a whole line, and
// the search does not check the order of lines.
bool has(const std::string& out, const std::string& line) { return out.find(line) != std::string::npos; }

// Ten entries, duplicates included, so the log counts 10. Param 7 is `hundred` when counted from
// 0. A 100-character value is logged whole, while the 101-character one is logged as its first 99
// characters plus "...". The dynamic update_url wins over header.updateUrl "D".
TEST_F(Installer, ReadsParamsHeaderAndStaticProperties) {
  std::string v100(100, 'v');
  std::string v101 = std::string(99, 'w') + "XY";
  header.updateUrl = "D";
  std::string path = build({{"update_url", "http://127.0.0.1:8/dl"},
                            {"wrapper_autotest", "false"},
                            {"show_no_ui", "true"},
                            {"show_no_ui", "false"},
                            {"splash_buffer", ""},
                            {"jre_name", "first"},
                            {"jre_name", "second"},
                            {"hundred", v100},
                            {"hundredone", v101},
                            {"language", "en"}});
  ts::RunResult r = runIt(path, {"arg one"});
  const std::string& out = r.out;
  const std::string expected[] = {
      "Extracting wrapper tail...\n",
      "[Extractor] The absolute wrapper path is " + path + "\n",
      "[Extractor] The executable name is " + path + "\n",
      "[Extractor] Found Params marker. Extracting now...\n",
      "+++ Processing 10 dynamic properties\n",
      "[DynProps] Dynamic Param 0: update_url=[http://127.0.0.1:8/dl]\n",
      "[DynProps] Dynamic Update URL: http://127.0.0.1:8/dl\n",
      "[DynProps] JRE name from dynamic launch properties is first\n",
      "[DynProps] JRE name from dynamic launch properties is second\n",
      "[DynProps] Dynamic Param 7: hundred=[" + v100 + "]\n",
      "[DynProps] Dynamic Param 8: hundredone=[" + std::string(99, 'w') + "...]\n",
      "--- End: Processing dynamic properties\n",
      "+++ Start: Extracting wrapper tail\n",
      "[Extractor] Found tail marker\n",
      "[Extractor] Required Java version 5\n",
      "[Extractor] Will use Dynamic Update URL: http://127.0.0.1:8/dl\n",
      // show_no_ui=true stays in force after a later "false".
      "[Extractor] Is silent install is 1\n",
      "--- End: Extracting tail\n",
      "[Extractor] Setting up static properties\n",
      "[Extractor] Public key length 0 (no public key)\n",
  };
  // Each line is checked on its own, so a failure names the missing line and dumps the whole
  // output.
  for (const std::string& line : expected) EXPECT_TRUE(has(out, line)) << line << "\nin\n" << out;
  EXPECT_FALSE(has(out, "preparation"));
  EXPECT_FALSE(has(out, "This is an elevated run"));
}

// The cases show the rules. "/S" counts anywhere in the arguments but is matched by case, so "/s"
// does not count. The preparation marker counts only as the last argument and only in upper case.
// Neither argument changes which update URL is used.
TEST_F(Installer, SilentParameterAndPreparationMarker) {
  std::string path = build({});
  struct Case {
    std::vector<std::string> args;
    bool silent;
    bool prepare;
  } cases[] = {
      {{}, false, false},
      {{"x", "/S"}, true, false},
      {{"/s"}, false, false},
      {{"TSPREPARE_FOR_LAUNCH_ONLY"}, false, true},
      {{"/S", "TSPREPARE_FOR_LAUNCH_ONLY"}, true, true},
      {{"TSPREPARE_FOR_LAUNCH_ONLY", "x"}, false, false},
      {{"tsprepare_for_launch_only"}, false, false},
  };
  for (const Case& c : cases) {
    ts::RunResult r = runIt(path, c.args);
    std::string what = testing::PrintToString(c.args);
    EXPECT_TRUE(has(r.out, std::string("[Extractor] Is silent install is ") + (c.silent ? "1" : "0"))) << what;
    EXPECT_EQ(has(r.out, "[Extractor] This is an elevated run purely to prepare an installation. Will not show UI or launch an app\n"),
              c.prepare)
        << what;
    EXPECT_TRUE(has(r.out, "[Extractor] Will use Static Update URL: http://127.0.0.1:1/static\n")) << what;
  }
}

// The bare stub has no Params section, so the run ends with status 1 at the first marker search.
TEST_F(Installer, MissingMarkersEndTheRunWithStatusOne) {
  ts::RunResult bare = runIt(ts::binPath("tessaron"));
  EXPECT_EQ(bare.status, 1);
  EXPECT_TRUE(has(bare.out, "Could not find marker: Params\n")) << bare.out;

  // A Params section but no tail marker.
  std::string path = dir / "no-tail";
  // This copies the stub and appends only a Params section. The params are still processed before
  // the missing Tail marker ends the run.
  ts::writeFile(path, ts::readFile(ts::binPath("tessaron")));
  FILE* f = fopen(path.c_str(), "ab");
  ASSERT_TRUE(ts::succeeded(pack::writeParamsSection(f, {{"a", "b"}})));
  fclose(f);
  chmod(path.c_str(), 0755);
  ts::RunResult noTail = runIt(path);
  EXPECT_EQ(noTail.status, 1);
  EXPECT_TRUE(has(noTail.out, "[DynProps] Dynamic Param 0: a=[b]\n"));
  EXPECT_TRUE(has(noTail.out, "Could not find marker: Tail\n")) << noTail.out;

  // A truncated installer loses its Params section.
  std::string full = ts::readFile(build({{"k", "v"}}));
  std::string cut = dir / "cut";
  // The amount cut is measured from the end of the file. It depends on the layout that
  // writeInstaller produces, so a change to that layout means this number must be worked out
  // again.
  ts::writeFile(cut, full.substr(0, full.size() - 204800 - 64 - 32));  // ends inside the Params marker
  chmod(cut.c_str(), 0755);
  ts::RunResult truncated = runIt(cut);
  EXPECT_EQ(truncated.status, 1);
  EXPECT_TRUE(has(truncated.out, "Could not find marker: Params\n"));
}

// This needs python3 with Cryptodome and prints a DER public key as upper-case hex. The expected
// logged length is the number of hex characters divided by 2, for example 324 hex characters give
// 162 bytes.
TEST_F(Installer, PublicKeyIsImportedFromHeaderHex) {
  ts::RunResult key = ts::run({"/usr/bin/python3", "-c",
                               "from Cryptodome.PublicKey import RSA\n"
                               "print(RSA.generate(1024).public_key().export_key('DER').hex().upper())"});
  ASSERT_EQ(key.status, 0) << key.out;
  header.publicKeyHex = key.out.substr(0, key.out.find('\n'));
  ts::RunResult r = runIt(build({}));
  EXPECT_TRUE(has(r.out, "[Extractor] Processed public key of length " +
                             std::to_string(header.publicKeyHex.size() / 2) + "\n"))
      << r.out;
  EXPECT_TRUE(has(r.out, "[Extractor] Public Key: ")) << r.out;
  EXPECT_FALSE(has(r.out, "[Extractor] Public Key: 00000000")) << r.out;
  EXPECT_FALSE(has(r.out, "unable to import public key"));

  // "0102ZZ" is logged as length 2: only the two valid pairs 01 and 02 are counted. The import
  // then fails, the key prints as zeros, and the run stops with status 1 before any master folder
  // is chosen.
  header.publicKeyHex = "0102ZZ";
  ts::RunResult bad = runIt(build({}));
  EXPECT_TRUE(has(bad.out, "[Extractor] Processed public key of length 2\n")) << bad.out;
  EXPECT_TRUE(has(bad.out, "ERROR - unable to import public key.\n"));
  EXPECT_TRUE(has(bad.out, "[Extractor] Public Key: 00000000\n"));
  // A key that cannot be imported never turns the signature check off.
  EXPECT_EQ(bad.status, 1) << bad.out;
  EXPECT_TRUE(has(bad.out, "the installer's public key cannot be imported")) << bad.out;
  EXPECT_FALSE(has(bad.out, "[Extractor] Master folder is")) << bad.out;
}

// The bad Base64 value is logged and reported, and decoding is skipped. Processing still reaches
// the param after it, at index 1.
TEST_F(Installer, BrokenSplashOverrideIsReportedAndIgnored) {
  ts::RunResult r = runIt(build({{"splash_image", "not base64!"}, {"after", "x"}}));
  EXPECT_TRUE(has(r.out, "[DynProps] Splash Image is not base64!\n"));
  EXPECT_TRUE(has(r.out, "not valid Base64")) << r.out;
  EXPECT_FALSE(has(r.out, "[DynProps] Decode complete"));
  EXPECT_TRUE(has(r.out, "[DynProps] Dynamic Param 1: after=[x]\n"));
}

// The size check keeps a missing or empty file from passing the `find` checks below trivially.
TEST(Stub, CarriesNeitherMarkerAndNeedsOnlyTheCLibrary) {
  std::string image = ts::readFile(ts::binPath("tessaron"));
  ASSERT_GT(image.size(), 10000u);
  EXPECT_EQ(image.find(pack::tailMarker()), std::string::npos);
  EXPECT_EQ(image.find(pack::paramsMarker()), std::string::npos);
  // Even a quarter of either marker in one run would hint at a constant table.
  EXPECT_EQ(image.find(pack::tailMarker().substr(0, 16)), std::string::npos);
  EXPECT_EQ(image.find(pack::paramsMarker().substr(0, 16)), std::string::npos);

  // None of the listed libraries may be linked; libc must be.
  ts::RunResult ldd = ts::run({"ldd", ts::binPath("tessaron")});
  ASSERT_EQ(ldd.status, 0);
  for (const char* lib : {"libstdc++", "libgcc_s", "libX11", "libcurl", "libpng", "libz.", "libtomcrypt", "libtommath"})
    EXPECT_FALSE(has(ldd.out, lib)) << lib << " in\n" << ldd.out;
  EXPECT_TRUE(has(ldd.out, "libc.so.6"));
}

// Header values that would name folders outside the install tree, or that do
// not compare as numbers, end the run before anything is made.
TEST_F(Installer, HeaderValuesThatCannotNameFoldersEndTheRun) {
  // A pointer to a data member lets one loop set whichever string field each case names.
  struct Case {
    const char* name;
    std::string pack::TailHeaderFields::*field;
    std::string value;
    std::string message;
  } cases[] = {
      {"letters", &pack::TailHeaderFields::appVersion, "abc", "the App Version \"abc\" is not 1 to 18 decimal digits"},
      {"negative", &pack::TailHeaderFields::guVersion, "-1", "the GU Version \"-1\" is not 1 to 18 decimal digits"},
      {"23 digits", &pack::TailHeaderFields::jreVersion, std::string(23, '9'), "JRE Version"},
      {"path", &pack::TailHeaderFields::appVersion, "3/../../../../tmp/x", "is not 1 to 18 decimal digits"},
      {"dot-dot name", &pack::TailHeaderFields::appName, "..", "the App Name \"..\" cannot name a folder"},
      {"slash name", &pack::TailHeaderFields::appName, "a/b", "the App Name \"a/b\" cannot name a folder"},
      {"empty name", &pack::TailHeaderFields::appName, "", "cannot name a folder"},
  };
  for (const Case& c : cases) {
    // The header is saved and restored around each case, so every build has exactly one bad field.
    pack::TailHeaderFields saved = header;
    header.*c.field = c.value;
    ts::RunResult r = runIt(build({}));
    header = saved;
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out;
    EXPECT_TRUE(has(r.out, c.message)) << c.name << "\n" << r.out;
    EXPECT_FALSE(has(r.out, "[Extractor] Master folder is")) << c.name;
    // Empty home and /opt folders show that the run created nothing before it stopped.
    EXPECT_TRUE(ts::listDir(dir / "home").empty()) << c.name;
    EXPECT_TRUE(ts::listDir(dir / "opt").empty()) << c.name;
  }
}

}  // namespace

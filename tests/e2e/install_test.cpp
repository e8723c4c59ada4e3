#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <pwd.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <thread>

#include "e2e_support.h"
#include "results.h"

namespace {

using e2e::javaOut;
using e2e::signingKey;

struct JavaCall {
  std::vector<std::string> args;
  std::string propsHex;  // "-" when no launch-properties file was given
};

std::vector<JavaCall> readCalls(const std::string& log) {
  std::vector<JavaCall> calls;
  JavaCall current;
  size_t start = 0;
  std::string text = ts::readFile(log);
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = text.substr(start, nl - start);
    if (line == "--end--") continue;
    if (line.rfind("--props-- ", 0) == 0) {
      current.propsHex = line.substr(10);
      calls.push_back(current);
      current = JavaCall();
    } else {
      current.args.push_back(line);
    }
  }
  return calls;
}

std::string hexOf(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// The launch-properties bytes: strings separated by single NULs, an empty
// value as 0x04, no NUL after the last string.
std::string propsBytes(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    out += key;
    out.push_back('\0');
    out += value.empty() ? std::string("\x04") : value;
    out.push_back('\0');
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// Installers built by our own builder from the sample components, run with a
// private home folder and /opt. The runtime is the recording fake unless a
// test asks for the real one.
using PropsRows = std::vector<std::pair<std::string, std::string>>;

// The header's rows of the launch properties for settings("3", "7", "5")
// with the given update URL and public key text, in the order they are read.
PropsRows headerRows(const std::string& updateUrl, const std::string& key) {
  return {{"tsstat_update_url", updateUrl},
          {"tsstat_install_type", "perm_user"},
          {"tsstat_min_splash_ms", "0"},
          {"tsstat_tssig_public_key", key},
          {"tsstat_can_override_splash", "0"},
          {"tsstat_app_name", "App"},
          {"tsstat_wrapper_app_version", "00000000007"},
          {"tsstat_wrapper_gu_version", "00000000003"},
          {"tsstat_silent_parameter", "/S"},
          {"tsstat_java_version", "11"}};
}

class Install : public testing::Test {
 protected:
  void SetUp() override {
    if (!ts::sandboxAvailable()) GTEST_SKIP() << "no private mount namespace here";
    if (!e2e::sampleComponentsBuilt())
      GTEST_SKIP() << "sample Java components were not built";
    ts::makeDirs(dir / "home");
    ts::makeDirs(dir / "opt");
    ts::makeDirs(dir / "cwd");
    e2e::writeSplash(dir / "splash.png");
  }

  pack::WrapperSettings settings(const std::string& gu, const std::string& app, const std::string& jre) {
    pack::WrapperSettings s = e2e::sampleSettings(dir / "splash.png");
    s.appVersion = app;
    s.guVersion = gu;
    s.jreVersion = jre;
    s.updateUrl = "http://0.0.254.254/updates";
    s.jreFolder = javaOut("fake-runtime");
    return s;
  }

  std::string build(const pack::WrapperSettings& s, const std::string& name) {
    return e2e::buildInstaller(s, dir / name);
  }

  // The installer's sandbox: a home below dir, the test's /opt and working folder.
  ts::RunOptions sandboxed(std::vector<std::string> env, const std::string& home = "home") {
    ts::RunOptions options;
    options.sandboxHome = dir / home;
    options.sandboxOpt = dir / "opt";
    options.cwd = dir / "cwd";
    options.env = std::move(env);
    return options;
  }

  ts::RunResult runIt(const std::string& installer, std::vector<std::string> args = {}) {
    args.insert(args.begin(), installer);
    ts::RunOptions options = sandboxed({"TESSARON_FAKE_JAVA_LOG=" + log(), "DISPLAY="});
    return ts::run(args, options);
  }

  // The launched process runs on after the installer exits: wait for its record.
  // The calls in the order they were made, except that a first install's class-data
  // dump, which overlaps its launch, always comes before it.
  std::vector<JavaCall> waitForCalls(size_t count) {
    std::vector<JavaCall> calls;
    for (int i = 0; i < 200; ++i) {
      calls = readCalls(log());
      if (calls.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::stable_partition(calls.begin(), calls.end(),
                          [](const JavaCall& c) { return c.args.size() > 1 && c.args[1] == "-Xshare:dump"; });
    return calls;
  }

  std::string log() { return dir / "java.log"; }
  // The master folder as this test reaches it, and as the installer sees it
  // inside its private mount namespace (the test's home is bound over the real one).
  std::string master() { return dir / "home/.Tessaron/Tessaron-App"; }
  static std::string seenMaster() {
    struct passwd* pw = getpwuid(getuid());
    return std::string(pw ? pw->pw_dir : "") + "/.Tessaron/Tessaron-App";
  }
  std::vector<std::string> masterEntries() {
    std::vector<std::string> names;
    for (const std::string& n : ts::listDir(master()))
      if (n != "logs" && n != "TSAppsSharedConfig" && n != "TessaronInstall.lock" && n != "TessaronLauncher" &&
          n != "TessaronUninstall")
        names.push_back(n);
    return names;
  }

  ts::TempDir dir;
};

TEST_F(Install, FirstRunInstallsAndLaunchesSecondRunLaunchesAtOnce) {
  std::string installer = build(settings("3", "7", "5"), "installer");
  ts::RunResult first = runIt(installer, {"one arg", "it's \"quoted\""});
  ASSERT_EQ(first.status, 0) << first.out;
  // Our own tool declares that it decodes records in place.
  EXPECT_EQ(ts::countOccurrences(first.out, "s LENGTH: component archives are decoded as they are extracted\n"), 1u)
      << first.out;
  EXPECT_EQ(masterEntries(), (std::vector<std::string>{"Tessaron-App-00000000007-complete",
                                                       "Tessaron-Tessaron-00000000003-complete",
                                                       "Tessaron-TestJRE-00000000005-complete"}))
      << first.out;

  std::vector<JavaCall> calls = waitForCalls(2);
  ASSERT_EQ(calls.size(), 2u) << first.out;
  std::string gu = seenMaster() + "/Tessaron-Tessaron-00000000003-complete";
  std::string jre = seenMaster() + "/Tessaron-TestJRE-00000000005-complete";
  // The runtime's class-data archive is made by the runtime in its version
  // folder, into a private folder of the master folder (gone afterwards),
  // while the application is extracted and started.
  ASSERT_EQ(calls[0].args.size(), 3u);
  EXPECT_EQ(calls[0].args[0], jre + "/bin/java");
  EXPECT_EQ(calls[0].args[1], "-Xshare:dump");
  EXPECT_EQ(calls[0].args[2].rfind("-XX:SharedArchiveFile=" + seenMaster() + "/TessaronTemp-", 0), 0u)
      << calls[0].args[2];
  const JavaCall& launch = calls[1];
  ASSERT_EQ(launch.args.size(), 8u);
  EXPECT_EQ(launch.args[0], jre + "/bin/App");
  EXPECT_EQ(launch.args[1], "-Xmx256m");
  EXPECT_EQ(launch.args[2], "-cp");
  EXPECT_EQ(launch.args[3], gu + "/tessaron-gu.jar:" + gu + "/lib/xz.jar");
  EXPECT_EQ(launch.args[4], "tessaron.gu.GuMain");
  EXPECT_EQ(launch.args[5].rfind(gu + "/TSLaunchProperties-", 0), 0u) << launch.args[5];
  EXPECT_EQ(launch.args[6], "one arg");
  EXPECT_EQ(launch.args[7], "it's \"quoted\"");

  std::string key;
  ASSERT_TRUE(ts::succeeded(pack::publicKeyHexOf(signingKey(), &key)));
  std::string installerPath = installer;
  PropsRows rows = {{"tsdyna_jre_name", "TestJRE"}};
  PropsRows header = headerRows("http://0.0.254.254/updates", key);
  rows.insert(rows.end(), header.begin(), header.end());
  // The launcher's own rows; the effective static URL now ends in "/".
  PropsRows own = {{"tsstat_update_url", "http://0.0.254.254/updates/"},
                   {"tsstat_app_dir", gu},
                   {"tsstat_jre_name", "TestJRE"},
                   {"tsstat_launched_from_dynprops", installerPath}};
  rows.insert(rows.end(), own.begin(), own.end());
  std::string want = propsBytes(rows);
  EXPECT_EQ(launch.propsHex, hexOf(want));

  // The second run finds everything installed: no extraction, no temporary folders.
  ts::RunResult second = runIt(installer);
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_NE(second.out.find("[Extractor] Running without extraction now\n"), std::string::npos) << second.out;
  EXPECT_EQ(second.out.find("[ExtractArchiveFile]"), std::string::npos);
  calls = waitForCalls(3);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].args[0], jre + "/bin/App");
  for (const std::string& name : ts::listDir(master())) EXPECT_EQ(name.find("TessaronTemp-"), std::string::npos);
  EXPECT_EQ(ts::listDir(master() + "/logs").size(), 2u);
}

// The header's update URL "D" defers to the "update_url" parameter: the
// launcher adds its dynamic row only when that parameter was given.
TEST_F(Install, DeferredUpdateUrlAddsTheDynamicRowOnlyWhenGiven) {
  std::string key;
  ASSERT_TRUE(ts::succeeded(pack::publicKeyHexOf(signingKey(), &key)));
  struct Case {
    const char* name;
    pack::Params params;
    PropsRows launcherUrlRows;
  } cases[] = {
      {"no parameter", {}, {{"tsstat_update_url", "D"}}},
      {"parameter given",
       {{"update_url", "http://0.0.254.254/dyn"}},
       // The effective URL is the dynamic one: it now ends in "/".
       {{"tsstat_update_url", "D"}, {"tsdyna_update_url", "http://0.0.254.254/dyn/"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ts::removeTree(dir / "home");
    ts::makeDirs(dir / "home");
    ts::writeFile(log(), "");
    pack::WrapperSettings s = settings("3", "7", "5");
    s.updateUrl = "D";
    s.params = c.params;
    std::string installer = build(s, "installer");
    ts::RunResult r = runIt(installer);
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<JavaCall> calls = waitForCalls(2);
    ASSERT_EQ(calls.size(), 2u) << r.out;

    std::string gu = seenMaster() + "/Tessaron-Tessaron-00000000003-complete";
    PropsRows rows = {{"tsdyna_jre_name", "TestJRE"}};
    for (const auto& [name, value] : c.params) rows.push_back({"tsdyna_" + name, value});
    PropsRows header = headerRows("D", key);
    rows.insert(rows.end(), header.begin(), header.end());
    rows.insert(rows.end(), c.launcherUrlRows.begin(), c.launcherUrlRows.end());
    PropsRows tail = {{"tsstat_app_dir", gu}, {"tsstat_jre_name", "TestJRE"}, {"tsstat_launched_from_dynprops", installer}};
    rows.insert(rows.end(), tail.begin(), tail.end());
    EXPECT_EQ(calls[1].propsHex, hexOf(propsBytes(rows))) << r.out;
  }
}

// An installer may carry an LZMA tool that takes nothing but the format's
// "d IN OUT": it installs as it always did, and the tool is never sent
// anything else.
TEST_F(Install, CarriedToolThatTakesOnlyDInOutInstallsAsBefore) {
  pack::WrapperSettings s = settings("3", "7", "5");
  std::string calls = dir / "lzma-calls.log";
  s.lzma64 = dir / "d-only-lzma64";
  ts::writeFileOnlyLzmaTool(s.lzma64, calls);
  std::string installer = build(s, "installer");
  ts::RunResult first = runIt(installer);
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(ts::countOccurrences(first.out, "[Extractor] LZMA tool "), 1u) << first.out;
  EXPECT_NE(first.out.find("/lzma64 is called as d IN OUT\n"), std::string::npos) << first.out;
  EXPECT_EQ(masterEntries(), (std::vector<std::string>{"Tessaron-App-00000000007-complete",
                                                       "Tessaron-Tessaron-00000000003-complete",
                                                       "Tessaron-TestJRE-00000000005-complete"}));
  std::vector<std::string> lines = ts::splitLines(ts::readFile(calls));
  ASSERT_EQ(lines.size(), 3u) << ts::readFile(calls);  // the GU, the runtime and the application
  for (const std::string& line : lines) {
    std::vector<std::string> args;
    for (size_t at = 0, space; at <= line.size(); at = space + 1) {
      space = line.find(' ', at);
      if (space == std::string::npos) space = line.size();
      args.push_back(line.substr(at, space - at));
    }
    ASSERT_EQ(args.size(), 3u) << line;
    EXPECT_EQ(args[0], "d");
    EXPECT_EQ(args[1], args[2] + ".l2");
    EXPECT_EQ(args[2].substr(args[2].size() - 3), ".p2") << line;
  }
  std::vector<JavaCall> java = waitForCalls(2);
  ASSERT_EQ(java.size(), 2u) << first.out;
  EXPECT_EQ(java[1].args[0], seenMaster() + "/Tessaron-TestJRE-00000000005-complete/bin/App");

  ts::RunResult second = runIt(installer);
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_NE(second.out.find("[Extractor] Running without extraction now\n"), std::string::npos) << second.out;
  EXPECT_EQ(ts::splitLines(ts::readFile(calls)).size(), 3u);
  EXPECT_EQ(waitForCalls(3).size(), 3u);
}

// No "jre_name" parameter, nor any other: the runtime is named by its
// version alone, and both runs find it there.
TEST_F(Install, WithoutParametersTheRuntimeFolderHasAnEmptyName) {
  pack::WrapperSettings s = settings("3", "7", "5");
  s.jreName = "";
  ASSERT_TRUE(s.params.empty());
  std::string installer = build(s, "installer");
  ts::RunResult first = runIt(installer);
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(masterEntries(), (std::vector<std::string>{"Tessaron--00000000005-complete",
                                                       "Tessaron-App-00000000007-complete",
                                                       "Tessaron-Tessaron-00000000003-complete"}))
      << first.out;
  std::string jre = seenMaster() + "/Tessaron--00000000005-complete";
  std::vector<JavaCall> calls = waitForCalls(2);
  ASSERT_EQ(calls.size(), 2u) << first.out;
  EXPECT_EQ(calls[0].args[0], jre + "/bin/java");
  EXPECT_EQ(calls[1].args[0], jre + "/bin/App");

  ts::RunResult second = runIt(installer);
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_NE(second.out.find("[Extractor] Running without extraction now\n"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("[Extractor] Using private JRE Tessaron--00000000005-complete\n"), std::string::npos)
      << second.out;
  calls = waitForCalls(3);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].args[0], jre + "/bin/App");
}

TEST_F(Install, NewerVersionsInstallBesideOlderOnesAndCompareAsNumbers) {
  ASSERT_EQ(runIt(build(settings("9", "9", "5"), "v9")).status, 0);
  ts::RunResult r = runIt(build(settings("12", "12", "5"), "v12"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("[Extractor] Our GU version is newer than existing latest version so will extract and run\n"),
            std::string::npos);
  std::vector<std::string> names = masterEntries();
  for (const char* want : {"Tessaron-Tessaron-00000000009-complete", "Tessaron-Tessaron-00000000012-complete",
                           "Tessaron-App-00000000009-complete", "Tessaron-App-00000000012-complete"})
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  std::vector<JavaCall> calls = waitForCalls(4);
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_NE(calls[3].args[3].find("Tessaron-Tessaron-00000000012-complete"), std::string::npos);

  // The older installer now just launches the newest installed version.
  ts::RunResult old = runIt(dir / "v9");
  ASSERT_EQ(old.status, 0);
  EXPECT_NE(old.out.find("[Extractor] Latest GUversion is newer or same as our version so will just run\n"),
            std::string::npos);
  for (const std::string& name : ts::listDir(master())) EXPECT_EQ(name.find("TessaronTemp-"), std::string::npos);
  calls = waitForCalls(5);
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_NE(calls[4].args[3].find("Tessaron-Tessaron-00000000012-complete"), std::string::npos);
}

TEST_F(Install, LastSuccessfulOptionsAndRuntimeNameOverride) {
  std::string installer = build(settings("3", "7", "5"), "installer");
  ASSERT_EQ(runIt(installer).status, 0);
  waitForCalls(2);
  // Options a component left for this runtime: count, then one field per option.
  ts::makeDirs(master() + "/TSApps");
  ts::writeFile(master() + "/TSApps/JRE-LastSuccessfulOptions-Tessaron-TestJRE-00000000005-complete",
                std::string("2\0-Xss2m\0-Dwith space=yes\0", 27));
  ts::RunResult r = runIt(installer);
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<JavaCall> calls = waitForCalls(3);
  ASSERT_EQ(calls.size(), 3u);
  const std::vector<std::string>& a = calls[2].args;
  ASSERT_GE(a.size(), 7u);
  EXPECT_EQ(a[4], "-Xss2m");
  EXPECT_EQ(a[5], "-Dwith space=yes");
  EXPECT_EQ(a[6], "tessaron.gu.GuMain");
  std::string tailProps = propsBytes({{"tsstat_jvm_options_count", "2"},
                                      {"tsstat_jvm_options_0", "-Xss2m"},
                                      {"tsstat_jvm_options_1", "-Dwith space=yes"}});
  std::string hex = calls[2].propsHex;
  EXPECT_EQ(hex.substr(hex.size() - 2 * tailProps.size()), hexOf(tailProps));

  // An override file names another runtime: nothing of that name is installed,
  // so the installer extracts again under the new name.
  ts::writeFile(master() + "/TSApps/JreNameOverride", std::string("OtherJRE\0", 9));
  ts::RunResult o = runIt(installer);
  ASSERT_EQ(o.status, 0) << o.out;
  EXPECT_NE(o.out.find("[JREOverride] JRE name overriden to OtherJRE\n"), std::string::npos);
  EXPECT_TRUE(ts::exists(master() + "/Tessaron-OtherJRE-00000000005-complete"));
  for (const std::string& name : ts::listDir(master())) EXPECT_EQ(name.find("TessaronTemp-"), std::string::npos);
  calls = waitForCalls(5);
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[4].args[0], seenMaster() + "/Tessaron-OtherJRE-00000000005-complete/bin/App");
}

// Flips one byte inside the named record's compressed content.
void tamperRecord(const std::string& installer, const std::string& recordName) {
  std::string bytes = ts::readFile(installer);
  size_t at = bytes.find(recordName + std::string(1, '\0'));
  ASSERT_NE(at, std::string::npos);
  size_t lengthStart = at + recordName.size() + 1;
  size_t contentStart = bytes.find('\0', lengthStart) + 1;
  long length = atol(bytes.c_str() + lengthStart);
  bytes[contentStart + static_cast<size_t>(length) / 2] ^= 0x20;
  ts::writeFile(installer, bytes);
}

TEST_F(Install, RejectedComponentIsNeverPromoted) {
  ASSERT_EQ(runIt(build(settings("3", "7", "5"), "good")).status, 0);
  std::vector<std::string> before = masterEntries();

  for (const char* record : {"Tessaron-Tessaron-00000000004-archive.p2.l2", "Tessaron-TestJRE-00000000006-archive.p2.l2",
                             "Tessaron-App-00000000008-archive.p2.l2"}) {
    std::string bad = build(settings("4", "8", "6"), "bad");
    tamperRecord(bad, record);
    ts::RunResult r = runIt(bad);
    EXPECT_EQ(r.status, 1) << record << "\n" << r.out;
    EXPECT_NE(r.out.find("rejected"), std::string::npos) << record;
    std::vector<std::string> after = masterEntries();
    // Earlier steps of the same run may have installed the components before the
    // bad one; the bad one itself never appears, and no temporary folder is left.
    std::string component = std::string(record).substr(0, std::string(record).find("-archive"));
    for (const std::string& name : after) {
      EXPECT_NE(name, component + "-complete") << record;
      EXPECT_EQ(name.find("TessaronTemp-"), std::string::npos) << record;
    }
    for (const std::string& name : before)
      EXPECT_NE(std::find(after.begin(), after.end(), name), after.end()) << name;
  }
}

// A plain file record in a component archive's place (its name no longer
// ends in ".p2.l2", so nothing is unpacked or checked) is refused when the
// installer carries a key, for each of the three components.
TEST_F(Install, PlainFileInAnArchivesPlaceIsRefusedWithAKey) {
  ASSERT_EQ(runIt(build(settings("3", "7", "5"), "good")).status, 0);
  for (const std::string record : {"Tessaron-Tessaron-00000000004-archive.p2.l2",
                                   "Tessaron-TestJRE-00000000006-archive.p2.l2",
                                   "Tessaron-App-00000000008-archive.p2.l2"}) {
    std::string bad = build(settings("4", "8", "6"), "bad");
    std::string bytes = ts::readFile(bad);
    size_t at = bytes.find(record + std::string(1, '\0'));
    ASSERT_NE(at, std::string::npos) << record;
    bytes.replace(at + record.size() - 2, 2, "xx");
    ts::writeFile(bad, bytes);
    ts::RunResult r = runIt(bad);
    EXPECT_EQ(r.status, 1) << record << "\n" << r.out;
    EXPECT_NE(r.out.find("cannot be trusted when the installer carries a key"), std::string::npos) << record;
    std::string component = record.substr(0, record.find("-archive"));
    for (const std::string& name : masterEntries()) {
      EXPECT_NE(name, component + "-complete") << record;
      EXPECT_EQ(name.find("TessaronTemp-"), std::string::npos) << record;
    }
  }
}

// Every file below folder with its size, launch-properties files aside.
std::vector<std::string> treeOf(const std::string& folder) {
  ts::RunResult r = ts::run({"find", folder, "-mindepth", "1", "(", "-type", "d", "-printf", "%P/\\n", ")", "-o",
                             "-printf", "%P %s\\n"});
  std::vector<std::string> lines;
  for (const std::string& line : ts::splitLines(r.out))
    if (line.find("TSLaunchProperties-") == std::string::npos) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// An install killed at any point (the installer and all it started) leaves
// no half-made version folder; the older version still launches, and the next
// run removes what the killed one left and installs.
TEST_F(Install, KilledInstallLeavesNothingHalfMade) {
  std::string v1 = build(settings("3", "7", "5"), "v1");
  std::string v2 = build(settings("4", "8", "6"), "v2");
  ASSERT_EQ(runIt(v1).status, 0);
  std::map<std::string, std::vector<std::string>> whole;
  for (const std::string& name : masterEntries()) whole[name] = treeOf(master() + "/" + name);
  // What a whole install of the newer version holds, made in a home of its own.
  ts::makeDirs(dir / "refhome");
  ts::RunOptions reference = sandboxed({"DISPLAY="}, "refhome");
  ASSERT_EQ(ts::run({v2}, reference).status, 0);
  std::string refMaster = dir / "refhome/.Tessaron/Tessaron-App";
  for (const std::string& name : ts::listDir(refMaster))
    if (name.find("-complete") != std::string::npos) whole[name] = treeOf(refMaster + "/" + name);
  ASSERT_EQ(whole.size(), 6u);

  // The runtime staged, then in place with its class-data dump starting.
  for (const char* point : {"[Extractor] GU temp is", "[Extractor] Extracting JRE archive...",
                            "[Extractor] Extracted JRE", "[Extractor] Renamed JRE folder to",
                            "[Extractor] Regenerating jsa...", "[Extractor] Extracting App..."}) {
    ts::RunOptions killed = sandboxed({"DISPLAY="});
    killed.killWhenOutput = point;
    ts::RunResult r = ts::run({v2}, killed);
    ASSERT_NE(r.out.find(point), std::string::npos) << r.out;
    for (const std::string& name : masterEntries()) {
      if (name.find("-complete") == std::string::npos) continue;
      ASSERT_EQ(whole.count(name), 1u) << point << ": " << name;
      EXPECT_EQ(treeOf(master() + "/" + name), whole[name]) << point << ": " << name;
    }
    ts::RunResult older = runIt(v1);
    EXPECT_EQ(older.status, 0) << point << "\n" << older.out;
    for (const std::string& name : ts::listDir(master()))
      EXPECT_EQ(name.find("TessaronTemp-"), std::string::npos) << point << ": " << name;
  }
  ts::RunResult last = runIt(v2);
  ASSERT_EQ(last.status, 0) << last.out;
  for (const auto& [name, tree] : whole) EXPECT_EQ(treeOf(master() + "/" + name), tree) << name;
}

// Started by name through PATH from a folder that holds another installer of
// the same name: the program reads its own file, not the one in that folder.
TEST_F(Install, StartedThroughPathReadsItsOwnFile) {
  ts::makeDirs(dir / "bin");
  std::string own = build(settings("3", "7", "5"), "bin/installer");
  pack::WrapperSettings other = settings("3", "7", "5");
  other.appName = "Planted";
  e2e::buildInstaller(other, dir / "cwd/installer");
  ts::RunOptions options =
      sandboxed({"TESSARON_FAKE_JAVA_LOG=" + log(), "DISPLAY=", "PATH=" + dir / "bin" + ":/usr/bin:/bin"});
  ts::RunResult r = ts::run({"installer"}, options);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("[Extractor] The executable name is installer\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[Extractor] The absolute wrapper path is " + own + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(masterEntries().size(), 3u);
  EXPECT_FALSE(ts::exists(dir / "home/.Tessaron/Tessaron-Planted"));
  std::vector<JavaCall> calls = waitForCalls(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NE(calls[1].propsHex.find(hexOf(own)), std::string::npos);  // launched_from_dynprops

  // Started under the other file's path as its argument zero ("exec -a"):
  // still its own file, and the name given is only logged.
  std::string planted = dir / "cwd/installer";
  ts::RunResult renamed = ts::run({"bash", "-c", "exec -a \"$0\" \"$1\"", planted, own}, options);
  ASSERT_EQ(renamed.status, 0) << renamed.out;
  EXPECT_NE(renamed.out.find("[Extractor] The executable name is " + planted + "\n"), std::string::npos)
      << renamed.out;
  EXPECT_NE(renamed.out.find("[Extractor] The absolute wrapper path is " + own + "\n"), std::string::npos)
      << renamed.out;
  EXPECT_FALSE(ts::exists(dir / "home/.Tessaron/Tessaron-Planted"));
}

// Root whose install folder is on a read-only file system is told what is
// wrong, not asked to become root.
TEST_F(Install, RootWithAReadOnlyInstallFolderIsToldWhy) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to mount";
  std::string installer = build(settings("3", "7", "5"), "installer");
  ts::makeDirs(dir / "home/.Tessaron/Tessaron-App");
  ts::RunOptions options = sandboxed({"DISPLAY="});
  ts::RunResult r = ts::run({"sh", "-c", "mount -o remount,bind,ro \"$HOME\" && exec \"$0\"", installer}, options);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("ERROR - cannot create a folder in the install folder " + seenMaster() +
                       ": Read-only file system; nothing was installed"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("requires root access"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("[SUDO]"), std::string::npos) << r.out;
}

// A run that shows no splash never loads the X library: not the launch of
// what is installed, and not a silent install.
TEST_F(Install, OnlyARunThatShowsTheSplashLoadsX) {
  std::string installer = build(settings("3", "7", "5"), "installer");
  auto loadsX = [&](std::vector<std::string> args, const std::string& home) {
    ts::makeDirs(dir / home);
    ts::RunOptions options = sandboxed({"DISPLAY=", "LD_DEBUG=files"}, home);
    args.insert(args.begin(), installer);
    ts::RunResult r = ts::run(args, options);
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out.find("file=libX11.so.6") != std::string::npos;
  };
  EXPECT_TRUE(loadsX({}, "home"));
  EXPECT_FALSE(loadsX({}, "home"));  // installed: launches at once
  EXPECT_FALSE(loadsX({"/S"}, "silent-home"));
}

// Nothing grows with the number of launches: the newest 20 log files stay,
// and launch-properties files older than a day go.
TEST_F(Install, LaunchesLeaveBoundedLeftovers) {
  std::string installer = build(settings("3", "7", "5"), "installer");
  ASSERT_EQ(runIt(installer).status, 0);
  std::string logs = master() + "/logs";
  std::string gu = master() + "/Tessaron-Tessaron-00000000003-complete";
  struct timeval old[2] = {{time(nullptr) - 2 * 24 * 3600, 0}, {time(nullptr) - 2 * 24 * 3600, 0}};
  for (int i = 0; i < 30; ++i) {
    std::string name = logs + "/Wrapper-2020-01-01-00-00-00-" + std::to_string(100 + i) + ".log";
    ts::writeFile(name, "old");
    utimes(name.c_str(), old);
  }
  ts::writeFile(gu + "/TSLaunchProperties-1-1", "old");
  utimes((gu + "/TSLaunchProperties-1-1").c_str(), old);
  ASSERT_EQ(runIt(installer).status, 0);
  std::vector<std::string> left = ts::listDir(logs);
  EXPECT_EQ(left.size(), 20u);
  EXPECT_EQ(std::count_if(left.begin(), left.end(), [](const std::string& n) { return n.find("2020") == std::string::npos; }),
            2);  // both real runs' logs are among the newest
  EXPECT_FALSE(ts::exists(gu + "/TSLaunchProperties-1-1"));
}

TEST_F(Install, ConcurrentRunsWaitForEachOther) {
  std::string installer = build(settings("3", "7", "5"), "installer");
  ts::RunResult a, b;
  std::thread first([&] { a = runIt(installer); });
  std::thread second([&] { b = runIt(installer); });
  first.join();
  second.join();
  ASSERT_EQ(a.status, 0) << a.out;
  ASSERT_EQ(b.status, 0) << b.out;
  // Exactly one of the two extracted; the other launched what it installed.
  int extracted = (a.out.find("[Extractor] Extracted GU and GU Version") != std::string::npos) +
                  (b.out.find("[Extractor] Extracted GU and GU Version") != std::string::npos);
  EXPECT_EQ(extracted, 1) << a.out << "\n=====\n" << b.out;
  EXPECT_EQ(masterEntries().size(), 3u);
}

// A user without a password-database entry installs under HOME; a home
// folder and arguments with spaces and quotes survive the whole way.
// A lock that is never released (a hung or hostile holder) ends the run with
// a clear error after the wait limit instead of keeping it waiting for ever.
TEST_F(Install, LockHeldForeverEndsTheRunAfterTheLimit) {
  ASSERT_EQ(runIt(build(settings("3", "7", "5"), "first")).status, 0);
  std::vector<std::string> before = masterEntries();
  // Nobody but its creator can open the lock file, and so nobody else can hold it.
  std::string lock = master() + "/TessaronInstall.lock";
  struct stat st;
  ASSERT_EQ(lstat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  int fd = open(lock.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  ts::RunOptions options = sandboxed({"TESSARON_FAKE_JAVA_LOG=" + log(), "DISPLAY=", "TESSARON_LOCK_WAIT=1"});
  ts::RunResult r = ts::run({build(settings("4", "8", "6"), "newer")}, options);
  close(fd);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("still holds its lock after 1 s; giving up"), std::string::npos) << r.out;
  EXPECT_EQ(masterEntries(), before);
}

TEST_F(Install, HomeAndArgumentsWithSpacesAndQuotes) {
  if (getuid() != 0 || getpwuid(54321) != nullptr) GTEST_SKIP() << "needs root and a free user id";
  std::string home = dir / "my \"odd\" home's $(x)";
  ts::makeDirs(home);
  chmod(dir.path().c_str(), 0777);
  chmod(home.c_str(), 0777);
  ts::writeFile(log(), "");
  chmod(log().c_str(), 0666);
  std::string installer = build(settings("3", "7", "5"), "installer");
  ts::RunOptions options;
  options.cwd = dir / "cwd";
  chmod(options.cwd.c_str(), 0777);
  options.env = {"TESSARON_FAKE_JAVA_LOG=" + log(), "HOME=" + home, "DISPLAY="};
  ts::RunResult r = ts::run({"setpriv", "--reuid=54321", "--regid=54321", "--clear-groups", installer, "a b",
                             "\"q\"", "$(touch pwned)"},
                            options);
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<JavaCall> calls = waitForCalls(2);
  ASSERT_EQ(calls.size(), 2u);
  const std::vector<std::string>& a = calls[1].args;
  ASSERT_EQ(a.size(), 9u);
  EXPECT_EQ(a[0], home + "/.Tessaron/Tessaron-App/Tessaron-TestJRE-00000000005-complete/bin/App");
  EXPECT_EQ(a[6], "a b");
  EXPECT_EQ(a[7], "\"q\"");
  EXPECT_EQ(a[8], "$(touch pwned)");
  EXPECT_FALSE(ts::exists(dir / "cwd/pwned"));
}

// The real thing: the jlink runtime embedded, the sample GU starting the sample
// application, which leaves its marker file. The installer is the example
// config's, packed once for the tests that run it (packing the runtime takes a minute).
TEST_F(Install, RealRuntimeStartsTheSampleApplication) {
  if (!ts::exists(javaOut("runtime/bin/java")) || !ts::exists(javaOut("app/TessaronLaunch")))
    GTEST_SKIP() << "the jlink runtime was not built";
  std::string installer = e2e::sharedPack("sample", dir.path()) + "/installer";
  ASSERT_TRUE(ts::exists(installer)) << installer;
  std::string marker = dir / "cwd/marker.txt";
  auto runReal = [&](const std::vector<std::string>& args) {
    std::vector<std::string> all = {installer};
    all.insert(all.end(), args.begin(), args.end());
    ts::RunOptions options =
        sandboxed({"TESSARON_SAMPLE_MARKER=" + marker, "TESSARON_SAMPLE_HEADLESS=1", "DISPLAY="});
    return ts::run(all, options);
  };
  auto waitForMarker = [&] {
    for (int i = 0; i < 600 && !ts::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return ts::readFile(marker);
  };
  ts::RunResult first = runReal({"first run"});
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_NE(first.out.find("[Extractor] Regenerating jsa...\n"), std::string::npos);
  std::string content = waitForMarker();
  EXPECT_NE(content.find("arg=first run"), std::string::npos) << content << first.out;
  std::string jre = dir / "home/.Tessaron/Tessaron-TessaronDemo/Tessaron-DemoJRE-00000000017-complete";
  EXPECT_TRUE(ts::exists(jre + "/lib/server/classes.jsa"));

  // The dump's expected warnings are for the log, not the console.
  EXPECT_EQ(first.out.find("[cds]"), std::string::npos) << first.out;

  ts::removeTree(marker);
  ts::RunResult second = runReal({"second run"});
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_NE(second.out.find("[Extractor] Running without extraction now\n"), std::string::npos);
  EXPECT_EQ(second.out.find("has no class-data archive"), std::string::npos) << second.out;
  content = waitForMarker();
  EXPECT_NE(content.find("arg=second run"), std::string::npos) << content;

  // An archive lost to an interrupted first install is made again by the next run.
  ASSERT_EQ(unlink((jre + "/lib/server/classes.jsa").c_str()), 0);
  ts::removeTree(marker);
  ts::RunResult repaired = runReal({"third run"});
  ASSERT_EQ(repaired.status, 0) << repaired.out;
  EXPECT_NE(repaired.out.find("has no class-data archive (an earlier run was interrupted); regenerating jsa...\n"),
            std::string::npos)
      << repaired.out;
  EXPECT_EQ(repaired.out.find("[cds]"), std::string::npos) << repaired.out;
  content = waitForMarker();
  EXPECT_NE(content.find("arg=third run"), std::string::npos) << content;
  EXPECT_TRUE(ts::exists(jre + "/lib/server/classes.jsa"));
  for (const std::string& name : ts::listDir(dir / "home/.Tessaron/Tessaron-TessaronDemo"))
    EXPECT_EQ(name.find("TessaronTemp-"), std::string::npos) << name;
}

}  // namespace

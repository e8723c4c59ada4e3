// tessaron-pack's command line and its refusal of bad inputs: every mistake
// is named with its option and file before any compression starts, and no
// output file (finished or not) is left behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zip.h>

#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using e2e::javaOut;

// A jar holding only its manifest, whose main section has these lines.
void writeJar(const std::string& path, const std::string& manifestLines) {
  // One buffer serves every call: each call overwrites it, and that is only sound because writeJar
  // closes its archive before returning, so jars are written strictly one after another.
  static std::string manifest;  // libzip reads the buffer when the archive is closed
  // The caller separates its lines with CRLF and this adds the final one, so "Class-Path: a.jar"
  // becomes "Manifest-Version: 1.0\r\nClass-Path: a.jar\r\n".
  manifest = "Manifest-Version: 1.0\r\n" + manifestLines + "\r\n";
  int error = 0;
  // ZIP_TRUNCATE replaces any archive already at the path, so writing the same jar twice starts
  // from empty.
  zip_t* jar = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  // A failed ASSERT in a void helper returns only from writeJar; the calling test goes on with the
  // jar missing or incomplete.
  ASSERT_NE(jar, nullptr) << path;
  // A last argument of 0 tells libzip not to free the buffer; the static string keeps owning it.
  zip_source_t* source = zip_source_buffer(jar, manifest.data(), manifest.size(), 0);
  ASSERT_GE(zip_file_add(jar, "META-INF/MANIFEST.MF", source, ZIP_FL_ENC_UTF_8), 0);
  ASSERT_EQ(zip_close(jar), 0) << path;
}

// Runs the built tessaron-pack with these arguments; cwd lets a test choose the folder that
// relative paths and created files land in.
ts::RunResult pack(const std::vector<std::string>& args, const std::string& cwd = "") {
  std::vector<std::string> argv = {ts::binPath("tessaron-pack")};
  argv.insert(argv.end(), args.begin(), args.end());
  ts::RunOptions options;
  options.cwd = cwd;
  return ts::run(argv, options);
}

// Each test gets a fresh TempDir with out/ for the installer, app/ holding one jar, and three
// splash files: a valid PNG, the first half of it, and text named .png.
class BadInputs : public testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp also skips the test body, so no test runs without the fake runtime.
    if (!ts::exists(javaOut("fake-runtime/bin/java"))) GTEST_SKIP() << "fake runtime not built";
    ts::makeDirs(dir_ / "out");
    ts::makeDirs(dir_ / "app");
    ts::writeFile(dir_ / "app/app.jar", "jar");
    e2e::writeSplash(dir_ / "splash.png");
    std::string png = ts::readFile(dir_ / "splash.png");
    // Halving keeps the PNG signature but cuts the data, e.g. a 1000-byte image leaves 500 bytes,
    // which gives the "damaged PNG image" error rather than "not a PNG image".
    ts::writeFile(dir_ / "cut.png", png.substr(0, png.size() / 2));
    ts::writeFile(dir_ / "text.png", "not a picture");
  }

  // A complete wrapper command line with one option's value replaced.
  std::vector<std::string> wrapper(const std::string& option, const std::string& value) {
    // Every value here is valid, so a case that replaces one value meets exactly one mistake, and
    // the test can expect that mistake's message.
    std::vector<std::string> args = {"wrapper", "--out", dir_ / "out/installer", "--app-name", "App",
                                     "--app-version", "1", "--app", dir_ / "app", "--gu-version", "1",
                                     "--gu", javaOut("gu"), "--jre-name", "JRE", "--jre-version", "5",
                                     "--jre", javaOut("fake-runtime"), "--splash", dir_ / "splash.png",
                                     "--key", e2e::signingKey()};
    bool replaced = false;
    // The comparison is exact, so "--app" never matches "--app-name"; i + 1 < size keeps args[i +
    // 1] in range. An option not in the list, such as --param, is appended with its value instead.
    for (size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == option) args[i + 1] = value, replaced = true;
    if (!replaced) args.insert(args.end(), {option, value});
    return args;
  }

  ts::TempDir dir_;
};

// Each row runs the full command with one bad value. Exit status 1, the named option and file, no
// "Packing" line and an empty out/ show the check came before any compression and left nothing
// behind.
TEST_F(BadInputs, EachIsNamedBeforeCompressionAndLeavesNoOutput) {
  // 5000 characters is over the 4998 the message reports as the installer's limit.
  std::string overLongUrl(5000, 'u');
  struct Case {
    const char* name;
    std::string option, value, error;
  } cases[] = {
      {"missing folder", "--app", dir_ / "nowhere", "the application folder (--app) " + dir_ / "nowhere" + ": No such"},
      {"folder that is a file", "--jre", dir_ / "splash.png", "the runtime folder (--jre) " + dir_ / "splash.png" + " is not a folder"},
      {"missing splash", "--splash", dir_ / "none.png", "the splash image (--splash) " + dir_ / "none.png" + ": No such"},
      {"splash that is no PNG", "--splash", dir_ / "text.png", "the splash image (--splash) " + dir_ / "text.png" + " is not a PNG image"},
      {"cut PNG", "--splash", dir_ / "cut.png", "the splash image (--splash) " + dir_ / "cut.png" + " is a damaged PNG image"},
      {"version with a dot", "--app-version", "1.2", "the application version (--app-version) \"1.2\" must be 1 to 18 decimal digits"},
      {"19-digit version", "--jre-version", std::string(19, '9'), "the runtime version (--jre-version) \"9999999999999999999\" must be 1 to 18"},
      {"name with -", "--app-name", "My-App", "the application name (--app-name) \"My-App\" may not contain '-' or '/'"},
      {"runtime name with /", "--jre-name", "a/b", "the runtime name (--jre-name) \"a/b\" may not contain '-' or '/'"},
      {"over-long field", "--update-url", overLongUrl, "\"Update URL\" has 5000 characters; the installer reads at most 4998"},
      {"missing key", "--key", dir_ / "no.key", "the signing key (--key): cannot open key file " + dir_ / "no.key"},
      {"file that is no key", "--key", dir_ / "splash.png", "the signing key (--key): cannot read key file"},
      {"missing output folder", "--out", dir_ / "out/none/installer", "cannot create a file in the output folder"},
      {"parameter without =", "--param", "language", "--param takes NAME=VALUE"},
      {"unknown install type", "--install-type", "perm_everyone",
       "the install type (--install-type): \"perm_everyone\" is not one of perm_user, perm_all, temp"},
  };
  // out/ is shared by all rows, so a file left by one row would also fail every later row's
  // empty-folder check.
  for (const Case& c : cases) {
    ts::RunResult r = pack(wrapper(c.option, c.value));
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find(c.error), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_EQ(r.out.find("Packing"), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_TRUE(ts::listDir(dir_ / "out").empty()) << c.name;
  }
  // The good command line itself builds.
  ts::RunResult r = pack(wrapper("--out", dir_ / "out/installer"));
  EXPECT_EQ(r.status, 0) << r.out;
  // Exactly one entry: the finished installer, with no temporary file beside it.
  EXPECT_EQ(ts::listDir(dir_ / "out"), std::vector<std::string>{"installer"});
}

// A failure found while packing (a link out of the folder) also leaves nothing.
TEST_F(BadInputs, FailureWhilePackingLeavesNoOutput) {
  // The link lies inside app/ but points outside it; that problem can only be found while the
  // folder is being packed, after the up-front checks have passed.
  ASSERT_EQ(symlink("/etc/passwd", (dir_ / "app/outside").c_str()), 0);
  ts::RunResult r = pack(wrapper("--out", dir_ / "out/installer"));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("cannot pack the application from " + dir_ / "app" + ": the link"), std::string::npos) << r.out;
  EXPECT_TRUE(ts::listDir(dir_ / "out").empty());
}

// Each row writes its own config text to the same path, so every expected message can start with
// that path.
TEST_F(BadInputs, ConfigMistakesNameTheFileAndKey) {
  std::string config = dir_ / "app.toml";
  // An application the rows below change one value of.
  const std::string app = "[installer]\napp_name = \"App\"\n[app]\nversion = 1\nfolder = \"app\"\n";
  const std::string launch = "[app.launch]\nmain_class = \"a.M\"\n";
  // lists.jar names lib/dep.jar, whose "../gone.jar" resolves from lib/ to app/gone.jar, which
  // does not exist; up.jar's "../../outside.jar" resolves from app/lib to dir_/outside.jar,
  // outside the component folder.
  writeJar(dir_ / "app/lists.jar", "Class-Path: app.jar lib/dep.jar");
  ts::makeDirs(dir_ / "app/lib");
  writeJar(dir_ / "app/lib/dep.jar", "Class-Path: ../gone.jar");
  writeJar(dir_ / "app/lib/up.jar", "Class-Path: ../../outside.jar");
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> extra;
    std::string error;
    // Rows fail with status 1 unless they say otherwise; only the "unsigned" row expects 0.
    int status = 1;
  } cases[] = {
      {"misspelt key", "[app]\nverison = 1\n", {}, config + ": unknown key app.verison"},
      {"wrong type", "[installer]\nmin_splash_ms = \"soon\"\n", {}, config + ": installer.min_splash_ms must be a whole number"},
      {"syntax", "[installer\n", {}, config + ":1:"},
      {"unknown --set key", "", {"--set", "app.folders=x"}, "--set app.folders: no such key"},
      {"launch without main class", "[app.launch]\nclass_path = [\"a.jar\"]\n", {}, "app.launch needs main_class"},
      {"same JVM in a format without it", "[app.launch]\nmain_class = \"a.M\"\nsame_jvm = true\nformat_version = 6\n", {},
       "app.launch.same_jvm needs format_version 7 (or leave format_version out)"},
      {"same JVM and must fork", "[app.launch]\nmain_class = \"a.M\"\nsame_jvm = true\nmust_fork = true\n", {},
       "app.launch.same_jvm and app.launch.must_fork cannot both be true"},
      {"format out of range", "[app.launch]\nmain_class = \"a.M\"\nformat_version = 8\n", {},
       "app.launch.format_version must be 2 to 7"},
      {"bad value from --set", "[installer]\napp_name = \"App\"\n", {"--set", "app.version=1.5", "--set", "app.folder=" + dir_ / "app"},
       config + ": app.version \"1.5\" must be 1 to 18 decimal digits"},
      {"unknown install type", "[installer]\napp_name = \"App\"\ninstall_type = \"perm_everyone\"\n", {},
       config + ": installer.install_type: \"perm_everyone\" is not one of perm_user, perm_all, temp"},
      {"install type of another case", app, {"--set", "installer.install_type=PERM_ALL"},
       config + ": installer.install_type: \"PERM_ALL\" is not one of"},
      {"missing folder", app, {"--set", "app.folder=" + dir_ / "nowhere"}, config + ": app.folder " + dir_ / "nowhere" + ": No such"},
      {"missing key", "key = \"no.key\"\n" + app, {}, config + ": key: cannot open key file " + dir_ / "no.key"},
      {"splash that is no PNG", app + "[gu]\nversion = 1\n", {"--set", "splash=" + dir_ / "text.png"},
       config + ": splash " + dir_ / "text.png" + " is not a PNG image"},
      {"over-long field", app, {"--set", "installer.update_url=" + std::string(5000, 'u')},
       config + ": the header field \"Update URL\" has 5000 characters"},
      {"class path entry not in the folder", app + launch + "class_path = [\"app.jar\", \"lib/b.jar\"]\n", {},
       config + ": app.launch.class_path: \"lib/b.jar\" is not in the component folder " + dir_ / "app"},
      {"class path entry out of the folder", app + launch + "class_path = [\"../splash.png\"]\n", {},
       config + ": app.launch.class_path: \"../splash.png\" is not a path inside the component folder"},
      // lists.jar names lib/dep.jar, whose manifest names ../gone.jar relative to itself.
      {"jar named by a manifest missing", app + launch + "class_path = [\"lists.jar\"]\n", {},
       config + ": app.launch.class_path: lib/dep.jar lists \"../gone.jar\" in its manifest's Class-Path, and " +
           dir_ / "app/gone.jar" + " is missing (name it in app.optional_class_path"},
      {"manifest entry out of the folder", app + launch + "class_path = [\"lib/up.jar\"]\n", {},
       config + ": app.launch.class_path: lib/up.jar lists \"../../outside.jar\" in its manifest's Class-Path, which "
                "leaves the component folder"},
      {"GU class path", app + "[gu]\nversion = 1\n[gu.launch]\nmain_class = \"g.M\"\nclass_path = [\"gu.jar\"]\n",
       {"--set", "splash=" + dir_ / "splash.png"}, config + ": gu.launch.class_path: \"gu.jar\" is not in the component folder"},
      // Not a failure: a warning, and the installer is written.
      {"unsigned", app, {}, "tessaron-pack: warning: no signing key (" + config + ": key): the archives are unsigned, and "
                            "the installer's launcher will accept any archive in their place", 0},
  };
  // Overwriting the config each row means no key from an earlier row carries over.
  for (const Case& c : cases) {
    ts::writeFile(config, c.text);
    std::vector<std::string> args = {"build", config, "--out", dir_ / "out/installer"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ts::RunResult r = pack(args);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find(c.error), std::string::npos) << c.name << "\n" << r.out;
    // A config's mistakes are its keys', never the wrapper command's flags.
    EXPECT_EQ(r.out.find("(--"), std::string::npos) << c.name << "\n" << r.out;
    // A successful row must leave only the installer; a failing one must leave nothing.
    EXPECT_EQ(ts::listDir(dir_ / "out"), c.status == 0 ? std::vector<std::string>{"installer"} : std::vector<std::string>{})
        << c.name;
    // Removing the installer after each row gives the next row an empty out/ to check.
    ts::removeTree(dir_ / "out/installer");
  }
}

// Class-Path entries are followed as the JVM follows them: relative to the jar
// naming them, continued over manifest lines, %-escaped, absolute ones left to
// the system; a missing one may be declared optional.
TEST_F(BadInputs, ManifestClassPathIsFollowed) {
  ts::makeDirs(dir_ / "app/lib");
  // The "\r\n " continuation joins "lib/opt" and "ional.jar" into lib/optional.jar, which does not
  // exist; the absolute path is not checked.
  writeJar(dir_ / "app/main.jar", "Class-Path: lib/dep.jar lib/opt\r\n ional.jar /usr/share/java/absent.jar");
  // The lowercase "class-path" must still be read; "../two%20words.jar" resolves from lib/ to
  // app/two words.jar.
  writeJar(dir_ / "app/lib/dep.jar", "Created-By: test\r\nclass-path: ../two%20words.jar");
  writeJar(dir_ / "app/two words.jar", "Class-Path: main.jar");  // a cycle ends
  std::string config = dir_ / "app.toml";
  ts::writeFile(config, "[installer]\napp_name = \"App\"\n[app]\nversion = 1\nfolder = \"app\"\n"
                        "optional_class_path = [\"lib/optional.jar\"]\n"
                        "[app.launch]\nmain_class = \"a.M\"\nclass_path = [\"main.jar\"]\n");
  // Succeeds: lib/optional.jar is missing but declared optional, and the chain main.jar, dep.jar,
  // "two words.jar" stops when it leads back to main.jar.
  ts::RunResult r = pack({"build", config, "--out", dir_ / "out/installer"});
  EXPECT_EQ(r.status, 0) << r.out;
  ts::removeTree(dir_ / "out/installer");
  // Emptying the optional list makes the missing jar an error, reported against the jar whose
  // manifest names it.
  r = pack({"build", config, "--out", dir_ / "out/installer", "--set", "app.optional_class_path=[]"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("main.jar lists \"lib/optional.jar\""), std::string::npos) << r.out;
  // With the file gone, the error quotes the entry as written, escape included, which shows %20
  // was decoded to find it.
  ASSERT_EQ(unlink((dir_ / "app/two words.jar").c_str()), 0);
  r = pack({"build", config, "--out", dir_ / "out/installer"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("lib/dep.jar lists \"../two%20words.jar\""), std::string::npos) << r.out;
}

// Every subcommand's --help exits 0 and prints its own usage line.
TEST(CommandLine, HelpVersionAndKeygenRefusals) {
  ts::TempDir dir;
  for (const char* command : {"wrapper", "build", "keygen", "inspect", "verify", "extract", "launch-file", "archive",
                              "publish", "publish-keys"}) {
    // Running in an empty folder lets the check below catch a keygen that took "--help" as the key
    // file to write.
    ts::RunResult r = pack({command, "--help"}, dir.path());
    EXPECT_EQ(r.status, 0) << command << "\n" << r.out;
    EXPECT_NE(r.out.find(std::string("Usage: tessaron-pack ") + command), std::string::npos) << r.out;
  }
  EXPECT_TRUE(ts::listDir(dir.path()).empty()) << "keygen --help made a file";
  // What a command cannot do without is marked, and so is what one option needs.
  struct Mark {
    const char* command;
    std::string line;
  } marks[] = {
      {"wrapper", "--out TEXT REQUIRED"},
      {"wrapper", "--app-name TEXT REQUIRED"},
      {"wrapper", "--gu-version TEXT Needs: --splash"},
      {"wrapper", "--app-version TEXT Needs: --app"},
      {"build", "CONFIG TEXT REQUIRED"},
      {"publish", "--out TEXT REQUIRED"},
      {"publish", "[Exactly 1 of the following options is required]"},
      {"publish", "--config TEXT Needs: --component"},
      {"publish", "--from TEXT Needs: --name --version --key"},
      {"publish-keys", "--key TEXT REQUIRED"},
      {"launch-file", "--class TEXT REQUIRED"},
  };
  for (const Mark& m : marks) {
    ts::RunResult help = pack({m.command, "--help"});
    EXPECT_NE(help.out.find(m.line), std::string::npos) << m.command << ": " << m.line << "\n" << help.out;
  }
  // --config without --component is a command-line error: status 2, not the 1 used for bad inputs.
  ts::RunResult unmet = pack({"publish", "--out", dir / "www", "--config", dir / "app.toml"});
  EXPECT_EQ(unmet.status, 2) << unmet.out;
  EXPECT_NE(unmet.out.find("--config requires --component"), std::string::npos) << unmet.out;
  ts::RunResult r = pack({"--version"});
  EXPECT_EQ(r.status, 0);
  // rfind with position 0 only matches at the start, so this checks that the output begins with
  // "tessaron-pack ".
  EXPECT_EQ(r.out.rfind("tessaron-pack ", 0), 0u) << r.out;

  // An unknown option is also a command-line error with status 2, and the message names it.
  r = pack({"wrapper", "--out", dir / "x", "--app-name", "A", "--bogus", "1"});
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("--bogus"), std::string::npos) << r.out;

  // "--" ends option parsing, so keygen receives "--help" as a file name and refuses it.
  r = pack({"keygen", "--", "--help"}, dir.path());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("refusing the file name \"--help\""), std::string::npos) << r.out;
  // keygen must not overwrite an existing file: the status is 1 and the contents stay "precious".
  ts::writeFile(dir / "vendor.key", "precious");
  r = pack({"keygen", dir / "vendor.key"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("already exists"), std::string::npos) << r.out;
  EXPECT_EQ(ts::readFile(dir / "vendor.key"), "precious");
}

}  // namespace

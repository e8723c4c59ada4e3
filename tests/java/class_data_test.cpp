// The class-data archive of the application's classes: recorded on the first start of a
// version on a runtime, made in the background, used from the next start on (the JVM says
// which classes come from it), made again for a new version or another runtime, and ignored
// with a log line, never a failed start, when it is not one this runtime takes.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "launch_file.h"
#include "class_data_makers.h"
#include "launch_files.h"
#include "java_support.h"
#include "testsupport.h"

namespace {

using jt::javaOut;

const char kFromArchive[] = "tessaron.sample.SampleApp source: shared objects file";
const char kFromJar[] = "tessaron.sample.SampleApp source: file:";

class ClassDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ts::exists(javaOut("runtime/bin/java")) || !ts::exists(javaOut("gu/TessaronLaunch")) ||
        !ts::exists(javaOut("app/TessaronLaunch")))
      GTEST_SKIP() << "sample Java components not built (no JDK)";
    master = dir / "Tessaron-MyApp";
    guFolder = master + "/Tessaron-Tessaron-00000000002-complete";
    ts::makeDirs(master);
    copy(javaOut("gu"), guFolder);
    copy(javaOut("runtime"), runtime);
    const std::string nul(1, '\0');
    ts::writeFile(props, "tsstat_app_name" + nul + "MyApp" + nul + "tsstat_app_dir" + nul + guFolder);
  }

  void TearDown() override { EXPECT_TRUE(classdata::waitForMakers(cache, "MyApp")); }

  void copy(const std::string& from, const std::string& to) {
    ts::RunResult r = ts::run({"cp", "-r", from, to});
    ASSERT_EQ(r.status, 0) << r.out;
  }

  // An application version whose JVM names the source of each class it loads.
  std::string install(int version, const std::vector<std::string>& classpath = {"sample-app.jar",
                                                                                 "lib/sample-support.jar"}) {
    char name[64];
    snprintf(name, sizeof name, "Tessaron-MyApp-%011d-complete", version);
    std::string folder = master + "/" + name;
    copy(javaOut("app"), folder);
    pack::LaunchFileFields app;
    app.mainClass = app.classOnUpdate = "tessaron.sample.SampleApp";
    app.appName = "SampleApp";
    app.classpath = classpath;
    app.appJvmOptions = {"-Xlog:class+load=info"};
    std::string error;
    EXPECT_TRUE(ts::writeLaunchFile(folder + "/TessaronLaunch", app, &error)) << error;
    return folder;
  }

  // One start through the GU on the runtime in javaHome; it returns once the application
  // has ended (it shares the output).
  ts::RunResult start(const std::string& javaHome) {
    ts::RunOptions options;
    options.cwd = dir.path();
    options.env = {"XDG_CACHE_HOME=" + cache, "TESSARON_SAMPLE_HEADLESS=1"};
    return ts::run({javaHome + "/bin/java", "-cp", guFolder + "/tessaron-gu.jar:" + guFolder + "/lib/xz.jar",
                    "tessaron.gu.GuMain", props},
                   options);
  }

  // The archive a first start announced it records the classes for.
  static std::string recordedFor(const ts::RunResult& r) {
    const std::string tag = "recording the classes this start loads for ";
    size_t at = r.out.find(tag);
    if (at == std::string::npos) return "";
    at += tag.size();
    return r.out.substr(at, r.out.find('\n', at) - at);
  }

  static std::string sibling(const std::string& archive, const char* suffix) {
    return archive.substr(0, archive.size() - 4) + suffix;
  }

  // Waits for the maker the last start left; true when the archive is then in place.
  bool madeBy(const std::string& archive) {
    EXPECT_TRUE(classdata::waitForMakers(cache, "MyApp"));
    return ts::exists(archive);
  }

  // The first start records; the archive is then made and in place.
  std::string firstStart(const std::string& javaHome) {
    ts::RunResult r = start(javaHome);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(kFromJar), std::string::npos) << r.out;
    std::string archive = recordedFor(r);
    EXPECT_FALSE(archive.empty()) << r.out;
    EXPECT_EQ(archive.rfind(cache + "/MyApp/class-data/", 0), 0u) << archive;
    EXPECT_TRUE(madeBy(archive)) << archive << "\n" << ts::readFile(sibling(archive, ".log"));
    return archive;
  }

  ts::TempDir dir;
  std::string master, guFolder;
  std::string runtime = dir / "runtime-a";
  std::string cache = dir / "cache";
  std::string props = dir / "TSLaunchProperties-1-3";
};

TEST_F(ClassDataTest, MadeAfterTheFirstStartUsedLaterAndMadeAgainForANewVersionOrRuntime) {
  install(1);
  std::string first = firstStart(runtime);

  ts::RunResult second = start(runtime);
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_NE(second.out.find("[GU] Class-data archive: using " + first + "\n"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find(kFromArchive), std::string::npos) << second.out;
  // Its checksums were checked when it was made: the JVM is not asked to read it all again.
  EXPECT_EQ(second.out.find("-XX:+VerifySharedSpaces"), std::string::npos) << second.out;
  // What the application reports of its start (class path, arguments) is the same with it.
  EXPECT_NE(second.out.find("Sample application started"), std::string::npos) << second.out;

  install(2);
  std::string newVersion = firstStart(runtime);
  EXPECT_NE(newVersion, first);
  EXPECT_TRUE(ts::exists(first)) << "the older version keeps its archive while it is installed";

  std::string other = dir / "runtime-b";
  copy(runtime, other);
  std::string otherRuntime = firstStart(other);
  EXPECT_NE(otherRuntime, newVersion);
  EXPECT_FALSE(ts::exists(newVersion)) << "the same version's archive for the runtime no longer used";
  ts::RunResult onOther = start(other);
  EXPECT_NE(onOther.out.find(kFromArchive), std::string::npos) << onOther.out;
}

TEST_F(ClassDataTest, AnArchiveTheRuntimeDoesNotTakeIsIgnoredAndTheStartGoesOn) {
  install(1);
  std::string archive = firstStart(runtime);
  std::string good = ts::readFile(archive);
  const size_t mib = 1 << 20;
  ASSERT_GT(good.size(), 2 * mib);
  struct Case {
    const char* what;
    std::string content;
    const char* logged;  // null: the JVM itself refuses it, in silence
  } cases[] = {
      {"empty", "", "too short to be an archive"},
      {"not an archive", std::string(8192, 'x'), "not a class-data archive"},
      {"another JVM's", std::string("\xa2\xab\x0b\xf0", 4) + std::string(200, '\0') + "OpenJDK 64-Bit Server VM (99.0.1+1)",
       "made by another JVM than "},
      {"cut short", good.substr(0, good.size() / 3), nullptr},
      // The header still passes for one of this runtime; only the JVM's checksums see the damage.
      {"a damaged body", good.substr(0, mib) + std::string(mib, '\0') + good.substr(2 * mib), nullptr},
  };
  for (const Case& c : cases) {
    ts::writeFile(archive, c.content);
    ts::RunResult r = start(runtime);
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find("Sample application started"), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find(kFromJar), std::string::npos) << c.what << "\n" << r.out;
    if (!c.logged) {
      // Not the file whose checksums were checked: the JVM checks them, and refuses it.
      EXPECT_NE(r.out.find("changed since its checksums were checked; the JVM checks them"), std::string::npos)
          << c.what << "\n" << r.out;
      EXPECT_NE(r.out.find("-XX:+VerifySharedSpaces"), std::string::npos) << c.what << "\n" << r.out;
      continue;
    }
    EXPECT_NE(r.out.find("[GU] Class-data archive " + archive + " ignored: " + c.logged), std::string::npos)
        << c.what << "\n" << r.out;
    // Made again from this start's classes.
    EXPECT_EQ(recordedFor(r), archive) << c.what << "\n" << r.out;
    EXPECT_TRUE(madeBy(archive)) << c.what << "\n" << ts::readFile(sibling(archive, ".log"));
    EXPECT_EQ(ts::readFile(archive).substr(0, 4), good.substr(0, 4)) << c.what;
  }
}

// A class path the runtime cannot archive (a folder of classes) is tried once per version
// and runtime; later starts say so and start as before.
TEST_F(ClassDataTest, AVersionThatCannotBeArchivedIsNotTriedAgain) {
  std::string folder = install(1, {"classes", "lib/sample-support.jar"});
  ts::makeDirs(folder + "/classes");
  ts::RunOptions inClasses;
  inClasses.cwd = folder + "/classes";
  ts::RunResult unzip = ts::run({"cmake", "-E", "tar", "xf", folder + "/sample-app.jar"}, inClasses);
  ASSERT_EQ(unzip.status, 0) << unzip.out;
  ts::RunResult first = start(runtime);
  ASSERT_EQ(first.status, 0) << first.out;
  std::string archive = recordedFor(first);
  ASSERT_FALSE(archive.empty()) << first.out;
  EXPECT_FALSE(madeBy(archive));
  ASSERT_TRUE(ts::exists(sibling(archive, ".failed"))) << ts::readFile(sibling(archive, ".log"));

  ts::RunResult later = start(runtime);
  EXPECT_EQ(later.status, 0) << later.out;
  EXPECT_NE(later.out.find("making it failed before"), std::string::npos) << later.out;
  EXPECT_NE(later.out.find("Sample application started"), std::string::npos) << later.out;
  EXPECT_EQ(recordedFor(later), "");
}

}  // namespace

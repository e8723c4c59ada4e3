// tessaron-pack as the target of other users and hostile installers: extract
// writes only where it decided to, no output goes through a link, decoding
// is bounded, and text from an installer never reaches the terminal raw.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive/lzma.h"
#include "tail_writer.h"
#include "testsupport.h"
#include "results.h"

namespace {

// The unprivileged user id the tests switch to with setpriv, to act as another user.
constexpr uid_t kAttacker = 65534;
const std::string kAppArchive = "Tessaron-App-00000000001-archive.p2.l2";

ts::RunResult pack(const std::vector<std::string>& args, const ts::RunOptions& options = {}) {
  std::vector<std::string> argv = {ts::binPath("tessaron-pack")};
  argv.insert(argv.end(), args.begin(), args.end());
  return ts::run(argv, options);
}

// lstat does not follow the link, so this is true for a dangling link too.
bool isLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

class PackSafety : public testing::Test {
 protected:
  void SetUp() override {
    chmod(dir_.path().c_str(), 0755);  // the attacker reaches its folders, as any user reaches /tmp
    ts::makeDirs(dir_ / "tmp");
    ts::makeDirs(dir_ / "victim");
    // Temporary files go to dir_/tmp, so a test can check that a failed command leaves none
    // behind.
    quiet_.env = {"TMPDIR=" + dir_ / "tmp"};
  }

  // An unsigned installer of the given records.
  std::string installer(const std::string& name, const std::vector<pack::TailRecord>& records,
                        const pack::Params& params = {{"k", "v"}}) {
    pack::TailHeaderFields header;
    header.appName = "App";
    EXPECT_TRUE(ts::succeeded(pack::writeInstaller(ts::binPath("tessaron"), dir_ / name, header, records, params)));
    return dir_ / name;
  }

  // The installer's bytes with the first `from` replaced by `to`.
  std::string patched(const std::string& path, const std::string& name, const std::string& from,
                      const std::string& to) {
    std::string bytes = ts::readFile(path);
    size_t at = bytes.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // If the text is missing, the expectation has already failed and the file is written
    // unchanged.
    if (at != std::string::npos) bytes.replace(at, from.size(), to);
    ts::writeFile(dir_ / name, bytes);
    return dir_ / name;
  }

  // Runs the shell script with the real and effective uid and gid switched and supplementary
  // groups cleared, so no root group access remains. Returns the script's exit status.
  int asAttacker(const std::string& script) {
    return ts::run({"setpriv", "--reuid=" + std::to_string(kAttacker), "--regid=" + std::to_string(kAttacker),
                    "--clear-groups", "--", "sh", "-c", script})
        .status;
  }

  // chown and setpriv both need root, so the tests that use them are skipped without it.
  bool rootWithSetpriv() { return getuid() == 0 && ts::run({"setpriv", "--version"}).status == 0; }

  ts::TempDir dir_;
  ts::RunOptions quiet_;
};

TEST_F(PackSafety, ExtractTakesOnlyAFolderItMakesOrOneOfTheCallersOwn) {
  if (!rootWithSetpriv()) GTEST_SKIP() << "needs root and setpriv";
  std::string good = installer("good", {{"a.txt", "", "alpha", 0}});
  ts::makeDirs(dir_ / "empty");
  ts::makeDirs(dir_ / "full");
  ts::writeFile(dir_ / "full/old", "old");
  ts::makeDirs(dir_ / "theirs");
  ASSERT_EQ(chown((dir_ / "theirs").c_str(), kAttacker, kAttacker), 0);
  ts::makeDirs(dir_ / "shared");
  chmod((dir_ / "shared").c_str(), 0775);
  // Another user's links where root might extract, as in /tmp.
  ts::makeDirs(dir_ / "public");
  // 01777 makes the folder world-writable with the sticky bit, like /tmp.
  chmod((dir_ / "public").c_str(), 01777);
  // Both links belong to the other user: one points to the existing victim folder, and the other
  // points to victim/new, which does not exist.
  ASSERT_EQ(asAttacker("ln -s " + dir_ / "victim" + " " + dir_ / "public/link && ln -s " + dir_ / "victim/new" +
                       " " + dir_ / "public/dangling"),
            0);
  struct Case {
    const char* to;
    int status;
    std::string said;
  } cases[] = {
      {"new/", 0, ""},
      {"empty", 0, ""},
      {"full", 1, "is not empty"},
      {"theirs", 1, "belongs to another user"},
      {"shared", 1, "can be written by other users"},
      {"public/link", 1, "is a symbolic link"},
      {"public/link/", 1, "is a symbolic link"},
      {"public/dangling", 1, "is a symbolic link"},
  };
  // Cases: "new/" with its trailing slash is created, and an empty folder is taken. Any link,
  // folder owned by someone else, group-writable folder or non-empty folder is refused with status
  // 1.
  for (const Case& c : cases) {
    ts::RunResult r = pack({"extract", good, "--to", dir_ / c.to}, quiet_);
    EXPECT_EQ(r.status, c.status) << c.to << "\n" << r.out;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << c.to << "\n" << r.out;
    if (c.status == 0) {
      EXPECT_EQ(ts::readFile(dir_ / c.to + "/a.txt"), "alpha") << c.to;
    }
  }
  // Afterwards the victim folder, the non-empty folder and the other user's folder are all
  // unchanged.
  EXPECT_TRUE(ts::listDir(dir_ / "victim").empty());
  EXPECT_EQ(ts::listDir(dir_ / "full"), std::vector<std::string>{"old"});
  EXPECT_TRUE(ts::listDir(dir_ / "theirs").empty());
}

TEST_F(PackSafety, AFolderSwappedForALinkDuringExtractTakesNoWrite) {
  if (!rootWithSetpriv()) GTEST_SKIP() << "needs root and setpriv";
  // Enough records that the swap lands while the extract writes.
  std::vector<pack::TailRecord> records;
  // 4000 records of 4096 bytes, about 16 MB, keep the extract writing long enough for the swap to
  // land.
  for (int i = 0; i < 4000; ++i) records.push_back({"f" + std::to_string(i), "", std::string(4096, 'x'), 0});
  std::string many = installer("many", records);
  ts::makeDirs(dir_ / "race");
  chmod((dir_ / "race").c_str(), 0777);  // another user's folder without the sticky bit
  const std::string race = dir_ / "race";
  // The attacker waits for root's folder, moves it aside and puts a link to the victim in its place.
  std::string script = "cd " + race + " && until [ -d out ] && [ ! -L out ]; do :; done; mv out moved && ln -s " +
                       dir_ / "victim" + " out";
  // The child runs the swapping script while the parent runs the extract.
  pid_t attacker = fork();
  ASSERT_GE(attacker, 0);
  // _exit ends the child without running the parent's exit handlers or test teardown.
  if (attacker == 0) _exit(asAttacker(script));
  ts::RunResult r = pack({"extract", many, "--to", race + "/out"}, quiet_);
  int status = 0;
  waitpid(attacker, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the attack did not run";
  // The extract still succeeds, and all 4000 files end up in the moved folder. The writes went
  // into the folder that was created, not to whatever the path later named.
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(ts::listDir(dir_ / "victim").empty());
  EXPECT_EQ(ts::listDir(race + "/moved").size(), 4000u);
}

TEST_F(PackSafety, NoOutputIsWrittenThroughALink) {
  ts::makeDirs(dir_ / "folder");
  ts::writeFile(dir_ / "folder/file", "content");
  ts::writeFile(dir_ / "folder/TessaronLaunch", "launch");  // publish takes only a folder that can be started
  ts::writeFile(dir_ / "victim/data", "victim's data");
  ts::makeDirs(dir_ / "updates");
  const std::string target = dir_ / "victim/data";
  struct Case {
    const char* what;
    std::string link;
    std::vector<std::string> args;
  } cases[] = {
      {"archive", dir_ / "out.p2.l2", {"archive", dir_ / "folder", dir_ / "out.p2.l2"}},
      {"launch-file", dir_ / "TessaronLaunch", {"launch-file", "--out", dir_ / "TessaronLaunch", "--class", "a.B"}},
      {"keygen", dir_ / "key", {"keygen", dir_ / "key"}},
      {"publish", dir_ / "updates/Tessaron-App-00000000002-archive.p2.l2",
       {"publish", "--name", "App", "--version", "2", "--from", dir_ / "folder", "--key", dir_ / "signing",
        "--out", dir_ / "updates"}},
  };
  // The signing key is made first, as a real file, so only the publish output path is a link.
  ASSERT_EQ(pack({"keygen", dir_ / "signing"}, quiet_).status, 0);
  for (const Case& c : cases) {
    // Each command's output path is first made a link to the victim's file. The command must fail
    // with status 1 and leave both the link and the data as they were.
    ASSERT_EQ(symlink(target.c_str(), c.link.c_str()), 0) << c.what;
    ts::RunResult r = pack(c.args, quiet_);
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
    EXPECT_TRUE(isLink(c.link)) << c.what;
    EXPECT_EQ(ts::readFile(target), "victim's data") << c.what;
  }
  // The builder's installer output, through the same writer as every installer.
  ASSERT_EQ(symlink(target.c_str(), (dir_ / "installer").c_str()), 0);
  // The builder writes installers through pack::writeInstaller, so the link check is made on it
  // directly.
  const std::string error = pack::writeInstaller(ts::binPath("tessaron"), dir_ / "installer", pack::TailHeaderFields{},
                                                 {{"a", "", "a", 0}}, {})
                                .message();
  EXPECT_FALSE(error.empty());
  EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
  EXPECT_EQ(ts::readFile(target), "victim's data");
}

TEST_F(PackSafety, AnArchiveThatExpandsPastItsBoundStopsThere) {
  // 64 MB of zeros compress to a few KB, far past the bound for that; the header declares their size.
  ts::run({"truncate", "-s", "64M", dir_ / "zeros"});
  ASSERT_TRUE(ts::succeeded(archive::compressLzma(dir_ / "zeros", dir_ / "bomb.l2")));
  unlink((dir_ / "zeros").c_str());
  std::string bomb = ts::readFile(dir_ / "bomb.l2");
  ASSERT_LT(bomb.size(), 1u << 20);
  std::string understated = bomb;
  // In the LZMA header, bytes 5 to 12 hold the uncompressed size as a 64-bit little-endian number.
  // E8 03 is 1000, far below the real 64 MiB.
  understated.replace(5, 8, std::string("\xE8\x03\0\0\0\0\0\0", 8));  // 1000 bytes declared
  ts::writeFile(dir_ / "understated.l2", understated);
  for (const char* source : {"bomb.l2", "understated.l2"}) {
    // Each compressed file becomes the app archive record, read from its source path.
    std::string path = installer(std::string("with-") + source, {{kAppArchive, dir_ / source, "", 0}});
    const std::vector<std::vector<std::string>> commands = {
        {"verify", path}, {"inspect", "--verify", path}, {"extract", path, "--to", dir_ / "x" + source}};
    for (const std::vector<std::string>& command : commands) {
      ts::RunResult r = pack(command, quiet_);
      EXPECT_EQ(r.status, 1) << source << " " << command[0] << "\n" << r.out;
      EXPECT_NE(r.out.find("cannot be decompressed"), std::string::npos) << source << " " << command[0] << "\n" << r.out;
      // Decoding stops with "cannot be decompressed" and leaves no partial output in TMPDIR, both
      // for the stated size and for the understated one.
      EXPECT_TRUE(ts::listDir(dir_ / "tmp").empty()) << source << " " << command[0];
    }
  }
}

TEST_F(PackSafety, TextFromTheInstallerIsShownEscaped) {
  // The placeholders are found and replaced in the written bytes, giving a record name and a
  // parameter value chosen here.
  std::string plain = installer("plain", {{"nameXXXXXX", "", "data", 0}}, {{"k", "valueXXX"}});
  // The name becomes an OSC sequence ending in BEL, and the value a clear-screen sequence plus the
  // single-byte CSI 0x9B.
  std::string hostile = patched(plain, "escapes", "nameXXXXXX", "\x1b]0;pwn\x07");
  hostile = patched(hostile, "escapes", "valueXXX", "\x1b[2J\x9b" "31m");
  ts::RunResult r = pack({"inspect", hostile}, quiet_);
  EXPECT_EQ(r.status, 0) << r.out;
  // Control bytes are shown as uppercase \xNN escapes, and no raw ESC or BEL reaches the output.
  EXPECT_NE(r.out.find("\\x1B]0;pwn\\x07"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("k=\\x1B[2J\\x9B31m"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.out.find('\x07'), std::string::npos);

  // A name longer than the installer reads: one plain message, not the cut field's bytes.
  std::string longName(1000, 'N');
  // The 1000-character name is widened to 1100 in the bytes, past what the reader accepts. The
  // content starts with an escape sequence that must not leak out.
  std::string cut = patched(installer("long", {{longName, "", "\x1b[2Jdata", 0}}), "too-long", longName,
                            std::string(1100, 'N'));
  for (const std::vector<std::string>& command :
       std::vector<std::vector<std::string>>{{"inspect", cut}, {"verify", cut}, {"extract", cut, "--to", dir_ / "y"}}) {
    r = pack(command, quiet_);
    EXPECT_EQ(r.status, 1) << command[0] << "\n" << r.out;
    EXPECT_NE(r.out.find("record name too long"), std::string::npos) << command[0] << "\n" << r.out;
    // The long name is reported as one message, not as the truncated field or its bytes.
    EXPECT_EQ(r.out.find("STRING TOO LONG"), std::string::npos) << command[0] << "\n" << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << command[0];
  }
}

}  // namespace

// An online install's first start, which has nothing to run until the application arrives
// from the update URL: the sample DedarurAvuzuvo against a throttled server on 127.0.0.1
// shows its progress window on a private Xvfb (kept as a screenshot), is cancelled there with
// a real click on Cancel, and prints its progress on standard error without a display.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../net/local_server.h"
#include "keys.h"
#include "publish.h"
#include "screen_shot.h"
#include "java_support.h"
#include "testsupport.h"
#include "xvfb.h"

namespace {

using jt::javaOut;
using jt::has;
using jt::propsFile;

using Clock = std::chrono::steady_clock;

// The vendor's key, made once (a 4096-bit key takes seconds), version 2 of App published
// with it, and apart from that version 2 of the GU.
struct Release {
  ts::TempDir dir;
  std::string keyHex;
  std::string folder = dir / "release";
  std::string guFolder = dir / "gu-release";
  std::string sameJvmFolder = dir / "same-jvm-release";
  Release() {
    if (util::Result r = pack::generateKeyPair(dir / "key", &keyHex); !r.ok()) ADD_FAILURE() << r.message();
    pack::PublishSettings p{"App", "2", javaOut("app"), dir / "key", folder};
    if (util::Result r = pack::publishComponent(p); !r.ok()) ADD_FAILURE() << r.message();
    pack::PublishSettings gu{"Tessaron", "2", javaOut("gu"), dir / "key", guFolder};
    if (util::Result r = pack::publishComponent(gu); !r.ok()) ADD_FAILURE() << r.message();
    // The same App, with a launch file that asks for the GU's own JVM.
    std::string app = dir / "same-jvm-app";
    if (ts::run({"cp", "-r", javaOut("app"), app}).status != 0) ADD_FAILURE() << "cannot copy the sample";
    ts::RunResult made = ts::run({ts::binPath("tessaron-pack"), "launch-file", "--out", app + "/TessaronLaunch",
                                  "--class", "tessaron.sample.SampleApp", "--classpath", "sample-app.jar",
                                  "--classpath", "lib/sample-support.jar", "--same-jvm"});
    if (made.status != 0) ADD_FAILURE() << made.out;
    pack::PublishSettings same{"App", "2", app, dir / "key", sameJvmFolder};
    if (util::Result r = pack::publishComponent(same); !r.ok()) ADD_FAILURE() << r.message();
  }
};

Release& release() {
  static Release r;
  return r;
}

// A program run with its output in a file, in a process group of its own that is killed
// when the object goes.
class Background {
 public:
  Background(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& cwd,
             const std::string& out)
      : out_(out) {
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      if (chdir(cwd.c_str()) != 0) _exit(126);
      for (const std::string& e : env) putenv(strdup(e.c_str()));
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~Background() {
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // The exit status once it ended within seconds; -1 when it still runs.
  int waitFor(int seconds) {
    for (auto start = Clock::now(); pid_ > 0 && Clock::now() - start < std::chrono::seconds(seconds);) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
  }
  bool running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  std::string output() const { return ts::readFile(out_); }

 private:
  std::string out_;
  pid_t pid_ = -1;
};

// The viewable window titled "Installing App" on display once it has settled: its id and
// size {width, height} from two reads in a row that agree; id empty when none settled in time.
struct Shown {
  std::string id;
  int width = 0, height = 0;
};

Shown settledWindow(const std::string& display, Background& gu) {
  ts::RunOptions o;
  o.env = {"DISPLAY=" + display};
  // Java also makes a hidden 1x1 window of that title, which --onlyvisible leaves out.
  ts::RunResult found = ts::run(
      {"timeout", "60", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^Installing App$"}, o);
  std::vector<std::string> ids = ts::splitLines(found.out);
  if (found.status != 0 || ids.empty()) return {};
  std::regex size(R"(Width: ([0-9]+)[\s\S]*Height: ([0-9]+)[\s\S]*Map State: IsViewable)");
  Shown last;
  for (auto start = Clock::now(); gu.running() && Clock::now() - start < std::chrono::seconds(30);) {
    std::smatch m;
    std::string info = ts::run({"xwininfo", "-display", display, "-id", ids[0]}).out;
    if (std::regex_search(info, m, size)) {
      Shown now{ids[0], std::stoi(m[1]), std::stoi(m[2])};
      if (now.width == last.width && now.height == last.height) return now;
      last = now;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return {};
}

// A display on 127.0.0.1 that takes connections and never answers them; name() is empty when
// no port in the range of display numbers could be had.
class SilentDisplay {
 public:
  SilentDisplay() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0 || ntohs(addr.sin_port) <= 6000 ||
        listen(fd_, 16) != 0)
      return;
    name_ = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port) - 6000);
  }
  ~SilentDisplay() {
    if (fd_ >= 0) close(fd_);
  }
  SilentDisplay(const SilentDisplay&) = delete;
  SilentDisplay& operator=(const SilentDisplay&) = delete;
  const std::string& name() const { return name_; }

 private:
  int fd_ = -1;
  std::string name_;
};

class FirstInstallWait : public testing::Test {
 protected:
  void SetUp() override {
    if (!ts::exists(javaOut("runtime/bin/java")) || !ts::exists(javaOut("gu/lib/xz.jar")) ||
        !ts::exists(javaOut("app/TessaronLaunch")))
      GTEST_SKIP() << "sample Java components not built (no JDK)";
    ASSERT_TRUE(server.running());
    master = dir / "Tessaron-App";
    guFolder = master + "/Tessaron-Tessaron-00000000001-complete";
    ts::makeDirs(master);
    ASSERT_EQ(ts::run({"cp", "-r", javaOut("gu"), guFolder}).status, 0);
    // Where the launcher leaves the installer's splash image.
    ts::writeFile(guFolder + "/nativesplash.png", ts::readFile(ts::sourcePath("examples/splash.png")));
    ts::makeDirs(www);
    for (const std::string& name : ts::listDir(release().folder))
      ts::writeFile(www + "/" + name, ts::readFile(release().folder + "/" + name));
    archiveBytes = ts::readFile(www + "/Tessaron-App-00000000002-archive.p2.l2").size();
  }

  // The GU's command line for a first start against the server under path.
  std::vector<std::string> command(const std::string& path) {
    std::string props = guFolder + "/TSLaunchProperties-1-3";
    ts::writeFile(props, propsFile({{"tsstat_app_name", "App"},
                                    {"tsstat_app_dir", guFolder},
                                    {"tsstat_update_url", server.url(path)},
                                    {"tsstat_tssig_public_key", release().keyHex}}));
    // The throttled downloads are slower than the GU waits for by default; the check's own
    // limit is far beyond what a busy machine needs, so only the throttle is slow.
    return {javaOut("runtime/bin/java"), "-Dtessaron.gu.minBytesPerSecond=10", "-Dtessaron.gu.checkMs=60000", "-cp",
            guFolder + "/tessaron-gu.jar:" + guFolder + "/lib/xz.jar", "tessaron.gu.GuMain", props};
  }

  std::vector<std::string> env(const std::string& display) const {
    return {"DISPLAY=" + display, "XDG_CACHE_HOME=" + (dir / "cache"), "TESSARON_SAMPLE_HEADLESS=1",
            "http_proxy="};
  }

  // The archive served at a rate that makes its download take about seconds.
  std::string throttled(int seconds) const {
    return "slow/" + std::to_string(std::max<size_t>(archiveBytes / seconds, 10)) + "/-archive/";
  }

  bool appInstalled() const { return ts::exists(master + "/Tessaron-App-00000000002-complete"); }

  std::vector<std::string> workFolders() const {
    std::vector<std::string> found;
    for (const std::string& name : ts::listDir(master))
      if (name.rfind("TessaronUpdate-", 0) == 0) found.push_back(name);
    return found;
  }

  ts::TempDir dir;
  std::string www = dir / "www";
  ts::LocalServer server{www};
  std::string master, guFolder;
  size_t archiveBytes = 0;
};

// The window shows once the download takes time, titled for the application, with the
// splash image, the bar and the figures (kept as a screenshot). A click on Cancel ends the
// start at once with the cancelled status and no failure dialog: no version folder, no
// working folder, the part downloaded kept; the next start continues it and installs.
TEST_F(FirstInstallWait, TheWindowShowsAndCancelEndsTheStartCleanly) {
  if (ts::run({"sh", "-c", "command -v xdotool"}).status != 0) GTEST_SKIP() << "no xdotool to click with";
  splashtest::XvfbServer x;
  ASSERT_TRUE(x.running());
  Background gu(command(throttled(40)), env(x.display()), dir.path(), dir / "gu-out.txt");

  Shown window = settledWindow(x.display(), gu);
  ASSERT_GT(window.width, 100) << gu.output();
  // The figures need a second or two of downloading.
  std::string part = master + "/TessaronDownloads/Tessaron-App-00000000002-archive.p2.l2.part";
  for (auto start = Clock::now(); gu.running() && Clock::now() - start < std::chrono::seconds(30);) {
    if (ts::exists(part) && ts::readFile(part).size() >= archiveBytes / 20) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ts::makeDirs(TESSARON_PROGRESS_SHOTS);
  EXPECT_TRUE(javatest::saveScreen(x.display(), std::string(TESSARON_PROGRESS_SHOTS) + "/first-install-progress.png"));
  ASSERT_TRUE(gu.running()) << gu.output();
  EXPECT_FALSE(appInstalled());

  // Cancel sits in the lower right corner, 12 pixels in from both edges. One click: a start
  // that needs a second one has lost the user's click.
  ts::RunOptions o;
  o.env = {"DISPLAY=" + x.display()};
  ts::RunResult click = ts::run({"xdotool", "mousemove", "--window", window.id, "--sync",
                                 std::to_string(window.width - 30), std::to_string(window.height - 22), "click", "1"},
                                o);
  ASSERT_EQ(click.status, 0) << click.out;
  int status = gu.waitFor(20);
  std::string out = gu.output();
  EXPECT_EQ(status, 6) << out;
  EXPECT_TRUE(has(out, "[GU] Cancelled by the user while App was being installed; it was not started")) << out;
  EXPECT_TRUE(has(out, "[GU] Update: the download of Tessaron-App-00000000002-archive.p2.l2 was cancelled at "))
      << out;
  EXPECT_FALSE(has(out, "could not start")) << out;
  EXPECT_FALSE(has(out, "Sample application started")) << out;
  EXPECT_FALSE(appInstalled()) << out;
  EXPECT_EQ(workFolders(), std::vector<std::string>{}) << out;
  ASSERT_TRUE(ts::exists(part)) << out;
  EXPECT_LT(ts::readFile(part).size(), archiveBytes);

  ts::RunOptions next;
  next.cwd = dir.path();
  next.env = env("");
  ts::RunResult r = ts::run(command(""), next);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.out, "[GU] Update: resuming ")) << r.out;
  EXPECT_TRUE(has(r.out, "Sample application started")) << r.out;
  EXPECT_TRUE(appInstalled()) << r.out;
  EXPECT_FALSE(ts::exists(part)) << r.out;
}

// The wait is for the application alone: once it is installed the start goes on, while the
// GU's own update (here a slow one) carries on behind it.
TEST_F(FirstInstallWait, TheStartGoesOnOnceTheApplicationIsInstalled) {
  for (const std::string& name : ts::listDir(release().guFolder))
    ts::writeFile(www + "/" + name, ts::readFile(release().guFolder + "/" + name));
  std::vector<std::string> argv = command("slow/1000/Tessaron-Tessaron-0/");
  // Long enough for App on a busy machine, far shorter than the GU's download.
  argv.insert(argv.begin() + 1, "-Dtessaron.gu.firstInstallMs=60000");
  ts::RunOptions o;
  o.cwd = dir.path();
  o.env = env("");
  o.killWhenOutput = "Sample application started";
  ts::RunResult r = ts::run(argv, o);
  EXPECT_TRUE(has(r.out, "Sample application started")) << r.out;
  EXPECT_TRUE(appInstalled()) << r.out;
  EXPECT_FALSE(has(r.out, "Update: still running after")) << r.out;
  EXPECT_FALSE(has(r.out, "installed version 2 of Tessaron")) << r.out;
}

// An application that asks for the GU's JVM gets it, unless the progress window has started
// the desktop toolkit there first: then, this once, a JVM of its own.
TEST_F(FirstInstallWait, ASameJvmApplicationAfterTheWindowGetsAJvmOfItsOwn) {
  splashtest::XvfbServer x;
  ASSERT_TRUE(x.running());
  for (const std::string& name : ts::listDir(release().sameJvmFolder))
    ts::writeFile(www + "/" + name, ts::readFile(release().sameJvmFolder + "/" + name));
  archiveBytes = ts::readFile(www + "/Tessaron-App-00000000002-archive.p2.l2").size();
  struct Case {
    std::string display;
    const char* logged;
  } cases[] = {
      {"", "[GU] Handing over to App in this JVM\n"},
      {x.display(),
       "[GU] Starting App in a JVM of its own: this once, as the progress window has started the desktop toolkit"
       " in this JVM before the application could make its own settings for it\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("DISPLAY=" + c.display);
    ts::run({"rm", "-rf", master + "/Tessaron-App-00000000002-complete", master + "/TessaronDownloads"});
    ts::RunOptions o;
    o.cwd = dir.path();
    o.env = env(c.display);
    ts::RunResult r = ts::run(command(throttled(3)), o);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, c.logged)) << r.out;
    EXPECT_TRUE(has(r.out, "Sample application started")) << r.out;
  }
}

// Without a window (DISPLAY unset, naming a server that refuses, or one that takes the
// connection and never answers), the progress is a line a second on standard error with the
// bytes so far, and the start goes on to install.
TEST_F(FirstInstallWait, WithoutADisplayProgressGoesToStandardError) {
  splashtest::ClosedDisplay closed;
  SilentDisplay silent;
  std::vector<std::string> displays = {""};
  if (!closed.name().empty()) displays.push_back(closed.name());
  if (!silent.name().empty()) displays.push_back(silent.name());
  for (const std::string& display : displays) {
    SCOPED_TRACE("DISPLAY=" + display);
    ts::run({"rm", "-rf", master + "/Tessaron-App-00000000002-complete", master + "/TessaronDownloads"});
    ts::RunOptions o;
    o.cwd = dir.path();
    o.env = env(display);
    // The silent display has the first 3 s of the download.
    ts::RunResult r = ts::run(command(throttled(display == silent.name() ? 8 : 4)), o);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(appInstalled()) << r.out;
    EXPECT_FALSE(has(r.out, " too slow ")) << r.out;
    std::regex progress("App: [0-9.]+ (bytes|kB|MB) of [0-9.]+ (kB|MB)(, [0-9.]+ (bytes|kB|MB)/s, [0-9]+ s left)?");
    int lines = 0;
    for (const std::string& line : ts::splitLines(r.out)) lines += std::regex_match(line, progress);
    EXPECT_GE(lines, 2) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("App: [0-9.]+ kB of [0-9.]+ kB, [0-9.]+ (bytes|kB)/s, [0-9]+ s left")))
        << r.out;
    EXPECT_EQ(has(r.out, "the progress window cannot be shown"), !display.empty()) << r.out;
  }
}

}  // namespace

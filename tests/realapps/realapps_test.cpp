// Real desktop applications from Debian's archive, not written here, packed
// as a vendor packs them (a TOML config from this folder, a jlink runtime,
// tessaron-pack build), installed on a clean home folder and started under a
// private X server. Each must show its main window, on the first run (install
// and start) and on the second (start at once); a screenshot of each lands in
// build/realapps/.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// As the builder reads its configs: header-only, errors as values.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <set>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "testsupport.h"
#include "xvfb.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Generous: a first run unpacks and checks a whole Java SE runtime and
// regenerates its class-data archive, on a machine busy with other tests.
constexpr int kWindowSeconds = 180;
// A window that has its title but not yet its content gets this long to paint.
constexpr int kPaintSeconds = 60;
// Fewer colours than this in the window means it shows nothing yet.
constexpr size_t kPaintedColours = 16;

// Copies a file or a folder, following links (Debian's folders link into
// /usr/share/doc and /usr/share/java; the app folder must hold the files).
bool copyIn(const std::string& from, const std::string& to, std::string* error) {
  std::error_code ec;
  fs::create_directories(fs::path(to).parent_path(), ec);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  if (ec) *error = "cannot copy " + from + " to " + to + ": " + ec.message();
  return !ec;
}

// jEdit finds its modes, macros and properties beside jedit.jar.
bool stageJEdit(const std::string&, const std::string& app, std::string* error) {
  return copyIn("/usr/share/jedit", app, error);
}

bool stageLogisim(const std::string&, const std::string& app, std::string* error) {
  return copyIn("/usr/bin/logisim", app + "/logisim.jar", error);
}

// The jars the config's class path names, as lib/NAME from /usr/share/java,
// and the ones their manifests name relative to themselves.
bool stageJabRef(const std::string& config, const std::string& app, std::string* error) {
  toml::parse_result parsed = toml::parse_file(config);
  if (!parsed) {
    *error = std::string(parsed.error().description());
    return false;
  }
  const toml::array* classPath = parsed.table()["app"]["launch"]["class_path"].as_array();
  if (!classPath) {
    *error = config + " has no app.launch.class_path";
    return false;
  }
  std::vector<std::string> names = {"libreoffice.jar", "unoloader.jar"};
  for (const toml::node& entry : *classPath) {
    std::string rel = entry.value_or(std::string());
    if (rel.rfind("lib/", 0) != 0) {
      *error = "class path entry \"" + rel + "\" is not under lib/";
      return false;
    }
    names.push_back(rel.substr(4));
  }
  for (const std::string& name : names)
    if (!copyIn("/usr/share/java/" + name, app + "/lib/" + name, error)) return false;
  return true;
}

// JabRef listens on a fixed local port (6050) and hands a second start over to
// the instance it finds there; a JabRef of another test run on this machine
// must not take this one's start. The setting is the user's own preference.
bool prepareJabRefHome(const std::string& home, std::string*) {
  ts::makeDirs(home + "/.java/.userPrefs/net/sf/jabref");
  ts::writeFile(home + "/.java/.userPrefs/net/sf/jabref/prefs.xml",
                "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
                "<!DOCTYPE map SYSTEM \"http://java.sun.com/dtd/preferences.dtd\">\n"
                "<map MAP_XML_VERSION=\"1.0\">\n"
                "  <entry key=\"useRemoteServer\" value=\"false\"/>\n"
                "</map>\n");
  return true;
}

struct RealApp {
  const char* name;         // the config tests/realapps/NAME.toml and the screenshots' names
  const char* appName;      // installer.app_name: names the master folder
  const char* package;      // the Debian package it comes from
  const char* windowTitle;  // the main window's title begins with this
  bool (*stage)(const std::string& config, const std::string& appFolder, std::string* error);
  bool (*prepareHome)(const std::string& home, std::string* error);
};

void PrintTo(const RealApp& app, std::ostream* os) { *os << app.name; }

const RealApp kApps[] = {
    // Registers a URL protocol handler (java.protocol.handler.pkgs) for its own icons.
    {"jedit", "jEdit", "jedit", "jEdit - ", stageJEdit, nullptr},
    // Many jars, manifests with Class-Path entries, and a JVM option (--add-opens).
    {"jabref", "JabRef", "jabref", "JabRef", stageJabRef, prepareJabRefHome},
    // An executable jar whose manifest's Class-Path brings its libraries.
    {"logisim", "Logisim", "logisim", "Logisim: ", stageLogisim, nullptr},
};

std::string tail(const std::string& text, size_t n = 6000) {
  return text.size() <= n ? text : "..." + text.substr(text.size() - n);
}

// The installer, in its own process group inside a private mount namespace
// whose home folder and /opt are the test's, and a network namespace of its
// own: the applications listen on local ports (jEdit's edit server, JabRef's
// single-instance port) and would hand a start over to whatever answers
// there, so no other program on the machine may share their ports. The X
// server is reached through its socket file. Output goes to a file. The test
// process adopts whatever the group leaves behind (a child subreaper), so
// ending the group reaps every process of it.
class InstallerRun {
 public:
  InstallerRun(const std::string& installer, const std::string& home, const std::string& opt, const std::string& cwd,
               const std::string& display, const std::string& log) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    struct passwd* pw = getpwuid(getuid());
    std::vector<std::string> argv = {"unshare",   "-m", "-n", "--", "/bin/sh", ts::sourcePath("tests/support/sandbox-run"),
                                     pw ? pw->pw_dir : "", home, opt, installer};
    std::string displayVar = "DISPLAY=" + display;
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (out < 0 || in < 0 || chdir(cwd.c_str()) != 0) _exit(126);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      putenv(const_cast<char*>(displayVar.c_str()));
      execvp(args[0], args.data());
      _exit(127);
    }
    if (pid_ > 0) setpgid(pid_, pid_);  // either side may run first
  }
  ~InstallerRun() { end(); }
  InstallerRun(const InstallerRun&) = delete;
  InstallerRun& operator=(const InstallerRun&) = delete;

  bool started() const { return pid_ > 0; }
  // False once every process of the group has ended.
  bool alive() {
    reapEnded();
    return pid_ > 0 && kill(-pid_, 0) == 0;
  }
  // The installer's own exit status, -1 while it runs.
  int status() const { return status_; }

  void end() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);
    for (;;) {
      int st;
      pid_t got = waitpid(-pid_, &st, 0);
      if (got == pid_ && status_ < 0) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      if (got < 0 && errno != EINTR) break;
    }
    pid_ = -1;
  }

 private:
  void reapEnded() {
    int st;
    pid_t got;
    while (pid_ > 0 && (got = waitpid(-pid_, &st, WNOHANG)) > 0)
      if (got == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }

  pid_t pid_ = -1;
  int status_ = -1;
};

int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

std::string windowTitle(Display* display, Window w) {
  const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, w, netWmName, 0, 1024, False, AnyPropertyType, &type, &format, &count, &after,
                         &data) == Success &&
      data && format == 8)
    title.assign(reinterpret_cast<char*>(data), count);
  if (data) XFree(data);
  if (title.empty()) {
    char* name = nullptr;
    if (XFetchName(display, w, &name) && name) title = name;
    if (name) XFree(name);
  }
  return title;
}

struct Found {
  Window window = 0;
  std::string title;
  int x = 0, y = 0, width = 0, height = 0;
};

// A viewable top-level window whose title begins with the prefix. Without a
// window manager an application's frames are children of the root window.
bool findWindow(Display* display, const std::string& prefix, Found* found) {
  Window root = DefaultRootWindow(display), parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return false;
  bool ok = false;
  for (unsigned i = 0; i < count && !ok; ++i) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(display, children[i], &attrs) || attrs.map_state != IsViewable) continue;
    std::string title = windowTitle(display, children[i]);
    if (title.compare(0, prefix.size(), prefix) != 0) continue;
    *found = {children[i], title, attrs.x, attrs.y, attrs.width, attrs.height};
    ok = true;
  }
  if (children) XFree(children);
  return ok;
}

struct Screen {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;
};

bool grabScreen(Display* display, Screen* screen) {
  Window root = DefaultRootWindow(display);
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(display, root, &attrs)) return false;
  XImage* image = XGetImage(display, root, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
  if (!image) return false;
  screen->width = attrs.width;
  screen->height = attrs.height;
  screen->rgba.assign(static_cast<size_t>(attrs.width) * attrs.height * 4, 0xFF);
  for (int y = 0; y < attrs.height; ++y)
    for (int x = 0; x < attrs.width; ++x) {
      unsigned long p = XGetPixel(image, x, y);
      unsigned char* out = &screen->rgba[4 * (static_cast<size_t>(y) * attrs.width + x)];
      out[0] = (p >> 16) & 0xFF;
      out[1] = (p >> 8) & 0xFF;
      out[2] = p & 0xFF;
    }
  XDestroyImage(image);
  return true;
}

size_t coloursIn(const Screen& s, const Found& w) {
  std::set<unsigned long> colours;
  for (int y = std::max(0, w.y); y < std::min(s.height, w.y + w.height); ++y)
    for (int x = std::max(0, w.x); x < std::min(s.width, w.x + w.width); ++x) {
      const unsigned char* p = &s.rgba[4 * (static_cast<size_t>(y) * s.width + x)];
      colours.insert((static_cast<unsigned long>(p[0]) << 16) | (p[1] << 8) | p[2]);
    }
  return colours.size();
}

class RealApps : public testing::TestWithParam<RealApp> {
 protected:
  void SetUp() override {
    if (!ts::sandboxAvailable()) GTEST_SKIP() << "no private mount namespace here (run as root)";
    for (const char* d : {"home", "opt", "cwd"}) ts::makeDirs(dir / d);
  }

  // The newest log the installation wrote, and the installer's own output.
  std::string logs(const std::string& runLog) const {
    std::string text = "--- installer output:\n" + tail(ts::readFile(runLog));
    std::string logDir = dir / ("home/.Tessaron/Tessaron-" + std::string(GetParam().appName) + "/logs");
    std::vector<std::string> names = ts::listDir(logDir);
    if (!names.empty()) text += "\n--- " + names.back() + ":\n" + tail(ts::readFile(logDir + "/" + names.back()));
    return text;
  }

  // Runs the installer until the application's main window shows and has
  // painted; saves the screen as build/realapps/SHOT.png and ends every
  // process of the run. Returns the seconds from start to the window.
  double runUntilWindow(const std::string& shot) {
    const RealApp& app = GetParam();
    splashtest::XvfbServer server;
    EXPECT_TRUE(server.running()) << "Xvfb did not start";
    if (!server.running()) return -1;
    Display* display = XOpenDisplay(server.display().c_str());
    EXPECT_NE(display, nullptr);
    if (!display) return -1;
    XSetErrorHandler(ignoreXErrors);

    const std::string runLog = dir / (shot + ".log");
    const auto start = Clock::now();
    InstallerRun run(dir / "installer", dir / "home", dir / "opt", dir / "cwd", server.display(), runLog);
    EXPECT_TRUE(run.started());
    Found window;
    bool seen = false;
    while (!seen && Clock::now() - start < std::chrono::seconds(kWindowSeconds) && run.alive()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      seen = findWindow(display, app.windowTitle, &window);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Screen screen;
    bool painted = false;
    const auto paintStart = Clock::now();
    while (seen && !painted && Clock::now() - paintStart < std::chrono::seconds(kPaintSeconds)) {
      painted = grabScreen(display, &screen) && coloursIn(screen, window) >= kPaintedColours;
      if (!painted) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (painted) {
      // A moment more for the rest of the window (toolbars, status line).
      std::this_thread::sleep_for(std::chrono::seconds(2));
      grabScreen(display, &screen);
      ts::makeDirs(TESSARON_REALAPPS_SHOTS);
      EXPECT_TRUE(splashtest::writePng(std::string(TESSARON_REALAPPS_SHOTS) + "/" + shot + ".png", screen.width,
                                       screen.height, screen.rgba.data()));
    }
    for (const std::string& line : ts::splitLines(ts::readFile(runLog)))
      if (line.rfind("[GU] Launch file", 0) == 0) std::printf("[realapps] %s: %s\n", shot.c_str(), line.c_str());
    const bool stillRunning = run.alive();
    run.end();
    XCloseDisplay(display);

    EXPECT_TRUE(seen) << "no window titled \"" << app.windowTitle << "...\" within " << seconds << " s"
                      << (stillRunning ? "" : " (every process of the run had ended, installer status " +
                                                  std::to_string(run.status()) + ")")
                      << "\n"
                      << logs(runLog);
    EXPECT_TRUE(!seen || painted) << "the window \"" << window.title << "\" stayed blank for " << kPaintSeconds
                                  << " s\n"
                                  << logs(runLog);
    return seen && painted ? seconds : -1;
  }

  ts::TempDir dir;
};

TEST_P(RealApps, InstallsAndShowsItsMainWindowOnTheFirstAndSecondRun) {
  const RealApp& app = GetParam();
  const std::string runtime = ts::binPath("../java/realapps-runtime");
  ASSERT_TRUE(ts::exists(runtime + "/bin/java")) << runtime << " was not built (a JDK 17 with jmods is needed)";
  ASSERT_TRUE(ts::exists(ts::binPath("../java/gu/TessaronLaunch"))) << "the sample GU was not built";

  // The vendor's steps: the config beside the application's folder, a key,
  // a splash image, then the builder.
  const std::string config = dir / (std::string(app.name) + ".toml");
  ts::writeFile(config, ts::readFile(ts::sourcePath("tests/realapps/" + std::string(app.name) + ".toml")));
  std::string error;
  ASSERT_TRUE(app.stage(config, dir / "app", &error))
      << error << "\nthe Debian package " << app.package << " must be installed (scripts/install-deps installs it)";
  ts::writeFile(dir / "splash.png", ts::readFile(ts::sourcePath("tests/splash/pngsuite/basn6a16.png")));
  ts::RunResult keygen = ts::run({ts::binPath("tessaron-pack"), "keygen", dir / "vendor.key"});
  ASSERT_EQ(keygen.status, 0) << keygen.out;

  const auto buildStart = Clock::now();
  ts::RunResult build = ts::run({ts::binPath("tessaron-pack"), "build", config,
                                 "--set", "stub=" + ts::binPath("tessaron"),
                                 "--set", "lzma64=" + ts::binPath("lzma64"),
                                 "--set", "gu.folder=" + ts::binPath("../java/gu"),
                                 "--set", "runtime.folder=" + runtime});
  ASSERT_EQ(build.status, 0) << build.out;
  const double buildSeconds = std::chrono::duration<double>(Clock::now() - buildStart).count();

  if (app.prepareHome) {
    ASSERT_TRUE(app.prepareHome(dir / "home", &error)) << error;
  }
  const double first = runUntilWindow(app.name);
  ASSERT_GE(first, 0);
  const double second = runUntilWindow(std::string(app.name) + "-second");
  ASSERT_GE(second, 0);

  std::printf("[realapps] %s: build %.1f s, first run (install and start) %.1f s, second run %.1f s to the window\n",
              app.name, buildSeconds, first, second);
  RecordProperty("build_seconds", std::to_string(buildSeconds));
  RecordProperty("first_run_seconds", std::to_string(first));
  RecordProperty("second_run_seconds", std::to_string(second));
}

INSTANTIATE_TEST_SUITE_P(Debian, RealApps, testing::ValuesIn(kApps),
                         [](const testing::TestParamInfo<RealApp>& info) { return std::string(info.param.name); });

}  // namespace

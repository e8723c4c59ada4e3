#include <gtest/gtest.h>

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "desktop_entries.h"
#include "install/desktop.h"
#include "launch_files.h"
#include "testsupport.h"

using install::DesktopTarget;
using install::desktopEntryText;
using install::installDesktopEntry;
using install::removeDesktopEntry;

namespace {

// desktop-file-validate's complaints about the entry file at path; empty when
// it passes or the tool is not installed.
std::string validate(const std::string& path) {
  if (access("/usr/bin/desktop-file-validate", X_OK) != 0) return "";
  ts::RunResult r = ts::run({"/usr/bin/desktop-file-validate", path});
  return r.status == 0 && r.out.empty() ? "" : "status " + std::to_string(r.status) + ": " + r.out;
}

// Launcher paths as homes and application names make them: each must come back
// from the Exec line as one argument, and the entry must validate.
TEST(DesktopEntry, ExecLinesGiveBackThePathAsOneArgument) {
  ts::TempDir dir;
  const std::vector<std::string> paths = {
      "/home/ann/.Tessaron/Tessaron-App/TessaronLauncher",
      "/home/my home/.Tessaron/Tessaron-My App/TessaronLauncher",
      "/home/q\"uote/$HOME/`id`/back\\slash/TessaronLauncher",
      "/home/100%/a=b;c/TessaronLauncher",
      "/home/\xc3\xa9t\xc3\xa9/TessaronLauncher",
  };
  for (const std::string& path : paths) {
    DesktopTarget target;
    target.appName = "My App";
    target.launcher = path;
    target.uninstaller = path + "-uninstall";
    std::string text;
    ASSERT_TRUE(desktopEntryText(target, true, "my-Main", &text)) << path;
    ts::DesktopEntry entry = ts::parseDesktopEntry(text);
    EXPECT_EQ(ts::splitExec(entry["Desktop Entry"]["Exec"]), std::vector<std::string>{path}) << text;
    EXPECT_EQ(ts::splitExec(entry["Desktop Action Uninstall"]["Exec"]), std::vector<std::string>{path + "-uninstall"});
    EXPECT_EQ(entry["Desktop Entry"]["Name"], "My App");
    ts::writeFile(dir / "entry.desktop", text);
    EXPECT_EQ(validate(dir / "entry.desktop"), "") << text;
  }
  // A line feed cannot be written into an Exec line: no entry rather than a broken one.
  DesktopTarget broken;
  broken.appName = "App";
  broken.launcher = "/home/a\nb/TessaronLauncher";
  broken.uninstaller = "/x";
  std::string text;
  EXPECT_FALSE(desktopEntryText(broken, false, "", &text));
  broken.launcher = "/x";
  broken.appName = "A\tB";
  EXPECT_FALSE(desktopEntryText(broken, false, "", &text));
}

// A PNG of width x height: opaque red, for the scaled copy's placement.
std::string redPng(int width, int height) {
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = 255;
    pixels[i + 3] = 255;
  }
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  std::string out(size, '\0');
  png_image_write_to_memory(&image, &out[0], &size, 0, pixels.data(), 0, nullptr);
  out.resize(size);
  return out;
}

// The decoded RGBA pixels of a PNG file, and its size.
std::vector<unsigned char> readRgba(const std::string& path, int* width, int* height) {
  std::string bytes = ts::readFile(path);
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  return pixels;
}

class DesktopFiles : public testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("XDG_DATA_HOME");
    if (old) savedData = old;
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ts::makeDirs(dir / "data");
    ts::makeDirs(dir / "master/Tessaron-App-00000000002-complete");
    target.appName = "App";
    target.master = dir / "master";
    target.launcher = dir / "master/TessaronLauncher";
    target.uninstaller = dir / "master/TessaronUninstall";
  }
  void TearDown() override {
    restore("XDG_DATA_HOME", savedData);
    if (homeChanged) restore("HOME", savedHome);
  }
  static void restore(const char* name, const std::string& value) {
    if (value.empty())
      unsetenv(name);
    else
      setenv(name, value.c_str(), 1);
  }
  // A home of the test's own, for the runs that fall back to it.
  std::string useOwnHome() {
    const char* old = getenv("HOME");
    if (old) savedHome = old;
    homeChanged = true;
    ts::makeDirs(dir / "home");
    setenv("HOME", (dir / "home").c_str(), 1);
    return dir / "home";
  }

  void installApp(const std::string& icon, const std::string& iconBytes) {
    format::LaunchFile launch;
    launch.mainClass = "com.example.Main";
    launch.osIcns = icon;
    launch.classpath = {"app.jar"};
    std::string error;
    ASSERT_TRUE(ts::writeLaunchFile(appFolder() + "/TessaronLaunch", launch, &error)) << error;
    if (!iconBytes.empty()) ts::writeFile(appFolder() + "/" + icon, iconBytes);
  }
  std::string appFolder() { return dir / "master/Tessaron-App-00000000002-complete"; }
  std::string entryPath() { return dir / "data/applications/Tessaron-App.desktop"; }
  std::string iconPath(int size) {
    return dir / ("data/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/Tessaron-App.png");
  }

  ts::TempDir dir;
  std::string savedData;
  std::string savedHome;
  bool homeChanged = false;
  DesktopTarget target;
};

// An icon of no theme size, and not square, is drawn into the 48x48 square:
// scaled to fit, centred, transparent above and below.
TEST_F(DesktopFiles, AnOddIconIsScaledIntoTheThemeSquare) {
  installApp("res/icon.png", "");
  ts::makeDirs(appFolder() + "/res");
  ts::writeFile(appFolder() + "/res/icon.png", redPng(100, 50));
  installDesktopEntry(target);
  ASSERT_TRUE(ts::exists(entryPath()));
  EXPECT_EQ(ts::parseDesktopEntry(ts::readFile(entryPath()))["Desktop Entry"]["Icon"], "Tessaron-App");
  EXPECT_EQ(ts::parseDesktopEntry(ts::readFile(entryPath()))["Desktop Entry"]["StartupWMClass"], "com-example-Main");
  int w = 0, h = 0;
  std::vector<unsigned char> px = readRgba(iconPath(48), &w, &h);
  ASSERT_EQ(w, 48);
  ASSERT_EQ(h, 48);
  auto alpha = [&](int x, int y) { return px[(static_cast<size_t>(y) * 48 + x) * 4 + 3]; };
  auto red = [&](int x, int y) { return px[(static_cast<size_t>(y) * 48 + x) * 4]; };
  EXPECT_EQ(alpha(24, 5), 0);    // above the 48x24 picture
  EXPECT_EQ(alpha(24, 42), 0);   // below it
  EXPECT_EQ(alpha(0, 12), 255);  // its left edge
  EXPECT_EQ(alpha(47, 35), 255); // its right edge
  EXPECT_EQ(red(24, 24), 255);
  for (int size : {16, 32, 64, 100, 128, 256}) EXPECT_FALSE(ts::exists(iconPath(size))) << size;
}

// Links at the names the install writes are never written through or
// removed; without an icon the entry names none.
TEST_F(DesktopFiles, LinksAtTheDestinationsAreLeftAlone) {
  installApp("icon.png", redPng(48, 48));
  ts::writeFile(dir / "outside", "outside");
  ts::makeDirs(dir / "data/applications");
  ASSERT_EQ(symlink((dir / "outside").c_str(), entryPath().c_str()), 0);
  installDesktopEntry(target);
  EXPECT_EQ(ts::readFile(dir / "outside"), "outside");

  ASSERT_EQ(unlink(entryPath().c_str()), 0);
  ASSERT_EQ(unlink(iconPath(48).c_str()), 0);
  ASSERT_EQ(symlink((dir / "outside").c_str(), iconPath(48).c_str()), 0);
  installDesktopEntry(target);
  EXPECT_EQ(ts::readFile(dir / "outside"), "outside");
  ts::DesktopEntry entry = ts::parseDesktopEntry(ts::readFile(entryPath()));
  EXPECT_EQ(entry["Desktop Entry"].count("Icon"), 0u);

  removeDesktopEntry(target);
  EXPECT_FALSE(ts::exists(entryPath()));
  struct stat st;
  EXPECT_EQ(lstat(iconPath(48).c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ts::readFile(dir / "outside"), "outside");
}

// An entry that is already as it should be is not written again, but a new
// icon under the same entry still reaches the theme.
TEST_F(DesktopFiles, AnUnchangedEntryIsNotRewritten) {
  installApp("icon.png", redPng(32, 32));
  installDesktopEntry(target);
  struct stat before, after;
  ASSERT_EQ(stat(entryPath().c_str(), &before), 0);
  EXPECT_EQ(ts::readFile(iconPath(32)), redPng(32, 32));
  installDesktopEntry(target);
  ASSERT_EQ(stat(entryPath().c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);

  ts::writeFile(appFolder() + "/icon.png", redPng(64, 64));
  installDesktopEntry(target);
  EXPECT_EQ(ts::readFile(iconPath(64)), redPng(64, 64));
  ASSERT_EQ(stat(entryPath().c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

// Icon paths that lead out of the application folder, or to a file that is
// not to be trusted or is too large, give no icon and an entry that names none.
TEST_F(DesktopFiles, IconsOutsideTheApplicationFolderAreRefused) {
  ts::writeFile(dir / "master/x.png", redPng(32, 32));
  ts::makeDirs(appFolder() + "/a");
  ASSERT_EQ(symlink((dir / "master").c_str(), (appFolder() + "/linked").c_str()), 0);
  ts::writeFile(appFolder() + "/writable.png", redPng(32, 32));
  chmod((appFolder() + "/writable.png").c_str(), 0666);
  ts::writeFile(appFolder() + "/huge.png", redPng(1025, 1));
  ts::writeFile(appFolder() + "/fine.png", redPng(32, 32));
  const std::string refused[] = {"../x.png", dir / "master/x.png", "a/../../x.png", "linked/x.png",
                                 "writable.png", "huge.png"};
  for (const std::string& icon : refused) {
    installApp(icon, "");
    installDesktopEntry(target);
    EXPECT_FALSE(ts::exists(iconPath(32))) << icon;
    EXPECT_FALSE(ts::exists(iconPath(48))) << icon;
    EXPECT_EQ(ts::parseDesktopEntry(ts::readFile(entryPath()))["Desktop Entry"].count("Icon"), 0u) << icon;
  }
  installApp("./fine.png", "");
  installDesktopEntry(target);
  EXPECT_EQ(ts::readFile(iconPath(32)), redPng(32, 32));
}

// $XDG_DATA_HOME counts only as a real folder of the user's: through a link
// the entry goes to the home's data folder instead, and a link in the place
// of a folder the install would make there is never written through.
TEST_F(DesktopFiles, LinkedDataFoldersAreNotFollowed) {
  installApp("icon.png", redPng(32, 32));
  std::string home = useOwnHome();
  ts::makeDirs(dir / "elsewhere");
  ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "linked-data").c_str()), 0);
  setenv("XDG_DATA_HOME", (dir / "linked-data").c_str(), 1);
  installDesktopEntry(target);
  EXPECT_TRUE(ts::exists(home + "/.local/share/applications/Tessaron-App.desktop"));
  EXPECT_FALSE(ts::exists(dir / "elsewhere/applications"));

  ts::removeTree(home + "/.local");
  ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (home + "/.local").c_str()), 0);
  installDesktopEntry(target);
  EXPECT_FALSE(ts::exists(dir / "elsewhere/share"));
}

// Names that one character apart used to share an id each get their own.
TEST(DesktopId, DifferentNamesGetDifferentIds) {
  const std::pair<std::string, std::string> cases[] = {
      {"App", "Tessaron-App"},
      {"My-App.2", "Tessaron-My-App.2"},
      {"My App", "Tessaron-My_20App"},
      {"My_App", "Tessaron-My__App"},
      {"My_20App", "Tessaron-My__20App"},
      {"\xc3\xa9t\xc3\xa9", "Tessaron-_C3_A9t_C3_A9"},
  };
  for (const auto& c : cases) EXPECT_EQ(install::desktopId(c.first), c.second) << c.first;
}

}  // namespace

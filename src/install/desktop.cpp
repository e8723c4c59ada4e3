#include "install/desktop.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "format/launch_file.h"
#include "install/locations.h"
#include "util/files.h"
#include "util/holders.h"
#include "util/log.h"
#include "util/process.h"

using util::UniqueFd;
using util::UniqueFile;
using util::UniqueMem;
using util::effectiveUid;
using util::logError;
using util::logMessage;

namespace install {

namespace {

// The sizes the hicolor theme has folders for.
constexpr int kThemeSizes[] = {16, 22, 24, 32, 36, 48, 64, 72, 96, 128, 192, 256, 512};
constexpr int kScaledSize = 48;
constexpr size_t kLargestIcon = 16 << 20;
constexpr long kLargestSide = 1024;

bool isThemeSize(int size) { return std::find(std::begin(kThemeSizes), std::end(kThemeSizes), size) != std::end(kThemeSizes); }

bool hasControl(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// A string value of an entry: the backslash is its escape character.
std::string escapeValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Creates each missing folder of rel below base, which must exist. A link in
// a folder's place is refused: another user could point it anywhere, and a
// run with root rights would then write there.
bool makeFolders(const std::string& base, const std::string& rel, mode_t mode) {
  std::string path = base;
  size_t at = 0;
  while (at < rel.size()) {
    size_t slash = rel.find('/', at);
    if (slash == std::string::npos) slash = rel.size();
    path += "/" + rel.substr(at, slash - at);
    at = slash + 1;
    util::Result made = util::makeDir(path.c_str(), mode);
    if (!made.ok()) {
      logError("[Desktop] ERROR - %s\n", made.message().c_str());
      return false;
    }
  }
  return true;
}

// Whether the entry at path is one this run may replace or remove: nothing
// there, or a regular file of the running user's (or root's, for root).
bool isOurs(const std::string& path, bool* present) {
  struct stat st;
  *present = lstat(path.c_str(), &st) == 0;
  if (!*present) return errno == ENOENT;
  return S_ISREG(st.st_mode) && st.st_uid == effectiveUid();
}

bool readSmallFile(const std::string& path, size_t limit, std::string* out) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > limit)
    return false;
  out->assign(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < out->size()) {
    ssize_t n = read(fd.get(), &(*out)[done], out->size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes bytes to folder/name through a private new name, then renames it into
// place; a file there with these very bytes is left as it is. A link, or
// anything not ours, at the name is refused. *changed: whether it was written.
bool writeAtomically(const std::string& folder, const std::string& name, const std::string& bytes,
                     bool* changed = nullptr) {
  std::string path = folder + "/" + name;
  bool present = false;
  if (!isOurs(path, &present)) {
    logError("[Desktop] ERROR - %s is a link or not a file of this user's; it is left as it is\n", path.c_str());
    return false;
  }
  std::string existing;
  if (present && readSmallFile(path, bytes.size(), &existing) && existing == bytes) return true;
  util::Result written = util::writeFileAtomically(folder, name, 0644, [&](FILE* out, std::string* why) {
    if (fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size()) return true;
    *why = strerror(errno);
    return false;
  });
  if (!written.ok()) {
    logError("[Desktop] ERROR - %s\n", written.message().c_str());
    return false;
  }
  if (changed) *changed = true;
  return true;
}

void removeOurs(const std::string& path) {
  bool present = false;
  if (!isOurs(path, &present)) {
    logMessage("[Desktop] %s is not a file this install wrote; it is left as it is\n", path.c_str());
    return;
  }
  if (present && unlink(path.c_str()) == 0) logMessage("[Desktop] Removed %s\n", path.c_str());
}

// Runs a system tool by its absolute path when it is installed; its outcome
// only refreshes caches, so it is logged and nothing more.
void runIfPresent(const char* tool, const std::vector<std::string>& args) {
  if (access(tool, X_OK) != 0) return;
  std::vector<const char*> argv = {tool};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  std::string output;
  util::ProcessOptions options;
  options.output = &output;
  options.outputLimit = 4096;
  util::ProcessResult result = util::runProcess(argv.data(), options);
  if (!util::succeeded(result)) logMessage("[Desktop] %s ended with status %d: %s\n", tool, result.status, output.c_str());
}

// Width and height from a PNG's header; false when it is no PNG.
bool pngSize(const std::string& bytes, int* width, int* height) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (bytes.size() < 24 || memcmp(bytes.data(), kSignature, 8) != 0 || bytes.compare(12, 4, "IHDR") != 0) return false;
  auto word = [&](size_t at) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
    return (static_cast<long>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
  };
  long w = word(16), h = word(20);
  // The theme's largest size is 512: a larger icon is only ever scaled down,
  // and the cap bounds what decoding it takes (1024 x 1024 x 4 bytes).
  if (w <= 0 || h <= 0 || w > kLargestSide || h > kLargestSide) return false;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

// The icon drawn into a size x size square: scaled by area averaging to fit,
// centred, transparent around. The PNG file's bytes, or empty on failure.
std::string scaledPng(const std::string& bytes, int size) {
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return {};
  image.format = PNG_FORMAT_RGBA;
  int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return {};
  }
  double scale = static_cast<double>(size) / std::max(w, h);
  int outW = std::max(1, static_cast<int>(w * scale + 0.5)), outH = std::max(1, static_cast<int>(h * scale + 0.5));
  int left = (size - outW) / 2, top = (size - outH) / 2;
  std::vector<unsigned char> out(static_cast<size_t>(size) * size * 4, 0);
  for (int y = 0; y < outH; ++y) {
    int y0 = y * h / outH, y1 = std::max(y0 + 1, (y + 1) * h / outH);
    for (int x = 0; x < outW; ++x) {
      int x0 = x * w / outW, x1 = std::max(x0 + 1, (x + 1) * w / outW);
      // Colours weighted by their alpha, so transparent pixels lend no colour.
      double sum[4] = {0, 0, 0, 0};
      for (int sy = y0; sy < y1; ++sy)
        for (int sx = x0; sx < x1; ++sx) {
          const unsigned char* p = &pixels[(static_cast<size_t>(sy) * w + sx) * 4];
          for (int c = 0; c < 3; ++c) sum[c] += p[c] * p[3];
          sum[3] += p[3];
        }
      unsigned char* q = &out[(static_cast<size_t>(y + top) * size + (x + left)) * 4];
      double count = static_cast<double>((y1 - y0) * (x1 - x0));
      for (int c = 0; c < 3; ++c) q[c] = sum[3] > 0 ? static_cast<unsigned char>(sum[c] / sum[3] + 0.5) : 0;
      q[3] = static_cast<unsigned char>(sum[3] / count + 0.5);
    }
  }
  png_image written;
  memset(&written, 0, sizeof written);
  written.version = PNG_IMAGE_VERSION;
  written.width = static_cast<png_uint_32>(size);
  written.height = static_cast<png_uint_32>(size);
  written.format = PNG_FORMAT_RGBA;
  png_alloc_size_t length = 0;
  if (!png_image_write_to_memory(&written, nullptr, &length, 0, out.data(), 0, nullptr)) return {};
  std::string result(length, '\0');
  if (!png_image_write_to_memory(&written, &result[0], &length, 0, out.data(), 0, nullptr)) return {};
  result.resize(length);
  return result;
}

std::string iconFolder(int size) {
  return "icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps";
}

// The icon's bytes: rel is opened one component at a time below appFolder,
// never through a link (a link folder could lead anywhere), and the file must
// be one only root or the running user can have written.
bool readIcon(const std::string& appFolder, const std::string& rel, std::string* out) {
  UniqueFd folder(open(appFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  size_t at = 0;
  for (size_t slash; folder && (slash = rel.find('/', at)) != std::string::npos; at = slash + 1) {
    std::string part = rel.substr(at, slash - at);
    if (part.empty() || part == ".") continue;
    folder.reset(openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!folder) return false;
  std::string path = appFolder + "/" + rel;
  util::Result refusal;
  UniqueFile in(util::openTrustedFileAt(folder.get(), rel.c_str() + at, path.c_str(), "icon", &refusal));
  if (!refusal.ok()) logMessage("[Desktop] WARNING - %s\n", refusal.message().c_str());
  struct stat st;
  if (!in || fstat(fileno(in.get()), &st) != 0 || static_cast<size_t>(st.st_size) > kLargestIcon) return false;
  out->assign(static_cast<size_t>(st.st_size), '\0');
  return out->empty() || fread(&(*out)[0], 1, out->size(), in.get()) == out->size();
}

// Installs the icon; true when an Icon line may name it. *changed: whether a
// file of the theme was written.
bool installIcon(const std::string& data, const std::string& id, const std::string& appFolder, const std::string& rel,
                 mode_t folderMode, bool* changed) {
  if (rel.empty()) return false;
  bool leaves = rel[0] == '/';
  for (size_t at = 0; at <= rel.size() && !leaves;) {
    size_t slash = rel.find('/', at);
    if (slash == std::string::npos) slash = rel.size();
    leaves = rel.compare(at, slash - at, "..") == 0;
    at = slash + 1;
  }
  if (leaves) {
    logError("[Desktop] ERROR - the icon %s is not in the application folder\n", rel.c_str());
    return false;
  }
  std::string bytes;
  int w = 0, h = 0;
  if (!readIcon(appFolder, rel, &bytes) || !pngSize(bytes, &w, &h)) {
    logError("[Desktop] ERROR - the icon %s/%s cannot be read as a PNG\n", appFolder.c_str(), rel.c_str());
    return false;
  }
  bool installed = false;
  if (w == h && isThemeSize(w) && makeFolders(data, iconFolder(w), folderMode))
    installed = writeAtomically(data + "/" + iconFolder(w), id + ".png", bytes, changed);
  if (!(w == h && w == kScaledSize)) {
    std::string scaled = scaledPng(bytes, kScaledSize);
    if (scaled.empty())
      logError("[Desktop] ERROR - the icon %s could not be scaled\n", rel.c_str());
    else if (makeFolders(data, iconFolder(kScaledSize), folderMode))
      installed = writeAtomically(data + "/" + iconFolder(kScaledSize), id + ".png", scaled, changed) || installed;
  }
  return installed;
}

// The window class AWT gives a top-level window of an application: its main
// class with "." replaced by "-".
std::string windowClassOf(const std::string& mainClass) {
  std::string out = mainClass;
  std::replace(out.begin(), out.end(), '.', '-');
  return out;
}

}  // namespace

std::string desktopId(const std::string& appName) {
  // One name, one id: "_" is the escape character, so two names never share
  // an id and the uninstall of one never removes the other's entry.
  static const char kHex[] = "0123456789ABCDEF";
  std::string id = "Tessaron-";
  for (char c : appName) {
    unsigned char b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '.') {
      id += c;
    } else if (b == '_') {
      id += "__";
    } else {
      id += '_';
      id += kHex[b >> 4];
      id += kHex[b & 15];
    }
  }
  return id;
}

bool quoteExecArgument(const std::string& argument, std::string* out) {
  if (hasControl(argument)) return false;
  // Inside double quotes the Exec rules escape '"', '`', '$' and '\'; a
  // literal '%' is "%%". The whole line is then a string value.
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  *out = escapeValue(quoted);
  return true;
}

bool desktopEntryText(const DesktopTarget& target, bool icon, const std::string& windowClass, std::string* out) {
  std::string launch, uninstall;
  if (hasControl(target.appName) || hasControl(windowClass) || !quoteExecArgument(target.launcher, &launch) ||
      !quoteExecArgument(target.uninstaller, &uninstall))
    return false;
  std::string id = desktopId(target.appName);
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.4\nName=" + escapeValue(target.appName) +
                     "\nExec=" + launch + "\n";
  if (icon) text += "Icon=" + id + "\n";
  text += "Terminal=false\nCategories=Utility;\n";
  if (!windowClass.empty()) text += "StartupWMClass=" + escapeValue(windowClass) + "\n";
  text += "Actions=Uninstall;\n\n[Desktop Action Uninstall]\nName=Uninstall\nExec=" + uninstall + "\n";
  *out = text;
  return true;
}

namespace {

// The data folder, and the existing folder below which its missing folders
// are made. $XDG_DATA_HOME counts only when it is a real folder of the
// running user's: one that leads elsewhere, or another user's, is no place to
// write for this user.
bool dataFolderAndBase(const DesktopTarget& target, std::string* data, std::string* base) {
  if (target.allUsers) {
    if (effectiveUid() != 0) return false;
    *data = *base = "/usr/share";
    return true;
  }
  const char* xdg = getenv("XDG_DATA_HOME");
  struct stat st;
  if (xdg && xdg[0] == '/' && lstat(xdg, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == effectiveUid()) {
    *data = *base = xdg;
    return true;
  }
  const char* home = locateHomeFolder();
  if (!home) return false;
  *base = home;
  *data = std::string(home) + "/.local/share";
  return true;
}

}  // namespace

bool desktopDataFolder(const DesktopTarget& target, std::string* out) {
  std::string base;
  return dataFolderAndBase(target, out, &base);
}

bool desktopEntryPresent(const DesktopTarget& target) {
  std::string data;
  if (!desktopDataFolder(target, &data)) return true;  // nothing this run could write
  struct stat st;
  return lstat((data + "/applications/" + desktopId(target.appName) + ".desktop").c_str(), &st) == 0;
}

void installDesktopEntry(const DesktopTarget& target) {
  std::string data, base;
  if (!dataFolderAndBase(target, &data, &base)) return;
  UniqueMem<char> latest(pickAndAllocLatestFromMaster(target.master.c_str(), target.appName.c_str()));
  if (!latest) {
    logMessage("[Desktop] No installed version of %s yet; no menu entry\n", target.appName.c_str());
    return;
  }
  std::string appFolder = target.master + "/" + latest.get();
  format::LaunchFile launch;
  util::Result refusal;
  UniqueFile in(util::openTrustedFile((appFolder + "/" + format::kLaunchFileName).c_str(), "launch file", &refusal));
  if (!refusal.ok()) logMessage("[Desktop] WARNING - %s\n", refusal.message().c_str());
  if (in) format::readLaunchFile(in.get(), &launch);

  // Per-user folders are the user's alone until they choose otherwise.
  mode_t folderMode = target.allUsers ? 0755 : 0700;
  if (data != base && !makeFolders(base, data.substr(base.size() + 1), folderMode)) return;
  std::string id = desktopId(target.appName);
  std::string applications = data + "/applications";
  std::string entryPath = applications + "/" + id + ".desktop";
  bool hasIcon = !launch.osIcns.empty();
  std::string text;
  if (!desktopEntryText(target, hasIcon, windowClassOf(launch.mainClass), &text)) {
    logError("[Desktop] ERROR - a name or path holds a control character; no menu entry is written\n");
    return;
  }
  if (!makeFolders(data, "applications", folderMode)) return;
  // The icon first: a new version may bring a new icon under an entry whose
  // text stays the same.
  bool changed = false;
  if (hasIcon) {
    hasIcon = installIcon(data, id, appFolder, launch.osIcns, folderMode, &changed);
    if (!hasIcon && !desktopEntryText(target, false, windowClassOf(launch.mainClass), &text)) return;
  }
  bool entryChanged = false;
  if (!writeAtomically(applications, id + ".desktop", text, &entryChanged)) return;
  if (entryChanged) {
    logMessage("[Desktop] Menu entry written to %s\n", entryPath.c_str());
    runIfPresent("/usr/bin/update-desktop-database", {applications});
  }
  std::string theme = data + "/icons/hicolor";
  struct stat st;
  if (changed && stat((theme + "/index.theme").c_str(), &st) == 0)
    runIfPresent("/usr/bin/gtk-update-icon-cache", {"-q", theme});
}

void removeDesktopEntry(const DesktopTarget& target) {
  std::string data;
  if (!desktopDataFolder(target, &data)) return;
  std::string id = desktopId(target.appName);
  removeOurs(data + "/applications/" + id + ".desktop");
  for (int size : kThemeSizes) removeOurs(data + "/" + iconFolder(size) + "/" + id + ".png");
  struct stat st;
  if (stat((data + "/applications").c_str(), &st) == 0)
    runIfPresent("/usr/bin/update-desktop-database", {data + "/applications"});
  std::string theme = data + "/icons/hicolor";
  if (stat((theme + "/index.theme").c_str(), &st) == 0) runIfPresent("/usr/bin/gtk-update-icon-cache", {"-q", theme});
}

}  // namespace install

#include "wrapper.h"

#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <unistd.h>

#include "archive_writer.h"
#include "format/header.h"
#include "format/names.h"
#include "format/params.h"
#include "keys.h"
#include "runtime_check.h"

namespace pack {

namespace {

// A scratch folder for the intermediate archives, removed on every return.
class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/tessaron-pack-XXXXXX";
    if (mkdtemp(tmpl)) path_ = tmpl;
  }
  ~ScratchDir() {
    if (!path_.empty())
      nftw(path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
           FTW_DEPTH | FTW_PHYS);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void say(FILE* progress, const std::string& line) {
  if (progress) {
    fprintf(progress, "%s\n", line.c_str());
    fflush(progress);
  }
}

// Component names form folder names split at "-", so they may hold no "-" or "/".
bool checkComponentName(const std::string& what, const std::string& name, std::string* error) {
  if (name.find_first_of("-/") != std::string::npos || name == "." || name == "..") {
    *error = what + " \"" + name + "\" may not contain '-' or '/'";
    return false;
  }
  return true;
}

}  // namespace

bool normaliseVersion(const std::string& version, std::string* eleven, std::string* error) {
  if (version.empty() || version.size() > 11 || version.find_first_not_of("0123456789") != std::string::npos) {
    *error = "version \"" + version + "\" must be 1 to 11 decimal digits";
    return false;
  }
  *eleven = std::string(11 - version.size(), '0') + version;
  return true;
}

bool buildComponentArchive(const std::string& folder, const std::string& privateKey, const std::string& output,
                           std::string* error) {
  std::string plain = output + ".tmp.p2";
  bool ok = writeComponentArchive(folder, plain, privateKey, error) && compressLzma(plain, output, error);
  unlink(plain.c_str());
  return ok;
}

bool buildWrapper(const WrapperSettings& settings, std::string* error, FILE* progress) {
  TailHeaderFields header;
  header.appName = settings.appName;
  header.minSplashMs = settings.minSplashMs;
  header.canOverrideSplash = settings.canOverrideSplash;
  header.installType = settings.installType;
  header.silentParameter = settings.silentParameter;
  header.requiredJavaVersion = settings.requiredJavaVersion;
  header.updateUrl = settings.updateUrl;
  if (settings.appName.empty()) {
    *error = "an application name is required";
    return false;
  }
  if (!checkComponentName("application name", settings.appName, error) ||
      !checkComponentName("runtime name", settings.jreName, error))
    return false;
  if (!settings.appVersion.empty() && !normaliseVersion(settings.appVersion, &header.appVersion, error)) return false;
  if (!settings.jreVersion.empty() && !normaliseVersion(settings.jreVersion, &header.jreVersion, error)) return false;
  if (!settings.guVersion.empty() && !normaliseVersion(settings.guVersion, &header.guVersion, error)) return false;
  if (!header.jreVersion.empty() && (settings.jreFolder.empty() || settings.jreName.empty())) {
    *error = "an embedded runtime needs its folder and a runtime name";
    return false;
  }
  if (!header.appVersion.empty() && settings.appFolder.empty()) {
    *error = "an embedded application needs its folder";
    return false;
  }
  if (!header.guVersion.empty() && (settings.guFolder.empty() || settings.splashPng.empty() || settings.lzma64.empty())) {
    *error = "an installer with the DedarurAvuzuvo needs its folder, a splash image and the LZMA tool";
    return false;
  }
  if (!settings.privateKey.empty() && !publicKeyHexOf(settings.privateKey, &header.publicKeyHex, error)) return false;

  Params params = settings.params;
  if (!settings.jreName.empty()) params.insert(params.begin(), {"jre_name", settings.jreName});
  // Refused before any component is packed: the installer could not read these back.
  if (!format::checkHeader(header, error) || !format::checkParams(params, error)) return false;

  ScratchDir scratch;
  if (scratch.path().empty()) {
    *error = "cannot create a scratch folder";
    return false;
  }
  std::vector<TailRecord> records;
  auto component = [&](const std::string& what, const std::string& folder, const std::string& name,
                       const std::string& version) {
    say(progress, "Packing " + what + " from " + folder);
    std::string archive = scratch.path() + "/" + format::archiveName(name, version);
    if (!buildComponentArchive(folder, settings.privateKey, archive, error)) return false;
    records.push_back({format::archiveName(name, version), archive, "", 0});
    return true;
  };
  if (!header.guVersion.empty()) {
    records.push_back({"lzma64", settings.lzma64, "", 0});
    records.push_back({"nativesplash.png", settings.splashPng, "", 0});
    if (!component("the DedarurAvuzuvo", settings.guFolder, format::kGuComponent, header.guVersion)) return false;
    records.push_back({format::versionFileName(format::kGuComponent), "", header.guVersion, 0});
  }
  if (!header.jreVersion.empty()) {
    std::string warning = runtimeImageWarning(settings.jreFolder);
    if (!warning.empty() && progress) fprintf(stderr, "tessaron-pack: %s\n", warning.c_str());
    if (!component("the runtime", settings.jreFolder, settings.jreName, header.jreVersion)) return false;
  }
  if (!header.appVersion.empty()) {
    if (!component("the application", settings.appFolder, settings.appName, header.appVersion)) return false;
    records.push_back({format::versionFileName(settings.appName), "", header.appVersion, 0});
  }
  say(progress, "Writing " + settings.output);
  return writeInstaller(settings.stub, settings.output, header, records, params, error);
}

}  // namespace pack

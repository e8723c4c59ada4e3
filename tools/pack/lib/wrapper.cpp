#include "wrapper.h"

#include <ftw.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "archive/lzma.h"
#include "archive_writer.h"
#include "crypto/mixed_hash.h"
#include "format/header.h"
#include "format/launch_file.h"
#include "format/lzma_tool.h"
#include "format/names.h"
#include "format/params.h"
#include "format/splash.h"
#include "inputs.h"
#include "keys.h"
#include "progress.h"
#include "runtime_check.h"
#include "tail_writer.h"
#include "temp_folder.h"

namespace pack {

namespace {

void say(FILE* progress, const std::string& line) {
  if (progress) {
    fprintf(progress, "%s\n", line.c_str());
    fflush(progress);
  }
}

// One component archive to pack, and what became of it.
struct Component {
  std::string what;
  std::string folder;
  std::string recordName;
  std::string archivePath;
  std::vector<GeneratedFile> generated;
  bool ok = false;
  std::string error;
};

// Everything buildWrapper decided before packing.
struct Plan {
  format::HeaderValues header;
  Params params;
  std::vector<Component> components;
};

bool launchFile(const char* what, const std::optional<LaunchFileFields>& fields, std::vector<GeneratedFile>* out,
                std::string* error) {
  if (!fields) return true;
  std::string bytes;
  if (!launchFileBytes(*fields, &bytes, error)) {
    *error = std::string("the ") + what + " launch settings: " + *error;
    return false;
  }
  out->push_back({kLaunchFileName, std::move(bytes)});
  return true;
}

// A GU folder packed as given still has to start java under this installer's
// application name: a launch file naming another application (a sample's, say)
// is packed with only that field replaced, the rest kept byte for byte.
bool guLaunchFileForApp(const std::string& folder, const std::string& appName, std::vector<GeneratedFile>* out,
                        std::string* error) {
  std::string bytes;
  // No launch file: the launcher reports that at install time.
  constexpr size_t kLimit = 1u << 20;
  if (!readSmallFile(folder + "/" + kLaunchFileName, kLimit, &bytes) || bytes.size() == kLimit) return true;
  size_t start = 0;
  size_t end = 0;
  // Not a launch file we can read: packed as it is.
  if (!format::launchFieldSpan(bytes, &format::LaunchFile::appName, &start, &end)) return true;
  if (bytes.compare(start, end - start, appName) == 0) return true;
  bytes.replace(start, end - start, appName);
  out->push_back({kLaunchFileName, std::move(bytes)});
  return true;
}

bool checkVersion(const char* what, const std::string& given, std::string* written, std::string* error) {
  return given.empty() || pack::normaliseVersion(what, given, written, error);
}

// Every check that can fail, in the order a vendor would fix them; nothing is packed yet.
bool plan(const WrapperSettings& s, Plan* p, std::string* error) {
  format::HeaderValues& h = p->header;
  h.appName = s.appName;
  h.minSplashMs = s.minSplashMs;
  h.canOverrideSplash = s.canOverrideSplash;
  h.installType = s.installType;
  h.silentParameter = s.silentParameter;
  h.requiredJavaVersion = s.requiredJavaVersion;
  h.updateUrl = s.updateUrl;
  if (s.output.empty()) {
    *error = "the output file (--out, or output in a config) is not given";
    return false;
  }
  if (s.appName.empty()) {
    *error = "the application name (--app-name) is not given";
    return false;
  }
  if (!checkComponentName("the application name", s.appName, error) ||
      !checkComponentName("the runtime name", s.jreName, error))
    return false;
  if (!checkVersion("the application version", s.appVersion, &h.appVersion, error) ||
      !checkVersion("the runtime version", s.jreVersion, &h.jreVersion, error) ||
      !checkVersion("the DedarurAvuzuvo version", s.guVersion, &h.guVersion, error))
    return false;
  if (!checkReadableFile("the launcher stub (--stub)", s.stub, error)) return false;
  if (!h.guVersion.empty() &&
      (!checkFolder("the DedarurAvuzuvo folder (--gu)", s.guFolder, error) ||
       !checkReadableFile("the LZMA tool (--lzma64)", s.lzma64, error) ||
       !checkPng("the splash image (--splash)", s.splashPng, error)))
    return false;
  if (!h.jreVersion.empty() && !checkFolder("the runtime folder (--jre)", s.jreFolder, error)) return false;
  if (!h.appVersion.empty() && !checkFolder("the application folder (--app)", s.appFolder, error)) return false;
  if (!s.privateKey.empty() && !publicKeyHexOf(s.privateKey, &h.publicKeyHex, error)) {
    *error = "the signing key (--key): " + *error;
    return false;
  }
  p->params = s.params;
  if (!s.jreName.empty()) p->params.insert(p->params.begin(), {"jre_name", s.jreName});
  if (!format::checkHeader(h, error) || !format::checkParams(p->params, error)) return false;

  auto add = [&](const std::string& what, const std::string& folder, const std::string& name,
                 const std::string& version) -> Component& {
    Component c;
    c.what = what;
    c.folder = folder;
    c.recordName = format::archiveName(name, version);
    p->components.push_back(std::move(c));
    return p->components.back();
  };
  if (!h.guVersion.empty()) {
    std::vector<GeneratedFile>* generated =
        &add("the DedarurAvuzuvo", s.guFolder, format::kGuComponent, h.guVersion).generated;
    if (s.guLaunch ? !launchFile("DedarurAvuzuvo", s.guLaunch, generated, error)
                   : !guLaunchFileForApp(s.guFolder, s.appName, generated, error))
      return false;
  }
  if (!h.jreVersion.empty()) add("the runtime", s.jreFolder, s.jreName, h.jreVersion);
  if (!h.appVersion.empty() &&
      !launchFile("application", s.appLaunch, &add("the application", s.appFolder, s.appName, h.appVersion).generated,
                  error))
    return false;
  return true;
}

// The records in installer order: the LZMA tool and the splash, then each
// component archive followed by its version file (the runtime has none).
std::vector<TailRecord> records(const WrapperSettings& s, const Plan& p) {
  std::vector<TailRecord> out;
  const format::HeaderValues& h = p.header;
  auto archive = [&](const std::string& recordName) {
    for (const Component& c : p.components)
      if (c.recordName == recordName) out.push_back({c.recordName, c.archivePath, "", 0});
  };
  if (!h.guVersion.empty()) {
    out.push_back({format::kLzmaToolName, s.lzma64, "", 0});
    out.push_back({format::kSplashFileName, s.splashPng, "", 0});
    archive(format::archiveName(format::kGuComponent, h.guVersion));
    out.push_back({format::versionFileName(format::kGuComponent), "", h.guVersion, 0});
  }
  if (!h.jreVersion.empty()) archive(format::archiveName(s.jreName, h.jreVersion));
  if (!h.appVersion.empty()) {
    archive(format::archiveName(s.appName, h.appVersion));
    out.push_back({format::versionFileName(s.appName), "", h.appVersion, 0});
  }
  return out;
}

// Packs every component on its own thread: the archives are independent and
// LZMA compression is what takes the time.
bool packAll(std::vector<Component>* components, const std::string& privateKey, FILE* progress, std::string* error) {
  std::atomic<uint64_t> done{0};
  std::atomic<uint64_t> total{0};
  for (Component& c : *components) {
    say(progress, "Packing " + c.what + " from " + c.folder);
    total += folderBytes(c.folder);
  }
  // libtomcrypt's hash table is filled here, once, not by the threads at the same time.
  if (!crypto::registerArchiveHashes()) {
    *error = "cannot register the archive hashes";
    return false;
  }
  {
    ProgressBar bar(progress ? stderr : nullptr, &done, &total);
    std::vector<std::thread> threads;
    for (Component& c : *components) {
      threads.emplace_back([&c, &privateKey, &done] {
        std::string plain = c.archivePath + ".p2";
        c.ok = writeComponentArchive(c.folder, plain, privateKey, &c.error, c.generated) &&
               archive::compressLzma(plain, c.archivePath, &c.error, &done);
        unlink(plain.c_str());
      });
    }
    for (std::thread& t : threads) t.join();
  }
  for (const Component& c : *components) {
    if (!c.ok) {
      *error = "cannot pack " + c.what + " from " + c.folder + ": " + c.error;
      return false;
    }
  }
  return true;
}

}  // namespace

bool buildComponentArchive(const std::string& folder, const std::string& privateKey, const std::string& output,
                           std::string* error) {
  TempFolder scratch;
  if (scratch.path().empty()) {
    *error = std::string("cannot create a scratch folder: ") + strerror(errno);
    return false;
  }
  std::string plain = scratch.path() + "/archive.p2";
  PendingFile out;
  return writeComponentArchive(folder, plain, privateKey, error) && out.create(output, error) &&
         archive::compressLzmaInto(plain, out.stream(), output, error) && out.commit(0644, error);
}

bool buildWrapper(const WrapperSettings& settings, std::string* error, FILE* progress) {
  Plan p;
  if (!plan(settings, &p, error)) return false;
  TempFolder scratch;
  if (scratch.path().empty()) {
    *error = std::string("cannot create a scratch folder: ") + strerror(errno);
    return false;
  }
  for (Component& c : p.components) c.archivePath = scratch.path() + "/" + c.recordName;
  const std::vector<TailRecord> tail = records(settings, p);
  if (!checkTail(p.header, tail, p.params, error)) return false;
  // Made before packing, so an output folder that cannot take the file is
  // reported at once; it stays hidden under its temporary name until complete.
  PendingFile out;
  if (!out.create(settings.output, error)) return false;

  if (!p.header.jreVersion.empty()) {
    std::string warning = runtimeImageWarning(settings.jreFolder);
    if (!warning.empty()) fprintf(stderr, "tessaron-pack: %s\n", warning.c_str());
  }
  if (!packAll(&p.components, settings.privateKey, progress, error)) return false;
  say(progress, "Writing " + settings.output);
  return writeTail(out.stream(), settings.stub, p.header, tail, p.params, error) && out.commit(0755, error);
}

}  // namespace pack

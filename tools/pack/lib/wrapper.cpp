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
  util::Result packed;
};

// Everything buildWrapper decided before packing.
struct Plan {
  format::HeaderValues header;
  Params params;
  std::vector<Component> components;
};

util::Result launchFile(const char* what, const std::optional<LaunchFileFields>& fields,
                        std::vector<GeneratedFile>* out) {
  if (!fields) return {};
  std::string bytes;
  if (util::Result r = launchFileBytes(*fields, &bytes); !r.ok())
    return util::Result::failed(std::string("the ") + what + " launch settings: " + r.message());
  out->push_back({kLaunchFileName, std::move(bytes)});
  return {};
}

// A GU folder packed as given still has to start java under this installer's
// application name: a launch file naming another application (a sample's, say)
// is packed with only that field replaced, the rest kept byte for byte.
util::Result guLaunchFileForApp(const std::string& folder, const std::string& appName,
                                std::vector<GeneratedFile>* out) {
  std::string bytes;
  // No launch file: the launcher reports that at install time.
  constexpr size_t kLimit = 1u << 20;
  if (!readSmallFile(folder + "/" + kLaunchFileName, kLimit, &bytes) || bytes.size() == kLimit) return {};
  size_t start = 0;
  size_t end = 0;
  // Not a launch file we can read: packed as it is.
  if (!format::launchFieldSpan(bytes, &format::LaunchFile::appName, &start, &end)) return {};
  if (bytes.compare(start, end - start, appName) == 0) return {};
  bytes.replace(start, end - start, appName);
  out->push_back({kLaunchFileName, std::move(bytes)});
  return {};
}

util::Result checkVersion(const char* what, const std::string& given, std::string* written) {
  if (given.empty()) return {};
  return pack::normaliseVersion(what, given, written);
}

// The header's values as given, then the names and versions it will carry.
util::Result planHeader(const WrapperSettings& s, format::HeaderValues* h) {
  h->appName = s.appName;
  h->minSplashMs = s.minSplashMs;
  h->canOverrideSplash = s.canOverrideSplash;
  h->installType = s.installType;
  h->silentParameter = s.silentParameter;
  h->requiredJavaVersion = s.requiredJavaVersion;
  h->updateUrl = s.updateUrl;
  if (s.output.empty()) return util::Result::failed("the output file (--out, or output in a config) is not given");
  if (s.appName.empty()) return util::Result::failed("the application name (--app-name) is not given");
  if (util::Result r = checkComponentName("the application name", s.appName); !r.ok()) return r;
  if (util::Result r = checkComponentName("the runtime name", s.jreName); !r.ok()) return r;
  if (util::Result r = checkVersion("the application version", s.appVersion, &h->appVersion); !r.ok()) return r;
  if (util::Result r = checkVersion("the runtime version", s.jreVersion, &h->jreVersion); !r.ok()) return r;
  return checkVersion("the DedarurAvuzuvo version", s.guVersion, &h->guVersion);
}

// The stub, the folders, files and key that the header's versions call for.
util::Result checkInputs(const WrapperSettings& s, format::HeaderValues* h) {
  if (util::Result r = checkReadableFile("the launcher stub (--stub)", s.stub); !r.ok()) return r;
  if (!h->guVersion.empty()) {
    if (util::Result r = checkFolder("the DedarurAvuzuvo folder (--gu)", s.guFolder); !r.ok()) return r;
    if (util::Result r = checkReadableFile("the LZMA tool (--lzma64)", s.lzma64); !r.ok()) return r;
    if (util::Result r = checkPng("the splash image (--splash)", s.splashPng); !r.ok()) return r;
  }
  if (!h->jreVersion.empty())
    if (util::Result r = checkFolder("the runtime folder (--jre)", s.jreFolder); !r.ok()) return r;
  if (!h->appVersion.empty())
    if (util::Result r = checkFolder("the application folder (--app)", s.appFolder); !r.ok()) return r;
  if (!s.privateKey.empty())
    if (util::Result r = publicKeyHexOf(s.privateKey, &h->publicKeyHex); !r.ok())
      return util::Result::failed("the signing key (--key): " + r.message());
  return {};
}

// The components to pack, each with the launch file the builder writes for it.
util::Result planComponents(const WrapperSettings& s, Plan* p) {
  const format::HeaderValues& h = p->header;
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
    util::Result made = s.guLaunch ? launchFile("DedarurAvuzuvo", s.guLaunch, generated)
                                   : guLaunchFileForApp(s.guFolder, s.appName, generated);
    if (!made.ok()) return made;
  }
  if (!h.jreVersion.empty()) add("the runtime", s.jreFolder, s.jreName, h.jreVersion);
  if (!h.appVersion.empty())
    return launchFile("application", s.appLaunch,
                      &add("the application", s.appFolder, s.appName, h.appVersion).generated);
  return {};
}

// Every check that can fail, in the order a vendor would fix them; nothing is packed yet.
util::Result plan(const WrapperSettings& s, Plan* p) {
  if (util::Result r = planHeader(s, &p->header); !r.ok()) return r;
  if (util::Result r = checkInputs(s, &p->header); !r.ok()) return r;
  p->params = s.params;
  if (!s.jreName.empty()) p->params.insert(p->params.begin(), {"jre_name", s.jreName});
  if (util::Result r = format::checkHeader(p->header); !r.ok()) return r;
  if (util::Result r = format::checkParams(p->params); !r.ok()) return r;
  return planComponents(s, p);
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
util::Result packAll(std::vector<Component>* components, const std::string& privateKey, FILE* progress) {
  std::atomic<uint64_t> done{0};
  std::atomic<uint64_t> total{0};
  for (Component& c : *components) {
    say(progress, "Packing " + c.what + " from " + c.folder);
    total += folderBytes(c.folder);
  }
  // libtomcrypt's hash table is filled here, once, not by the threads at the same time.
  if (!crypto::registerArchiveHashes()) {
    return util::Result::failed("cannot register the archive hashes");
  }
  {
    ProgressBar bar(progress ? stderr : nullptr, &done, &total);
    std::vector<std::thread> threads;
    for (Component& c : *components) {
      threads.emplace_back([&c, &privateKey, &done] {
        std::string plain = c.archivePath + ".p2";
        c.packed = writeComponentArchive(c.folder, plain, privateKey, c.generated);
        if (c.packed.ok()) c.packed = archive::compressLzma(plain, c.archivePath, &done);
        unlink(plain.c_str());
      });
    }
    for (std::thread& t : threads) t.join();
  }
  for (const Component& c : *components) {
    if (!c.packed.ok())
      return util::Result::failed("cannot pack " + c.what + " from " + c.folder + ": " + c.packed.message());
  }
  return {};
}

}  // namespace

util::Result buildComponentArchive(const std::string& folder, const std::string& privateKey,
                                   const std::string& output) {
  TempFolder scratch;
  if (scratch.path().empty()) {
    return util::Result::failed(std::string("cannot create a scratch folder: ") + strerror(errno));
  }
  std::string plain = scratch.path() + "/archive.p2";
  PendingFile out;
  if (util::Result r = writeComponentArchive(folder, plain, privateKey); !r.ok()) return r;
  if (util::Result r = out.create(output); !r.ok()) return r;
  if (util::Result r = archive::compressLzmaInto(plain, out.stream(), output); !r.ok()) return r;
  return out.commit(0644);
}

util::Result buildWrapper(const WrapperSettings& settings, FILE* progress) {
  Plan p;
  if (util::Result r = plan(settings, &p); !r.ok()) return r;
  TempFolder scratch;
  if (scratch.path().empty()) {
    return util::Result::failed(std::string("cannot create a scratch folder: ") + strerror(errno));
  }
  for (Component& c : p.components) c.archivePath = scratch.path() + "/" + c.recordName;
  const std::vector<TailRecord> tail = records(settings, p);
  if (util::Result r = checkTail(p.header, tail, p.params); !r.ok()) return r;
  // Made before packing, so an output folder that cannot take the file is
  // reported at once; it stays hidden under its temporary name until complete.
  PendingFile out;
  if (util::Result r = out.create(settings.output); !r.ok()) return r;

  if (!p.header.jreVersion.empty()) {
    std::string warning = runtimeImageWarning(settings.jreFolder);
    if (!warning.empty()) fprintf(stderr, "tessaron-pack: %s\n", warning.c_str());
  }
  if (util::Result r = packAll(&p.components, settings.privateKey, progress); !r.ok()) return r;
  say(progress, "Writing " + settings.output);
  if (util::Result r = writeTail(out.stream(), settings.stub, p.header, tail, p.params); !r.ok()) return r;
  return out.commit(0755);
}

}  // namespace pack

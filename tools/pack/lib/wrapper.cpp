/*
 * Builds installers in phases. plan runs every check and fills a Plan (header values, parameters,
 * and components with their generated launch files) without packing anything. buildWrapper then
 * gives each component an archive path in a scratch folder, builds and checks the tail records,
 * and creates the output's PendingFile. packAll packs the components concurrently, and writeTail
 * and commit finish the installer. Each Component is written by exactly one thread during packAll,
 * and its packed result is read only after every thread has joined. buildComponentArchive is the
 * separate single-folder path.
 */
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
#include "class_path.h"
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

// A null stream silences progress. Each line is flushed so it shows before the long packing step
// that follows.
void say(FILE* progress, const std::string& line) {
  if (progress) {
    fprintf(progress, "%s\n", line.c_str());
    fflush(progress);
  }
}

// One component archive to pack, and what became of it.
struct Component {
  // The description used in messages, e.g. "the runtime".
  std::string what;
  std::string folder;
  // Built by format::archiveName. It serves as the tail record's name, as the archive's file name
  // in the scratch folder, and as the key records() matches on.
  std::string recordName;
  // Set by buildWrapper before packing; the packing thread writes the compressed archive here.
  std::string archivePath;
  // Files packed into the archive besides the folder's contents, such as a launch file.
  std::vector<GeneratedFile> generated;
  // The packing thread's outcome, read only after all threads have joined.
  util::Result packed;
};

// Everything buildWrapper decided before packing.
struct Plan {
  format::HeaderValues header;
  Params params;
  std::vector<Component> components;
};

// No launch fields means success with nothing generated. Otherwise the encoded bytes are queued
// under kLaunchFileName, and an encoding error is prefixed with what.
util::Result launchFile(const std::string& what, const std::optional<LaunchFileFields>& fields,
                        std::vector<GeneratedFile>* out) {
  if (!fields) return {};
  std::string bytes;
  if (util::Result r = launchFileBytes(*fields, &bytes); !r.ok())
    return util::Result::failed(what + ": " + r.message());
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
  // A file that fills the whole 1 MiB limit is treated like a missing one rather than as a
  // truncated read, so nothing is generated for it.
  if (!readSmallFile(folder + "/" + kLaunchFileName, kLimit, &bytes) || bytes.size() == kLimit) return {};
  size_t start = 0;
  size_t end = 0;
  // Not a launch file we can read: packed as it is.
  if (!format::launchFieldSpan(bytes, &format::LaunchFile::appName, &start, &end)) return {};
  // When the name already matches, nothing is generated.
  if (bytes.compare(start, end - start, appName) == 0) return {};
  bytes.replace(start, end - start, appName);
  out->push_back({kLaunchFileName, std::move(bytes)});
  return {};
}

// An empty version means the component is not embedded. Nothing is checked, and the header field
// keeps its current value.
util::Result checkVersion(const std::string& what, const std::string& given, std::string* written) {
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
  // The output is checked first, although it is not a header value, so a missing output is
  // reported before anything else.
  if (s.output.empty())
    return util::Result::failed(s.configFile.empty() ? "the output file (--out) is not given"
                                                     : s.configFile + ": output is not given (nor --out)");
  const std::string appName = inputName(s, "the application name", "--app-name", "installer.app_name");
  if (s.appName.empty()) return util::Result::failed(appName + " is not given");
  if (util::Result r = checkComponentName(appName, s.appName); !r.ok()) return r;
  if (util::Result r = checkComponentName(inputName(s, "the runtime name", "--jre-name", "runtime.name"), s.jreName);
      !r.ok())
    return r;
  bool knownType = false;
  std::string types;
  // Matches the type and builds the list of accepted types for the message in the same pass. For
  // an unknown type, the message lists kInstallTypes joined with ", ", and the given value is cut
  // to 64 characters.
  for (const char* type : format::kInstallTypes) {
    knownType = knownType || s.installType == type;
    types += std::string(types.empty() ? "" : ", ") + type;
  }
  if (!knownType)
    return util::Result::failed(inputName(s, "the install type", "--install-type", "installer.install_type") +
                                ": \"" + s.installType.substr(0, 64) + "\" is not one of " + types);
  // The header receives normaliseVersion's written form of each version, not the text as given.
  if (util::Result r = checkVersion(inputName(s, "the application version", "--app-version", "app.version"),
                                    s.appVersion, &h->appVersion);
      !r.ok())
    return r;
  if (util::Result r = checkVersion(inputName(s, "the runtime version", "--jre-version", "runtime.version"),
                                    s.jreVersion, &h->jreVersion);
      !r.ok())
    return r;
  return checkVersion(inputName(s, "the DedarurAvuzuvo version", "--gu-version", "gu.version"), s.guVersion,
                      &h->guVersion);
}

// The class path of each launch file the builder writes, against its folder.
util::Result checkClassPaths(const WrapperSettings& s, const format::HeaderValues& h) {
  // Only embedded components (those with a version) are checked, gu before app; the runtime is not
  // checked here.
  if (!h.guVersion.empty())
    if (util::Result r = checkComponentClassPath(s, "gu"); !r.ok()) return r;
  if (!h.appVersion.empty()) return checkComponentClassPath(s, "app");
  return {};
}

// The stub, the folders, files and key that the header's versions call for.
util::Result checkInputs(const WrapperSettings& s, format::HeaderValues* h) {
  // The stub is always required. The DedarurAvuzuvo folder, the LZMA tool and the splash are
  // required only with a gu version. The runtime and application folders are required only with
  // their own versions.
  if (util::Result r = checkReadableFile(inputName(s, "the launcher stub", "--stub", "stub"), s.stub); !r.ok())
    return r;
  if (!h->guVersion.empty()) {
    if (util::Result r = checkFolder(inputName(s, "the DedarurAvuzuvo folder", "--gu", "gu.folder"), s.guFolder);
        !r.ok())
      return r;
    if (util::Result r = checkReadableFile(inputName(s, "the LZMA tool", "--lzma64", "lzma64"), s.lzma64); !r.ok())
      return r;
    if (util::Result r = checkPng(inputName(s, "the splash image", "--splash", "splash"), s.splashPng); !r.ok())
      return r;
  }
  if (!h->jreVersion.empty())
    if (util::Result r = checkFolder(inputName(s, "the runtime folder", "--jre", "runtime.folder"), s.jreFolder);
        !r.ok())
      return r;
  if (!h->appVersion.empty())
    if (util::Result r = checkFolder(inputName(s, "the application folder", "--app", "app.folder"), s.appFolder);
        !r.ok())
      return r;
  // Deriving the public key both tests the private key file and fills the header's publicKeyHex.
  // Without a key, that field is left as it is.
  if (!s.privateKey.empty())
    if (util::Result r = publicKeyHexOf(s.privateKey, &h->publicKeyHex); !r.ok())
      return util::Result::failed(inputName(s, "the signing key", "--key", "key") + ": " + r.message());
  return checkClassPaths(s, *h);
}

// The components to pack, each with the launch file the builder writes for it.
util::Result planComponents(const WrapperSettings& s, Plan* p) {
  const format::HeaderValues& h = p->header;
  // add returns a reference into p->components. Each reference is used at once, before the next
  // push_back can move the vector's storage.
  auto add = [&](const std::string& what, const std::string& folder, const std::string& name,
                 const std::string& version) -> Component& {
    Component c;
    c.what = what;
    c.folder = folder;
    c.recordName = format::archiveName(name, version);
    p->components.push_back(std::move(c));
    return p->components.back();
  };
  // records() finds archives by recordName, so this order affects only packing and messages, not
  // the order of the tail.
  if (!h.guVersion.empty()) {
    std::vector<GeneratedFile>* generated =
        &add("the DedarurAvuzuvo", s.guFolder, format::kGuComponent, h.guVersion).generated;
    if (util::Result r = componentLaunchFile(s, "gu", generated); !r.ok()) return r;
  }
  if (!h.jreVersion.empty()) add("the runtime", s.jreFolder, s.jreName, h.jreVersion);
  if (!h.appVersion.empty())
    return componentLaunchFile(s, "app", &add("the application", s.appFolder, s.appName, h.appVersion).generated);
  return {};
}

// Every check that can fail, in the order a vendor would fix them; nothing is packed yet.
util::Result plan(const WrapperSettings& s, Plan* p) {
  if (util::Result r = planHeader(s, &p->header); !r.ok()) return r;
  if (util::Result r = checkInputs(s, &p->header); !r.ok()) return r;
  p->params = s.params;
  // jre_name goes first, ahead of the parameters given, and then passes through checkParams with
  // them.
  if (!s.jreName.empty()) p->params.insert(p->params.begin(), {"jre_name", s.jreName});
  // Their own checks name the header field or parameter; a config's name says where it came from.
  for (util::Result r : {format::checkHeader(p->header), format::checkParams(p->params)})
    if (!r.ok()) return s.configFile.empty() ? r : util::Result::failed(s.configFile + ": " + r.message());
  return planComponents(s, p);
}

// The records in installer order: the LZMA tool and the splash, then each
// component archive followed by its version file (the runtime has none).
std::vector<TailRecord> records(const WrapperSettings& s, const Plan& p) {
  std::vector<TailRecord> out;
  const format::HeaderValues& h = p.header;
  // Appends every component whose record name matches; a name that matches nothing adds no record.
  auto archive = [&](const std::string& recordName) {
    for (const Component& c : p.components)
      if (c.recordName == recordName) out.push_back({c.recordName, c.archivePath, "", 0});
  };
  if (!h.guVersion.empty()) {
    out.push_back({format::kLzmaToolName, s.lzma64, "", 0});
    out.push_back({format::kSplashFileName, s.splashPng, "", 0});
    archive(format::archiveName(format::kGuComponent, h.guVersion));
    // The version file is an inline record (empty sourcePath) whose bytes are the normalised
    // version itself.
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
  // done is passed to each compressor, and total is the sum of the folders' sizes; the progress
  // bar reads both.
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
    // The bar lives only in this block, so it is destroyed after every thread has joined. It is
    // given stderr only when progress lines are wanted.
    ProgressBar bar(progress ? stderr : nullptr, &done, &total);
    std::vector<std::thread> threads;
    for (Component& c : *components) {
      // Each thread touches only its own Component, the shared const privateKey and the atomic
      // done. The vector is not resized while the threads run, so &c stays valid.
      threads.emplace_back([&c, &privateKey, &done] {
        // The plain archive is written next to the final one with ".p2" appended, compressed into
        // archivePath, and then removed whether or not either step succeeded.
        std::string plain = c.archivePath + ".p2";
        c.packed = writeComponentArchive(c.folder, plain, privateKey, c.generated);
        if (c.packed.ok()) c.packed = archive::compressLzma(plain, c.archivePath, &done);
        unlink(plain.c_str());
      });
    }
    for (std::thread& t : threads) t.join();
  }
  // Failures are checked only after all threads are done. The first failing component in vector
  // order is the one reported.
  for (const Component& c : *components) {
    if (!c.packed.ok())
      return util::Result::failed("cannot pack " + c.what + " from " + c.folder + ": " + c.packed.message());
  }
  return {};
}

}  // namespace

std::string inputName(const WrapperSettings& s, const std::string& description, const std::string& flag,
                      const std::string& key) {
  // For example, with config "app.toml" and key "runtime.folder" this gives "app.toml:
  // runtime.folder"; without a config it gives "the runtime folder (--jre)".
  return s.configFile.empty() ? description + " (" + flag + ")" : s.configFile + ": " + key;
}

util::Result checkComponentClassPath(const WrapperSettings& s, const std::string& component) {
  const bool app = component == "app";
  // Any component other than "app" is treated as gu here, and in componentLaunchFile as well.
  const std::optional<LaunchFileFields>& launch = app ? s.appLaunch : s.guLaunch;
  if (!launch) return {};
  const bool config = !s.configFile.empty();
  ClassPathCheck check;
  check.folder = app ? s.appFolder : s.guFolder;
  check.entries = launch->classpath;
  check.optional = app ? s.appOptionalClassPath : s.guOptionalClassPath;
  check.label = config ? s.configFile + ": " + component + ".launch.class_path"
                       : "the " + component + " launch file's class path";
  check.optionalLabel = config ? component + ".optional_class_path" : "the optional class path";
  return checkClassPath(check);
}

util::Result componentLaunchFile(const WrapperSettings& s, const std::string& component,
                                 std::vector<GeneratedFile>* out) {
  const bool app = component == "app";
  const std::string what = !s.configFile.empty() ? s.configFile + ": " + component + ".launch"
                           : app                 ? "the application launch settings"
                                                 : "the DedarurAvuzuvo launch settings";
  // The app uses only its settings, and nothing is generated when they are absent. gu uses its
  // settings when given; otherwise it uses its folder's own launch file, rewritten only if the
  // application name differs.
  if (app) return launchFile(what, s.appLaunch, out);
  if (s.guLaunch) return launchFile(what, s.guLaunch, out);
  return guLaunchFileForApp(s.guFolder, s.appName, out);
}

// The plain archive goes in a scratch folder that is removed when this function returns. The
// output's PendingFile is created only after the plain archive succeeds, then receives the
// compressed bytes and is committed with mode 0644.
util::Result buildComponentArchive(const std::string& folder, const std::string& privateKey,
                                   const std::string& output, const std::vector<GeneratedFile>& generated) {
  TempFolder scratch;
  if (scratch.path().empty()) {
    return util::Result::failed(std::string("cannot create a scratch folder: ") + strerror(errno));
  }
  std::string plain = scratch.path() + "/archive.p2";
  PendingFile out;
  if (util::Result r = writeComponentArchive(folder, plain, privateKey, generated); !r.ok()) return r;
  if (util::Result r = out.create(output); !r.ok()) return r;
  if (util::Result r = archive::compressLzmaInto(plain, out.stream(), output); !r.ok()) return r;
  return out.commit(0644);
}

util::Result buildWrapper(const WrapperSettings& settings, FILE* progress) {
  Plan p;
  if (util::Result r = plan(settings, &p); !r.ok()) return r;
  // Holds the plain and compressed archives until buildWrapper returns, after writeTail has copied
  // them into the installer.
  TempFolder scratch;
  if (scratch.path().empty()) {
    return util::Result::failed(std::string("cannot create a scratch folder: ") + strerror(errno));
  }
  // For example, "<scratch>/" followed by the record name. records() reads these paths, so this
  // step must come before the call to it.
  for (Component& c : p.components) c.archivePath = scratch.path() + "/" + c.recordName;
  const std::vector<TailRecord> tail = records(settings, p);
  // Repeats the header and parameter checks and adds the record paths, which plan could not see,
  // before any file is created.
  if (util::Result r = checkTail(p.header, tail, p.params); !r.ok()) return r;
  // Made before packing, so an output folder that cannot take the file is
  // reported at once; it stays hidden under its temporary name until complete.
  PendingFile out;
  if (util::Result r = out.create(settings.output); !r.ok()) return r;

  if (settings.privateKey.empty() && !p.components.empty())
    fprintf(stderr, "tessaron-pack: warning: no signing key (%s): the archives are unsigned, and the installer's "
            "launcher will accept any archive in their place\n",
            settings.configFile.empty() ? "--key" : (settings.configFile + ": key").c_str());
  if (!p.header.jreVersion.empty()) {
    std::string warning = runtimeImageWarning(settings.jreFolder);
    if (!warning.empty()) fprintf(stderr, "tessaron-pack: %s\n", warning.c_str());
  }
  // Packing starts only after every check and the output's creation have succeeded, so the slow
  // step never runs for a build that would fail anyway.
  if (util::Result r = packAll(&p.components, settings.privateKey, progress); !r.ok()) return r;
  say(progress, "Writing " + settings.output);
  if (util::Result r = writeTail(out.stream(), settings.stub, p.header, tail, p.params); !r.ok()) return r;
  // Mode 0755 makes the installer executable. Until this rename succeeds, the output exists only
  // under its hidden temporary name.
  return out.commit(0755);
}

}  // namespace pack

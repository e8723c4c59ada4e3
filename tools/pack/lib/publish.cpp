/*
 * Publishes a component into an update folder, and separately publishes a signed key list.
 * Settings are checked first, then every file is built in a working folder inside the output
 * folder, so each finished file reaches its final name by a rename within one file system. For a
 * component, the archive is packed and hashed, patches from earlier versions are added, and the
 * signed metadata and version file are written. They are renamed into place in that order, so the
 * version file is always the last to appear. publishSettingsFromConfig fills PublishSettings from
 * a build config for publishComponent to use.
 */
#include "publish.h"

#include <sys/stat.h>
#include <tomcrypt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "archive_writer.h"
#include "format/names.h"
#include "inputs.h"
#include "util/holders.h"
#include "temp_folder.h"
#include "util/text.h"
#include "wrapper.h"

namespace pack {

namespace {

// Creates each prefix that ends before a '/', then the whole path, accepting prefixes that already
// exist. For "a/b" it makes "a", then "a/b". Starting at 1 skips an empty prefix for an absolute
// path. EEXIST can also mean a plain file, so the final stat insists that the result is a
// directory.
bool makeFolders(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

util::Result writeText(const std::string& path, const std::string& text) {
  // The file is created or truncated, never appended to.
  util::UniqueFile out(fopen(path.c_str(), "wb"));
  if (!out) return util::Result::failed("cannot create " + path + ": " + strerror(errno));
  // The write result is kept rather than returned at once, so the file is still closed. A failure
  // that only shows when close flushes is then reported too.
  bool written = fwrite(text.data(), 1, text.size(), out.get()) == text.size();
  if (out.close() != 0 || !written) return util::Result::failed("cannot write " + path + ": " + strerror(errno));
  return {};
}

util::Result moveInto(const std::string& from, const std::string& to) {
  // The rename would replace a link, not follow it; still, a link there is someone else's doing.
  struct stat st;
  // lstat, unlike stat, sees the link itself rather than its target.
  if (lstat(to.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return util::Result::failed("the output " + to + " is a symbolic link; refusing to write through or over it");
  // rename replaces an existing file of that name in one step, so a reader sees either the old
  // file or the new one.
  if (rename(from.c_str(), to.c_str()) != 0)
    return util::Result::failed("cannot rename into " + to + ": " + strerror(errno));
  return {};
}

util::Result prepare(const std::string& out) {
  // An empty path is refused before makeFolders, which would otherwise just test stat("").
  if (out.empty()) return util::Result::failed("an output folder is required");
  if (!makeFolders(out)) return util::Result::failed("cannot create the folder " + out + ": " + strerror(errno));
  return {};
}

bool present(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A client installs the archive and then starts the component through its
// launch file; a runtime is started by what runs on it and has none.
util::Result checkStartable(const PublishSettings& s) {
  struct stat st;
  // Without a folder to look in, there is nothing to check here.
  if (stat(s.from.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};  // packing names that
  for (const GeneratedFile& g : s.generated)
    if (g.recordPath == kLaunchFileName) return {};
  // A folder holding bin/java is taken as a runtime, which needs no launch file.
  if (present(s.from + "/" + kLaunchFileName) || present(s.from + "/bin/java")) return {};
  return util::Result::failed(
      "the folder " + s.from + " has no launch file (" + kLaunchFileName +
      "), so no client could start what it installs: publish with the build config, which writes the launch file "
      "from its [app.launch] as build does (publish --config app.toml --component app --out FOLDER), or write one "
      "into the folder first (tessaron-pack launch-file)");
}

void say(FILE* progress, const std::string& line) {
  // With a null progress stream, the messages are dropped.
  if (progress) fprintf(progress, "%s\n", line.c_str());
}

// The patches from the newest earlier versions into work, each named in
// metadata and names; one that fails or saves nothing is left out.
void writePatches(const PublishSettings& s, const std::string& work, const std::string& archive,
                  UpdateMetadata* metadata, std::vector<std::string>* names, FILE* progress) {
  // out is searched before the --previous folders, since earlier versions of this component are
  // normally published there.
  std::vector<std::string> folders = {s.out};
  folders.insert(folders.end(), s.previous.begin(), s.previous.end());
  for (const EarlierArchive& from : earlierArchives(s.name, metadata->version, folders, s.patches)) {
    const std::string name = format::patchName(s.name, from.version, metadata->version);
    PatchSummary patch;
    util::Result r = writePatch(s.name, from, metadata->version, work + "/" + archive, s.privateKey,
                                work + "/" + name, &patch);
    // A patch that saves nothing is dropped even when it was written correctly. For example, a
    // 5,000-byte patch against a 4,800-byte archive is left out.
    if (r.ok() && patch.length >= metadata->length)
      r = util::Result::failed("it would be " + std::to_string(patch.length) + " bytes, no smaller than the archive");
    if (!r.ok()) {
      // Removes the partial or unwanted patch file. It is also never named in names, so it is
      // never renamed into out.
      remove((work + "/" + name).c_str());
      say(progress, "No patch from version " + from.version + ": " + r.message());
      continue;
    }
    say(progress, "Patch from version " + from.version + ": " + name + ", " + std::to_string(patch.length) +
                      " bytes (" + std::to_string(patch.changed) + " changed, " + std::to_string(patch.added) +
                      " added, " + std::to_string(patch.removed) + " removed; the archive is " +
                      std::to_string(metadata->length) + " bytes)");
    // The metadata line and the file to move are added together, so every patch the metadata names
    // gets published.
    metadata->patches.push_back(patch);
    names->push_back(name);
  }
}

std::string utcText(time_t at) {
  struct tm parts;
  char text[32];
  // An empty result means failure; writeUpdateMetadata refuses it. The 32-byte buffer holds a
  // four-digit-year time of 20 characters plus its terminator. strftime returns 0 when the text
  // does not fit.
  if (!gmtime_r(&at, &parts) || strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) return "";
  return text;
}

}  // namespace

std::string updateMetadataName(const std::string& component) { return "Tessaron-" + component + "-update.p2"; }

util::Result sha256OfFile(const std::string& path, std::string* hex) {
  // Opened in binary mode, so the hash covers the exact bytes on disk.
  util::UniqueFile in(fopen(path.c_str(), "rb"));
  if (!in) {
    return util::Result::failed("cannot open " + path + ": " + strerror(errno));
  }
  hash_state state;
  sha256_init(&state);
  // The file is hashed in 64 KiB pieces, so a large archive is never held whole in memory.
  std::vector<unsigned char> buffer(1 << 16);
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), in.get())) > 0)
    sha256_process(&state, buffer.data(), static_cast<unsigned long>(n));
  // fread returns 0 both at end of file and on error; ferror tells the two apart.
  if (ferror(in.get())) {
    return util::Result::failed("cannot read " + path + ": " + strerror(errno));
  }
  unsigned char digest[32];
  sha256_done(&state, digest);
  // Two hex characters for each of the 32 digest bytes, plus the terminator: 65 bytes.
  char text[2 * sizeof digest + 1];
  util::bytesToHex(text, digest, static_cast<int>(sizeof digest));
  *hex = text;
  return {};
}

util::Result writeUpdateMetadata(const UpdateMetadata& metadata, const std::string& privateKey,
                                 const std::string& path) {
  // The expiry is converted before any file is created, so a bad time leaves nothing behind.
  std::string expires = utcText(metadata.expires);
  if (expires.empty()) {
    return util::Result::failed("the expiry time cannot be written as a UTC time");
  }
  std::string text = "name " + metadata.name + "\nversion " + metadata.version + "\nlength " +
                     std::to_string(metadata.length) + "\nsha256 " + metadata.sha256Hex + "\nexpires " + expires + "\n";
  for (const PatchSummary& patch : metadata.patches)
    text += "patch-" + patch.from + " " + std::to_string(patch.length) + " " + patch.sha256Hex + "\n";
  {
    util::UniqueFile file(fopen(path.c_str(), "wb"));
    if (!file) {
      return util::Result::failed("cannot create " + path + ": " + strerror(errno));
    }
    util::Result written = writeBytesRecord(file.get(), kUpdateMetadataRecord, text, 0);
    // Close runs even after a failed write, and the write error is returned first because its
    // message is more specific.
    bool closed = file.close() == 0;
    if (!written.ok()) return written;
    if (!closed) return util::Result::failed("cannot write " + path);
  }
  return signArchive(path, privateKey);
}

util::Result publishComponent(const PublishSettings& settings, FILE* progress) {
  // The component name is checked with an empty label. The message here then states the rule
  // itself.
  if (settings.name.empty() || !checkComponentName("", settings.name).ok())
    return util::Result::failed("the component name \"" + settings.name + "\" must be non-empty, without '-' or '/'");
  std::string version;
  // The normalised version is used for file names and metadata, while settings.version keeps the
  // text as given.
  if (util::Result r = normaliseVersion("version", settings.version, &version); !r.ok()) return r;
  if (settings.privateKey.empty()) return util::Result::failed("published archives must be signed: --key is required");
  if (settings.from.empty()) return util::Result::failed("the folder to publish is required");
  // The range is checked here so that the expiry arithmetic below stays within bounds.
  if (settings.expiresDays < 1 || settings.expiresDays > 3650)
    return util::Result::failed("--expires must be 1 to 3650 days, not " + std::to_string(settings.expiresDays));
  if (settings.patches < 0 || settings.patches > 20)
    return util::Result::failed("--patches must be 0 to 20 versions, not " + std::to_string(settings.patches));
  for (const std::string& folder : settings.previous) {
    struct stat st;
    // Each --previous folder must exist now, rather than being silently skipped when patches are
    // searched.
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return util::Result::failed("--previous: " + folder + " is not a folder of earlier published archives");
  }
  // The launch-file check runs before the output folder is created, so a refused publish leaves no
  // new folder behind.
  if (util::Result r = checkStartable(settings); !r.ok()) return r;
  if (util::Result r = prepare(settings.out); !r.ok()) return r;

  // Inside the update folder, so every finished file reaches its name by a rename.
  TempFolder work(settings.out, ".tessaron-publish");
  // An empty path is how TempFolder reports that it could not create the folder.
  if (work.path().empty()) return util::Result::failed("cannot create a working folder in " + settings.out);
  const std::string archive = format::archiveName(settings.name, version);
  const std::string versionFile = format::versionFileName(settings.name);
  if (util::Result r = buildComponentArchive(settings.from, settings.privateKey, work.path() + "/" + archive,
                                             settings.generated);
      !r.ok())
    return r;
  UpdateMetadata metadata;
  metadata.name = settings.name;
  metadata.version = version;
  // Expiry counts whole days from now. For example, 30 days adds 30 × 86,400 = 2,592,000 seconds.
  metadata.expires = time(nullptr) + static_cast<time_t>(settings.expiresDays) * 24 * 3600;
  struct stat st;
  // The length is that of the finished archive, read back from disk, and is what the metadata
  // states as its size.
  if (stat((work.path() + "/" + archive).c_str(), &st) != 0) return util::Result::failed("cannot read back " + archive);
  metadata.length = static_cast<uint64_t>(st.st_size);
  const std::string metadataFile = updateMetadataName(settings.name);
  if (util::Result r = sha256OfFile(work.path() + "/" + archive, &metadata.sha256Hex); !r.ok()) return r;
  // files lists only what will be renamed into out: the archive first, then each patch
  // writePatches accepts.
  std::vector<std::string> files = {archive};
  writePatches(settings, work.path(), archive, &metadata, &files, progress);
  if (util::Result r = writeUpdateMetadata(metadata, settings.privateKey, work.path() + "/" + metadataFile); !r.ok())
    return r;
  if (util::Result r = writeText(work.path() + "/" + versionFile, version + "\n"); !r.ok()) return r;
  // The archive and patches first: a client that reads the new metadata or version file must find them.
  files.push_back(metadataFile);
  files.push_back(versionFile);
  // The first failed rename stops the loop. Files already moved stay in out, and the version file
  // moves only if all earlier renames succeed.
  for (const std::string& name : files)
    if (util::Result r = moveInto(work.path() + "/" + name, settings.out + "/" + name); !r.ok()) return r;
  return {};
}

util::Result publishSettingsFromConfig(const WrapperSettings& c, const std::string& component, PublishSettings* out) {
  // Each row pairs a component with its name, version and folder, plus the config keys named in
  // messages. gu has a fixed name and so no key for it.
  struct {
    const char* component;
    std::string name, version, folder;
    const char *nameKey, *versionKey, *folderKey;
  } choices[] = {
      {"app", c.appName, c.appVersion, c.appFolder, "installer.app_name", "app.version", "app.folder"},
      {"gu", format::kGuComponent, c.guVersion, c.guFolder, "", "gu.version", "gu.folder"},
      {"runtime", c.jreName, c.jreVersion, c.jreFolder, "runtime.name", "runtime.version", "runtime.folder"},
  };
  const std::string& file = c.configFile;
  for (const auto& choice : choices) {
    if (component != choice.component) continue;
    // Values are checked in key order (name, version, folder, key), so the first missing or wrong
    // one is the one reported.
    if (choice.name.empty()) return util::Result::failed(file + ": " + choice.nameKey + " is not given");
    if (util::Result r = checkComponentName(file + ": " + choice.nameKey, choice.name); !r.ok()) return r;
    if (choice.version.empty()) return util::Result::failed(file + ": " + choice.versionKey + " is not given");
    std::string version;
    if (util::Result r = normaliseVersion(file + ": " + choice.versionKey, choice.version, &version); !r.ok())
      return r;
    if (util::Result r = checkFolder(file + ": " + choice.folderKey, choice.folder); !r.ok()) return r;
    if (c.privateKey.empty())
      return util::Result::failed(file + ": key is not given, and published archives must be signed");
    out->name = choice.name;
    // The version is passed through as written in the config. publishComponent normalises it
    // again.
    out->version = choice.version;
    out->from = choice.folder;
    out->privateKey = c.privateKey;
    // Cleared so that a reused PublishSettings carries no launch file from an earlier call.
    out->generated.clear();
    // A runtime is started by what runs on it, so it needs no launch file and no class path check.
    if (component == "runtime") return {};
    const bool launchGiven = component == "app" ? c.appLaunch.has_value() : c.guLaunch.has_value();
    // A launch file is required either from the config's [component.launch] or already present in
    // the folder.
    if (!launchGiven && !present(choice.folder + "/" + kLaunchFileName))
      return util::Result::failed(file + ": " + component + ".launch is not given, and " + choice.folder +
                                  " has no launch file (" + kLaunchFileName + ") either");
    if (util::Result r = checkComponentClassPath(c, component); !r.ok()) return r;
    // Fills generated with the launch file built from the config, for buildComponentArchive to put
    // in place of the folder's own.
    return componentLaunchFile(c, component, &out->generated);
  }
  return util::Result::failed("the component \"" + component + "\" is not one of app, gu, runtime");
}

util::Result publishKeyList(const std::vector<std::string>& publicKeysHex, const std::string& privateKey,
                            const std::string& out, long long sequence) {
  if (publicKeysHex.empty()) return util::Result::failed("the key list names no key");
  // Each key must be non-empty, even-length hex. For example, "abc" is refused as odd. Only the
  // first 40 characters are echoed in the message.
  for (const std::string& key : publicKeysHex)
    if (key.empty() || key.size() % 2 != 0 || key.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return util::Result::failed("not a public key text (hexadecimal DER): " + key.substr(0, 40));
  if (privateKey.empty()) return util::Result::failed("the key list must be signed: --key is required");
  if (util::Result r = prepare(out); !r.ok()) return r;

  TempFolder work(out, ".tessaron-publish");
  if (work.path().empty()) return util::Result::failed("cannot create a working folder in " + out);
  // A negative sequence takes the current time in seconds. Later lists then get larger numbers,
  // which clients require.
  long long number = sequence < 0 ? static_cast<long long>(time(nullptr)) : sequence;
  // The sequence line comes first, then one key per line, in the order given.
  std::string text = format::kKeyListSequence + std::to_string(number) + "\n";
  for (const std::string& key : publicKeysHex) text += key + "\n";
  const std::string list = work.path() + "/" + format::kKeyListName;
  util::UniqueFile file(fopen(list.c_str(), "wb"));
  if (!file) return util::Result::failed("cannot create " + list + ": " + strerror(errno));
  util::Result written = writeBytesRecord(file.get(), format::kKeyListRecord, text, 0);
  bool closed = file.close() == 0;
  if (!written.ok()) return written;
  if (!closed) return util::Result::failed("cannot write " + list);
  // The list is signed in the working folder before the rename, so out only ever holds a signed
  // list.
  if (util::Result r = signArchive(list, privateKey); !r.ok()) return r;
  return moveInto(list, out + "/" + format::kKeyListName);
}

}  // namespace pack

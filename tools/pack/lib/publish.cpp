#include "publish.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive_writer.h"
#include "format/names.h"
#include "inputs.h"
#include "util/holders.h"
#include "temp_folder.h"
#include "wrapper.h"

namespace pack {

namespace {

util::Status fail(std::string* error, const std::string& message) {
  *error = message;
  return util::Status::kFailed;
}

bool makeFolders(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

util::Status writeText(const std::string& path, const std::string& text, std::string* error) {
  util::UniqueFile out(fopen(path.c_str(), "wb"));
  if (!out) return fail(error, "cannot create " + path + ": " + strerror(errno));
  bool written = fwrite(text.data(), 1, text.size(), out.get()) == text.size();
  if (out.close() != 0 || !written) return fail(error, "cannot write " + path + ": " + strerror(errno));
  return util::Status::kOk;
}

util::Status moveInto(const std::string& from, const std::string& to, std::string* error) {
  // The rename would replace a link, not follow it; still, a link there is someone else's doing.
  struct stat st;
  if (lstat(to.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return fail(error, "the output " + to + " is a symbolic link; refusing to write through or over it");
  if (rename(from.c_str(), to.c_str()) != 0) return fail(error, "cannot rename into " + to + ": " + strerror(errno));
  return util::Status::kOk;
}

util::Status prepare(const std::string& out, std::string* error) {
  if (out.empty()) return fail(error, "an output folder is required");
  if (!makeFolders(out)) return fail(error, "cannot create the folder " + out + ": " + strerror(errno));
  return util::Status::kOk;
}

}  // namespace

util::Status publishComponent(const PublishSettings& settings, std::string* error) {
  std::string ignored;
  if (settings.name.empty() || !checkComponentName("", settings.name, &ignored))
    return fail(error, "the component name \"" + settings.name + "\" must be non-empty, without '-' or '/'");
  std::string version;
  if (!normaliseVersion("version", settings.version, &version, error)) return util::Status::kFailed;
  if (settings.privateKey.empty()) return fail(error, "published archives must be signed: --key is required");
  if (settings.from.empty()) return fail(error, "the folder to publish is required");
  if (!util::ok(prepare(settings.out, error))) return util::Status::kFailed;

  // Inside the update folder, so every finished file reaches its name by a rename.
  TempFolder work(settings.out, ".tessaron-publish");
  if (work.path().empty()) return fail(error, "cannot create a working folder in " + settings.out);
  const std::string archive = format::archiveName(settings.name, version);
  const std::string versionFile = format::versionFileName(settings.name);
  if (!buildComponentArchive(settings.from, settings.privateKey, work.path() + "/" + archive, error))
    return util::Status::kFailed;
  if (!util::ok(writeText(work.path() + "/" + versionFile, version + "\n", error))) return util::Status::kFailed;
  // The archive first: a client that reads the new version file must find its archive.
  if (!util::ok(moveInto(work.path() + "/" + archive, settings.out + "/" + archive, error)) ||
      !util::ok(moveInto(work.path() + "/" + versionFile, settings.out + "/" + versionFile, error)))
    return util::Status::kFailed;
  return util::Status::kOk;
}

util::Status publishKeyList(const std::vector<std::string>& publicKeysHex, const std::string& privateKey,
                            const std::string& out, std::string* error) {
  if (publicKeysHex.empty()) return fail(error, "the key list names no key");
  for (const std::string& key : publicKeysHex)
    if (key.empty() || key.size() % 2 != 0 || key.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return fail(error, "not a public key text (hexadecimal DER): " + key.substr(0, 40));
  if (privateKey.empty()) return fail(error, "the key list must be signed: --key is required");
  if (!util::ok(prepare(out, error))) return util::Status::kFailed;

  TempFolder work(out, ".tessaron-publish");
  if (work.path().empty()) return fail(error, "cannot create a working folder in " + out);
  std::string text;
  for (const std::string& key : publicKeysHex) text += key + "\n";
  const std::string list = work.path() + "/" + kKeyListName;
  util::UniqueFile file(fopen(list.c_str(), "wb"));
  if (!file) return fail(error, "cannot create " + list + ": " + strerror(errno));
  bool written = writeBytesRecord(file.get(), kKeyListRecord, text, 0, error);
  if (file.close() != 0 || !written) return fail(error, error->empty() ? "cannot write " + list : *error);
  if (!signArchive(list, privateKey, error)) return util::Status::kFailed;
  return moveInto(list, out + "/" + kKeyListName, error);
}

}  // namespace pack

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

std::string utcText(time_t at) {
  struct tm parts;
  char text[32];
  if (!gmtime_r(&at, &parts) || strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) return "";
  return text;
}

}  // namespace

std::string updateMetadataName(const std::string& component) { return "Tessaron-" + component + "-update.p2"; }

bool sha256OfFile(const std::string& path, std::string* hex, std::string* error) {
  util::UniqueFile in(fopen(path.c_str(), "rb"));
  if (!in) {
    *error = "cannot open " + path + ": " + strerror(errno);
    return false;
  }
  hash_state state;
  sha256_init(&state);
  std::vector<unsigned char> buffer(1 << 16);
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), in.get())) > 0)
    sha256_process(&state, buffer.data(), static_cast<unsigned long>(n));
  if (ferror(in.get())) {
    *error = "cannot read " + path + ": " + strerror(errno);
    return false;
  }
  unsigned char digest[32];
  sha256_done(&state, digest);
  char text[2 * sizeof digest + 1];
  util::bytesToHex(text, digest, static_cast<int>(sizeof digest));
  *hex = text;
  return true;
}

bool writeUpdateMetadata(const UpdateMetadata& metadata, const std::string& privateKey, const std::string& path,
                         std::string* error) {
  std::string expires = utcText(metadata.expires);
  if (expires.empty()) {
    *error = "the expiry time cannot be written as a UTC time";
    return false;
  }
  std::string text = "name " + metadata.name + "\nversion " + metadata.version + "\nlength " +
                     std::to_string(metadata.length) + "\nsha256 " + metadata.sha256Hex + "\nexpires " + expires + "\n";
  {
    util::UniqueFile file(fopen(path.c_str(), "wb"));
    if (!file) {
      *error = "cannot create " + path + ": " + strerror(errno);
      return false;
    }
    bool written = writeBytesRecord(file.get(), kUpdateMetadataRecord, text, 0, error);
    if (file.close() != 0 || !written) {
      if (error->empty()) *error = "cannot write " + path;
      return false;
    }
  }
  return signArchive(path, privateKey, error);
}

util::Status publishComponent(const PublishSettings& settings, std::string* error) {
  std::string ignored;
  if (settings.name.empty() || !checkComponentName("", settings.name, &ignored))
    return fail(error, "the component name \"" + settings.name + "\" must be non-empty, without '-' or '/'");
  std::string version;
  if (!normaliseVersion("version", settings.version, &version, error)) return util::Status::kFailed;
  if (settings.privateKey.empty()) return fail(error, "published archives must be signed: --key is required");
  if (settings.from.empty()) return fail(error, "the folder to publish is required");
  if (settings.expiresDays < 1 || settings.expiresDays > 3650)
    return fail(error, "--expires must be 1 to 3650 days, not " + std::to_string(settings.expiresDays));
  if (!util::ok(prepare(settings.out, error))) return util::Status::kFailed;

  // Inside the update folder, so every finished file reaches its name by a rename.
  TempFolder work(settings.out, ".tessaron-publish");
  if (work.path().empty()) return fail(error, "cannot create a working folder in " + settings.out);
  const std::string archive = format::archiveName(settings.name, version);
  const std::string versionFile = format::versionFileName(settings.name);
  if (!buildComponentArchive(settings.from, settings.privateKey, work.path() + "/" + archive, error))
    return util::Status::kFailed;
  UpdateMetadata metadata;
  metadata.name = settings.name;
  metadata.version = version;
  metadata.expires = time(nullptr) + static_cast<time_t>(settings.expiresDays) * 24 * 3600;
  struct stat st;
  if (stat((work.path() + "/" + archive).c_str(), &st) != 0) return fail(error, "cannot read back " + archive);
  metadata.length = static_cast<uint64_t>(st.st_size);
  const std::string metadataFile = updateMetadataName(settings.name);
  if (!sha256OfFile(work.path() + "/" + archive, &metadata.sha256Hex, error) ||
      !writeUpdateMetadata(metadata, settings.privateKey, work.path() + "/" + metadataFile, error))
    return util::Status::kFailed;
  if (!util::ok(writeText(work.path() + "/" + versionFile, version + "\n", error))) return util::Status::kFailed;
  // The archive first: a client that reads the new metadata or version file must find its archive.
  if (!util::ok(moveInto(work.path() + "/" + archive, settings.out + "/" + archive, error)) ||
      !util::ok(moveInto(work.path() + "/" + metadataFile, settings.out + "/" + metadataFile, error)) ||
      !util::ok(moveInto(work.path() + "/" + versionFile, settings.out + "/" + versionFile, error)))
    return util::Status::kFailed;
  return util::Status::kOk;
}

util::Status publishKeyList(const std::vector<std::string>& publicKeysHex, const std::string& privateKey,
                            const std::string& out, std::string* error, long long sequence) {
  if (publicKeysHex.empty()) return fail(error, "the key list names no key");
  for (const std::string& key : publicKeysHex)
    if (key.empty() || key.size() % 2 != 0 || key.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return fail(error, "not a public key text (hexadecimal DER): " + key.substr(0, 40));
  if (privateKey.empty()) return fail(error, "the key list must be signed: --key is required");
  if (!util::ok(prepare(out, error))) return util::Status::kFailed;

  TempFolder work(out, ".tessaron-publish");
  if (work.path().empty()) return fail(error, "cannot create a working folder in " + out);
  std::string text = "sequence " + std::to_string(sequence < 0 ? static_cast<long long>(time(nullptr)) : sequence) + "\n";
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

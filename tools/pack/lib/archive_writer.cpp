#include "archive_writer.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/verify.h"
#include "format/records.h"
#include "keys.h"
#include "util/holders.h"

using util::UniqueDir;
using util::UniqueFile;
using util::UniqueMem;
using util::ok;
using crypto::HashState;
using crypto::doFinal;
using crypto::initHash;
using crypto::updateHash;

namespace pack {
namespace {

constexpr size_t kHashChunk = 50000;

bool fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

struct FileEntry {
  std::string recordPath;
  std::string source;                     // the link's target for a link
  const std::string* bytes = nullptr;     // a generated file's content instead
};

struct Tree {
  std::vector<std::string> folders;
  std::vector<FileEntry> files;
};

std::string resolved(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

bool isInside(const std::string& path, const std::string& root) {
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// Pre-order walk in name order, so the archive is the same for the same tree.
// Links become copies of their targets: the installer never creates links.
bool collect(const std::string& folder, const std::string& realRoot, const std::string& prefix, Tree* tree,
             std::string* error) {
  UniqueDir dir(opendir(folder.c_str()));
  if (!dir) return fail(error, "cannot open folder " + folder + ": " + strerror(errno));
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(dir.get())) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
  }
  dir.reset();
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = folder + "/" + name;
    std::string recordPath = prefix.empty() ? name : prefix + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return fail(error, "cannot read " + path + ": " + strerror(errno));
    if (S_ISDIR(st.st_mode)) {
      tree->folders.push_back(recordPath);
      if (!collect(path, realRoot, recordPath, tree, error)) return false;
    } else if (S_ISREG(st.st_mode)) {
      tree->files.push_back({recordPath, path});
    } else if (S_ISLNK(st.st_mode)) {
      std::string target = resolved(path);
      if (target.empty()) return fail(error, "the link " + path + " leads nowhere");
      if (!isInside(target, realRoot))
        return fail(error, "the link " + path + " leads outside " + realRoot + " (to " + target + ")");
      struct stat targetStat;
      if (stat(target.c_str(), &targetStat) != 0 || !S_ISREG(targetStat.st_mode))
        return fail(error, "the link " + path + " does not lead to a regular file");
      tree->files.push_back({recordPath, target});
    } else {
      return fail(error, "not a file, folder or link: " + path);
    }
  }
  return true;
}

bool writeTree(FILE* out, const Tree& tree, std::string* error) {
  std::string why;
  for (const std::string& folder : tree.folders)
    if (!format::writeFolderRecord(out, folder, &why)) return fail(error, why);
  for (const FileEntry& file : tree.files) {
    bool ok = file.bytes ? format::writeBytesRecord(out, file.recordPath, *file.bytes, format::kRecordFile, &why)
                         : format::writeFileRecord(out, file.recordPath, file.source, format::kRecordFile, &why);
    if (!ok) return fail(error, why);
  }
  return true;
}

// The digest the installer recomputes: every byte of the file so far.
bool digestOf(FILE* in, UniqueMem<unsigned char>* digest, long long* size) {
  HashState state;
  if (!initHash(&state)) return false;
  std::vector<unsigned char> buffer(kHashChunk);
  *size = 0;
  for (;;) {
    size_t got = fread(buffer.data(), 1, buffer.size(), in);
    if (got > 0 && !updateHash(&state, buffer.data(), static_cast<int>(got))) return false;
    *size += static_cast<long long>(got);
    if (got < buffer.size()) break;
  }
  if (ferror(in)) return false;
  digest->reset(doFinal(&state));
  return static_cast<bool>(*digest);
}

}  // namespace

bool writeFileRecord(FILE* out, const std::string& recordPath, const std::string& sourcePath, int type,
                     std::string* error) {
  std::string why;
  return format::writeFileRecord(out, recordPath, sourcePath, type, error ? error : &why);
}

bool writeBytesRecord(FILE* out, const std::string& recordPath, const std::string& bytes, int type,
                      std::string* error) {
  std::string why;
  return format::writeBytesRecord(out, recordPath, bytes, type, error ? error : &why);
}

bool writeFolderRecord(FILE* out, const std::string& recordPath, std::string* error) {
  std::string why;
  return format::writeFolderRecord(out, recordPath, error ? error : &why);
}

bool writeComponentArchive(const std::string& folder, const std::string& archivePath, const std::string& privateKeyPath,
                           std::string* error, const std::vector<GeneratedFile>& generated) {
  std::string realRoot = resolved(folder);
  if (realRoot.empty()) return fail(error, "cannot open folder " + folder + ": " + strerror(errno));
  Tree tree;
  if (!collect(realRoot, realRoot, "", &tree, error)) return false;
  for (const GeneratedFile& file : generated) {
    auto same = std::find_if(tree.files.begin(), tree.files.end(),
                             [&](const FileEntry& e) { return e.recordPath == file.recordPath; });
    if (same != tree.files.end())
      same->bytes = &file.bytes;
    else
      tree.files.push_back({file.recordPath, "", &file.bytes});
  }

  UniqueFile out(fopen(archivePath.c_str(), "wb"));
  if (!out) return fail(error, "cannot create " + archivePath + ": " + strerror(errno));
  bool written = writeTree(out.get(), tree, error);
  if (out.close() != 0 && written) written = fail(error, "cannot write " + archivePath + ": " + strerror(errno));
  if (written && !privateKeyPath.empty()) written = signArchive(archivePath, privateKeyPath, error);
  // A half-written archive must not be mistaken for a finished one.
  if (!written) remove(archivePath.c_str());
  return written;
}

bool signArchive(const std::string& archivePath, const std::string& privateKeyPath, std::string* error) {
  UniqueMem<unsigned char> digest;
  long long signedLength = 0;
  {
    UniqueFile in(fopen(archivePath.c_str(), "rb"));
    if (!in) return fail(error, "cannot open " + archivePath + ": " + strerror(errno));
    if (!digestOf(in.get(), &digest, &signedLength)) return fail(error, "cannot hash " + archivePath);
  }
  std::string signatureHex;
  if (!signDigest(privateKeyPath, digest.get(), &signatureHex, error)) return false;

  UniqueFile out(fopen(archivePath.c_str(), "ab"));
  if (!out) return fail(error, "cannot append to " + archivePath + ": " + strerror(errno));
  std::string why;
  bool written = format::writeSignatureBlock(out.get(), signedLength, signatureHex, &why);
  bool closed = out.close() == 0;
  if (!written) return fail(error, why);
  if (!closed) return fail(error, "cannot write the signature block to " + archivePath);
  return true;
}

}  // namespace pack

/*
 * Builds a component archive from a folder and can sign it. collect walks the resolved tree in
 * sorted order into a Tree of folder paths and file entries. Generated files then replace or
 * extend those entries, and writeTree emits every folder record before any file record.
 * signArchive hashes the finished file and appends a signature block covering exactly the hashed
 * length. writeComponentArchive removes the archive whenever writing, closing or signing fails.
 * The three exported record writers only forward to the format layer.
 */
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

// Bytes read per fread while hashing the archive.
constexpr size_t kHashChunk = 50000;

// source is the file whose content is stored: the path itself for a regular file, or the resolved
// target for a link. When bytes is set it points at a GeneratedFile's content, used instead of
// source. It stays valid only while the generated vector does, which holds within
// writeComponentArchive.
struct FileEntry {
  std::string recordPath;
  std::string source;                     // the link's target for a link
  const std::string* bytes = nullptr;     // a generated file's content instead
};

struct Tree {
  std::vector<std::string> folders;
  std::vector<FileEntry> files;
};

// Empty when realpath fails, for example on a missing target or a link loop; errno is left for the
// caller's message.
std::string resolved(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// Requires a '/' right after the root, so "/a/bc" is not inside "/a/b" and the root itself is not
// inside.
bool isInside(const std::string& path, const std::string& root) {
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// Pre-order walk in name order, so the archive is the same for the same tree.
// Links become copies of their targets: the installer never creates links.
util::Result collect(const std::string& folder, const std::string& realRoot, const std::string& prefix, Tree* tree) {
  // The directory is read fully and closed before recursing, so no handle stays open while deeper
  // levels are walked.
  UniqueDir dir(opendir(folder.c_str()));
  if (!dir) return util::Result::failed("cannot open folder " + folder + ": " + strerror(errno));
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(dir.get())) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
  }
  dir.reset();
  // A byte-wise sort gives the same order on every run and file system.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = folder + "/" + name;
    std::string recordPath = prefix.empty() ? name : prefix + "/" + name;
    struct stat st;
    // lstat sees a link as a link instead of following it.
    if (lstat(path.c_str(), &st) != 0) return util::Result::failed("cannot read " + path + ": " + strerror(errno));
    if (S_ISDIR(st.st_mode)) {
      // The folder is recorded before its contents, so a parent's record always precedes its
      // children's.
      tree->folders.push_back(recordPath);
      if (util::Result r = collect(path, realRoot, recordPath, tree); !r.ok()) return r;
    } else if (S_ISREG(st.st_mode)) {
      tree->files.push_back({recordPath, path});
    } else if (S_ISLNK(st.st_mode)) {
      // The fully resolved target is compared with realRoot, itself resolved, so a chain of links
      // cannot escape by going through an outside path.
      std::string target = resolved(path);
      if (target.empty()) return util::Result::failed("the link " + path + " leads nowhere");
      if (!isInside(target, realRoot))
        return util::Result::failed("the link " + path + " leads outside " + realRoot + " (to " + target + ")");
      struct stat targetStat;
      if (stat(target.c_str(), &targetStat) != 0 || !S_ISREG(targetStat.st_mode))
        return util::Result::failed("the link " + path + " does not lead to a regular file");
      // The target's content is stored under the link's own record path.
      tree->files.push_back({recordPath, target});
    } else {
      return util::Result::failed("not a file, folder or link: " + path);
    }
  }
  return {};
}

util::Result writeTree(FILE* out, const Tree& tree) {
  // All folder records come first, so every file's folder already exists when the installer
  // reaches it.
  for (const std::string& folder : tree.folders)
    if (util::Result r = format::writeFolderRecord(out, folder); !r.ok()) return r;
  for (const FileEntry& file : tree.files) {
    util::Result written = file.bytes ? format::writeBytesRecord(out, file.recordPath, *file.bytes, format::kRecordFile)
                                      : format::writeFileRecord(out, file.recordPath, file.source, format::kRecordFile);
    if (!written.ok()) return written;
  }
  return {};
}

// The digest the installer recomputes: every byte of the file so far.
bool digestOf(FILE* in, UniqueMem<unsigned char>* digest, long long* size) {
  HashState state;
  if (!initHash(&state)) return false;
  std::vector<unsigned char> buffer(kHashChunk);
  *size = 0;
  // A read shorter than the buffer ends the loop, at end of file or on error; ferror afterwards
  // tells which. size counts the hashed bytes and becomes the signed length.
  for (;;) {
    size_t got = fread(buffer.data(), 1, buffer.size(), in);
    if (got > 0 && !updateHash(&state, buffer.data(), static_cast<int>(got))) return false;
    *size += static_cast<long long>(got);
    if (got < buffer.size()) break;
  }
  if (ferror(in)) return false;
  // digest takes ownership of doFinal's result; null means hashing failed.
  digest->reset(doFinal(&state));
  return static_cast<bool>(*digest);
}

}  // namespace

util::Result writeFileRecord(FILE* out, const std::string& recordPath, const std::string& sourcePath, int type) {
  return format::writeFileRecord(out, recordPath, sourcePath, type);
}

util::Result writeBytesRecord(FILE* out, const std::string& recordPath, const std::string& bytes, int type) {
  return format::writeBytesRecord(out, recordPath, bytes, type);
}

util::Result writeFolderRecord(FILE* out, const std::string& recordPath) {
  return format::writeFolderRecord(out, recordPath);
}

util::Result writeComponentArchive(const std::string& folder, const std::string& archivePath,
                                   const std::string& privateKeyPath, const std::vector<GeneratedFile>& generated) {
  // Resolving the root first makes the link checks in collect compare real paths; on failure errno
  // comes from realpath.
  std::string realRoot = resolved(folder);
  if (realRoot.empty()) return util::Result::failed("cannot open folder " + folder + ": " + strerror(errno));
  Tree tree;
  if (util::Result r = collect(realRoot, realRoot, "", &tree); !r.ok()) return r;
  for (const GeneratedFile& file : generated) {
    // A generated file with the record path of a collected file replaces that file's content in
    // place, keeping its position. Otherwise it is added after all collected files.
    auto same = std::find_if(tree.files.begin(), tree.files.end(),
                             [&](const FileEntry& e) { return e.recordPath == file.recordPath; });
    if (same != tree.files.end())
      same->bytes = &file.bytes;
    else
      tree.files.push_back({file.recordPath, "", &file.bytes});
  }

  UniqueFile out(fopen(archivePath.c_str(), "wb"));
  if (!out) return util::Result::failed("cannot create " + archivePath + ": " + strerror(errno));
  util::Result written = writeTree(out.get(), tree);
  // Closing flushes buffered data, so a write error may only show up here. It is reported only
  // when writing itself succeeded, so the first error wins.
  if (out.close() != 0 && written.ok())
    written = util::Result::failed("cannot write " + archivePath + ": " + strerror(errno));
  // Signing runs after the close, so the hash covers every byte written.
  if (written.ok() && !privateKeyPath.empty()) written = signArchive(archivePath, privateKeyPath);
  // A half-written archive must not be mistaken for a finished one.
  if (!written.ok()) remove(archivePath.c_str());
  return written;
}

util::Result signArchive(const std::string& archivePath, const std::string& privateKeyPath) {
  UniqueMem<unsigned char> digest;
  long long signedLength = 0;
  {
    UniqueFile in(fopen(archivePath.c_str(), "rb"));
    if (!in) return util::Result::failed("cannot open " + archivePath + ": " + strerror(errno));
    if (!digestOf(in.get(), &digest, &signedLength)) return util::Result::failed("cannot hash " + archivePath);
  }
  std::string signatureHex;
  if (util::Result r = signDigest(privateKeyPath, digest.get(), &signatureHex); !r.ok()) return r;

  // Append mode places the signature block after the hashed bytes; signedLength tells a reader how
  // many bytes the signature covers.
  UniqueFile out(fopen(archivePath.c_str(), "ab"));
  if (!out) return util::Result::failed("cannot append to " + archivePath + ": " + strerror(errno));
  util::Result written = format::writeSignatureBlock(out.get(), signedLength, signatureHex);
  // The file is closed before any result is returned; a write error is reported ahead of a close
  // error.
  bool closed = out.close() == 0;
  if (!written.ok()) return written;
  if (!closed) return util::Result::failed("cannot write the signature block to " + archivePath);
  return {};
}

}  // namespace pack

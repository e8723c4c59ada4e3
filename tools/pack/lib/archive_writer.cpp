#include "archive_writer.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "archive/verify.h"
#include "keys.h"
#include "util/holders.h"

namespace pack {
namespace {

constexpr size_t kCopyChunk = 1 << 16;
constexpr size_t kHashChunk = 50000;
constexpr char kSignatureBlockName[] = "tsArcSpBlock_DigitalSignature1";

bool fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// Every field is text closed by a NUL, the terminator included even for the last one.
bool writeField(FILE* out, const std::string& text) {
  return fwrite(text.data(), 1, text.size(), out) == text.size() && fputc('\0', out) != EOF;
}

bool writeFileHeader(FILE* out, const std::string& recordPath, long long length, int type) {
  return writeField(out, std::to_string(type)) && writeField(out, recordPath) &&
         writeField(out, std::to_string(length));
}

struct FileEntry {
  std::string recordPath;
  std::string source;  // the link's target for a link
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
  for (const std::string& folder : tree.folders)
    if (!writeFolderRecord(out, folder)) return fail(error, "cannot write the folder record " + folder);
  for (const FileEntry& file : tree.files)
    if (!writeFileRecord(out, file.recordPath, file.source))
      return fail(error, "cannot write the file record " + file.recordPath + " from " + file.source);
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

bool writeFileRecord(FILE* out, const std::string& recordPath, const std::string& sourcePath, int type) {
  UniqueFile in(fopen(sourcePath.c_str(), "rb"));
  struct stat st;
  if (!in || fstat(fileno(in.get()), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  long long remaining = static_cast<long long>(st.st_size);
  if (!writeFileHeader(out, recordPath, remaining, type)) return false;
  std::vector<char> buffer(kCopyChunk);
  while (remaining > 0) {
    size_t want = static_cast<size_t>(std::min<long long>(remaining, static_cast<long long>(buffer.size())));
    size_t got = fread(buffer.data(), 1, want, in.get());
    // A file that shrinks while it is read would leave a record shorter than its length field.
    if (got != want || fwrite(buffer.data(), 1, got, out) != got) return false;
    remaining -= static_cast<long long>(got);
  }
  return true;
}

bool writeBytesRecord(FILE* out, const std::string& recordPath, const std::string& bytes, int type) {
  return writeFileHeader(out, recordPath, static_cast<long long>(bytes.size()), type) &&
         fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
}

bool writeFolderRecord(FILE* out, const std::string& recordPath) {
  return writeField(out, "1") && writeField(out, recordPath);
}

bool writeComponentArchive(const std::string& folder, const std::string& archivePath, const std::string& privateKeyPath,
                           std::string* error) {
  std::string realRoot = resolved(folder);
  if (realRoot.empty()) return fail(error, "cannot open folder " + folder + ": " + strerror(errno));
  Tree tree;
  if (!collect(realRoot, realRoot, "", &tree, error)) return false;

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

  std::string lengthText = std::to_string(signedLength);
  // The block's length field counts the two fields after it, terminators included.
  size_t blockLength = lengthText.size() + 1 + signatureHex.size() + 1;
  UniqueFile out(fopen(archivePath.c_str(), "ab"));
  if (!out) return fail(error, "cannot append to " + archivePath + ": " + strerror(errno));
  bool written = writeField(out.get(), "0") && writeField(out.get(), kSignatureBlockName) &&
                 writeField(out.get(), std::to_string(blockLength)) && writeField(out.get(), lengthText) &&
                 writeField(out.get(), signatureHex);
  if (out.close() != 0 || !written) return fail(error, "cannot write the signature block to " + archivePath);
  return true;
}

}  // namespace pack

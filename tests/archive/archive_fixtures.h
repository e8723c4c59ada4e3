// Shared by the archive tests: archives built with our own writer, one signing
// key per test binary, and small file helpers.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "crypto/verify.h"
#include "archive_writer.h"
#include "format/fields.h"
#include "keys.h"
#include "testsupport.h"
#include "util/text.h"
#include "results.h"

using util::hexToBytes;
using crypto::loadDEREncodedPublicKey;

namespace fixtures {

// Writes an archive file record by record with the builder's functions.
inline void buildArchive(const std::string& path, const std::function<void(FILE*)>& records) {
  FILE* out = fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr) << path;
  records(out);
  ASSERT_EQ(fclose(out), 0);
}

// Lays the fields out itself: hostile archives need paths that the builder refuses.
inline void addFile(FILE* out, const std::string& recordPath, const std::string& content, int type = 0) {
  ASSERT_TRUE(format::writeField(out, std::to_string(type)) && format::writeField(out, recordPath) &&
              format::writeField(out, std::to_string(content.size())) &&
              fwrite(content.data(), 1, content.size(), out) == content.size())
      << recordPath;
}

inline void addFolder(FILE* out, const std::string& recordPath) {
  ASSERT_TRUE(ts::succeeded(pack::writeFolderRecord(out, recordPath))) << recordPath;
}

inline void truncateTo(const std::string& path, long size) { ASSERT_EQ(truncate(path.c_str(), size), 0); }

inline void flipByte(const std::string& path, long offset) {
  std::string bytes = ts::readFile(path);
  ASSERT_LT(offset, static_cast<long>(bytes.size()));
  bytes[static_cast<size_t>(offset)] ^= 0x01;
  ts::writeFile(path, bytes);
}

inline long fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

inline void writeScript(const std::string& path, const std::string& body) {
  ts::writeFile(path, "#!/bin/sh\n" + body);
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

// Every path below root (files, folders and links), relative, sorted.
inline void listTree(const std::string& root, const std::string& prefix, std::vector<std::string>* out) {
  for (const std::string& name : ts::listDir(root + (prefix.empty() ? "" : "/" + prefix))) {
    std::string relative = prefix.empty() ? name : prefix + "/" + name;
    out->push_back(relative);
    struct stat st;
    if (lstat((root + "/" + relative).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) listTree(root, relative, out);
  }
}

inline std::vector<std::string> treeOf(const std::string& root) {
  std::vector<std::string> paths;
  listTree(root, "", &paths);
  return paths;
}

// 4096-bit keys made once for the whole binary: generating one takes seconds.
// Key 1 stands for another vendor's key.
class SigningKey {
 public:
  static SigningKey& get(int which = 0) {
    if (which == 1) {
      static SigningKey other;
      return other;
    }
    static SigningKey key;
    return key;
  }
  const std::string& privateKeyPath() const { return privateKeyPath_; }
  Rsa_key* publicKey() const { return publicKey_; }

 private:
  SigningKey() {
    char folder[] = "/tmp/tessaron-key-XXXXXX";
    if (!mkdtemp(folder)) {
      ADD_FAILURE() << "mkdtemp failed";
      return;
    }
    dir_ = folder;
    privateKeyPath_ = dir_ + "/signing.der";
    std::string publicHex;
    if (util::Result r = pack::generateKeyPair(privateKeyPath_, &publicHex); !r.ok()) {
      ADD_FAILURE() << "key generation failed: " << r.message();
      return;
    }
    std::vector<unsigned char> der(publicHex.size() / 2 + 2);
    int length = hexToBytes(der.data(), static_cast<int>(der.size()), publicHex.c_str());
    publicKey_ = loadDEREncodedPublicKey(der.data(), length);
    if (!publicKey_) ADD_FAILURE() << "the generated public key does not load";
  }
  // Death-test children end with exit(), which runs this destructor too: only
  // the process that made the key may remove it.
  ~SigningKey() {
    if (getpid() == owner_ && !dir_.empty()) ts::removeTree(dir_);
  }
  pid_t owner_ = getpid();
  std::string dir_;
  std::string privateKeyPath_;
  Rsa_key* publicKey_ = nullptr;  // lives as long as the process
};

}  // namespace fixtures

// A component archive read once, from a pipe, and hashed on the way: the
// signature is checked over the same bytes that were extracted, without the
// archive ever being written out or read a second time.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <vector>

#include "crypto/verify.h"

namespace archive {

class HashedStream {
 public:
  HashedStream() = default;
  ~HashedStream();
  HashedStream(const HashedStream&) = delete;
  HashedStream& operator=(const HashedStream&) = delete;

  // Reads fd, which it then owns, through file(). False (fd closed) when the
  // hash or the stream cannot be set up.
  bool open(int fd);
  FILE* file() const { return file_; }

  // Called where a record begins, at the reader's position (ftell of file()):
  // the hash of everything before it is kept, in case this record is the
  // signature block, whose signed length is its own offset.
  void markRecordStart(long offset);
  // The digest of the bytes before the last marked record, when that record
  // began at offset; nullptr otherwise. A new 64-byte block.
  unsigned char* digestBefore(long offset);
  // Reads the rest of the stream and drops it, so that the writer can finish.
  void drain();
  // How many bytes the stream has given so far.
  long long bytesRead() const { return base_ + static_cast<long long>(filled_); }

 private:
  static ssize_t readCookie(void* cookie, char* out, size_t size);
  static int seekCookie(void* cookie, off64_t* offset, int whence);
  static int closeCookie(void* cookie);
  void hashTo(long long offset);

  int fd_ = -1;
  FILE* file_ = nullptr;
  crypto::HashState state_{};
  crypto::HashState marked_{};
  bool hashOk_ = true;
  long markedAt_ = -1;
  // buffer_[0] is the stream's byte base_; bytes before delivered_ went to
  // the reader, bytes before hashed_ into the hash.
  std::vector<unsigned char> buffer_;
  long long base_ = 0;
  size_t filled_ = 0;
  size_t delivered_ = 0;
  size_t hashed_ = 0;
};

}  // namespace archive

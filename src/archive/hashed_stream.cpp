#include "archive/hashed_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace archive {

namespace {

constexpr size_t kBufferBytes = 256 * 1024;

}  // namespace

HashedStream::~HashedStream() {
  if (file_)
    fclose(file_);
  else if (fd_ >= 0)
    close(fd_);
}

bool HashedStream::open(int fd) {
  fd_ = fd;
  buffer_.resize(kBufferBytes);
  cookie_io_functions_t functions{};
  functions.read = readCookie;
  functions.seek = seekCookie;
  functions.close = closeCookie;
  if (crypto::initHash(&state_)) file_ = fopencookie(this, "r", functions);
  if (file_) return true;
  // Closed at once, so that a writer at the other end of a pipe stops
  // instead of waiting for a reader that will never come.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  return false;
}

// The reader asks for more only once it has used everything it was given
// (stdio refills an empty buffer, or reads a large request straight into the
// caller's memory): all delivered bytes are then part of what was read, and
// may be hashed.
ssize_t HashedStream::readCookie(void* cookie, char* out, size_t size) {
  HashedStream* self = static_cast<HashedStream*>(cookie);
  self->hashTo(self->base_ + static_cast<long long>(self->delivered_));
  if (self->delivered_ == self->filled_) {
    self->base_ += static_cast<long long>(self->filled_);
    self->filled_ = self->delivered_ = self->hashed_ = 0;
    ssize_t n;
    do {
      n = read(self->fd_, self->buffer_.data(), self->buffer_.size());
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return n;
    self->filled_ = static_cast<size_t>(n);
  }
  size_t n = self->filled_ - self->delivered_;
  if (n > size) n = size;
  memcpy(out, self->buffer_.data() + self->delivered_, n);
  self->delivered_ += n;
  return static_cast<ssize_t>(n);
}

// Only the position can be asked for (ftell): a pipe goes one way.
int HashedStream::seekCookie(void* cookie, off64_t* offset, int whence) {
  HashedStream* self = static_cast<HashedStream*>(cookie);
  if (whence != SEEK_CUR || *offset != 0) return -1;
  *offset = self->base_ + static_cast<off64_t>(self->delivered_);
  return 0;
}

int HashedStream::closeCookie(void* cookie) {
  HashedStream* self = static_cast<HashedStream*>(cookie);
  int result = self->fd_ >= 0 ? close(self->fd_) : 0;
  self->fd_ = -1;
  return result;
}

void HashedStream::hashTo(long long offset) {
  if (offset <= base_ + static_cast<long long>(hashed_)) return;
  size_t end = static_cast<size_t>(offset - base_);
  if (end > delivered_) end = delivered_;
  if (hashOk_ && end > hashed_)
    hashOk_ = crypto::updateHash(&state_, buffer_.data() + hashed_, static_cast<int>(end - hashed_));
  hashed_ = end;
}

void HashedStream::markRecordStart(long offset) {
  hashTo(offset);
  // Everything before offset must be in the hash, and nothing after it.
  if (base_ + static_cast<long long>(hashed_) != offset) {
    markedAt_ = -1;
    return;
  }
  marked_ = state_;
  markedAt_ = offset;
}

unsigned char* HashedStream::digestBefore(long offset) {
  if (!hashOk_ || markedAt_ < 0 || offset != markedAt_) return nullptr;
  crypto::HashState copy = marked_;
  return crypto::doFinal(&copy);
}

void HashedStream::drain() {
  if (!file_) return;
  char sink[65536];
  while (fread(sink, 1, sizeof sink, file_) == sizeof sink) {
  }
}

}  // namespace archive

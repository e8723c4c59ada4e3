/*
 * Manages the temporary file a download writes into. create opens a fresh, randomly named file
 * beside the destination, restart empties it between attempts, commit closes it and renames it
 * into place, and discard closes and unlinks whatever remains. path_ is non-empty while a file
 * this object created is still under that name, and discard and the destructor rely on that.
 */
#include "net/partial_file.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <linux/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "util/files.h"

namespace net {

namespace {

constexpr int kAttempts = 16;

// Unpredictable, so nobody can plant the name before us and make every
// download fail; O_EXCL alone already keeps a planted name from being used.
uint64_t randomBits() {
  uint64_t bits = 0;
  // The system call itself: the C library's wrapper needs glibc 2.25, and the
  // stub starts on 2.17.
  if (syscall(SYS_getrandom, &bits, sizeof bits, GRND_NONBLOCK) == static_cast<long>(sizeof bits)) return bits;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  static uint64_t counter = 0;
  // When getrandom returns fewer bytes, the name mixes the clock, the process id and a per-process
  // counter. The counter makes two calls in the same nanosecond give different bits.
  return (static_cast<uint64_t>(now.tv_nsec) << 20) ^ static_cast<uint64_t>(now.tv_sec) ^
         (static_cast<uint64_t>(getpid()) << 40) ^ ++counter * 0x9E3779B97F4A7C15ull;
}

}  // namespace

PartialFile::~PartialFile() { discard(); }

bool PartialFile::create(const char* destination) {
  discard();
  // Only an existing name leads to another try. After 16 collisions create gives up with errno set
  // to EEXIST.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    char suffix[32];
    snprintf(suffix, sizeof suffix, ".part-%016llx", static_cast<unsigned long long>(randomBits()));
    std::string candidate = std::string(destination) + suffix;
    int fd = util::openNewFile(candidate.c_str(), 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    FILE* stream = fdopen(fd, "wb");
    if (!stream) {
      // errno is saved because close and unlink may change it. The file is unlinked because no
      // stream owns it.
      int error = errno;
      close(fd);
      unlink(candidate.c_str());
      errno = error;
      return false;
    }
    stream_ = stream;
    path_ = candidate;
    return true;
  }
  errno = EEXIST;
  return false;
}

bool PartialFile::restart() {
  if (!stream_) {
    errno = EBADF;
    return false;
  }
  // The flush comes first so buffered bytes are not written after the truncation. rewind then puts
  // the next write at offset zero.
  if (fflush(stream_) != 0 || ftruncate(fileno(stream_), 0) != 0) return false;
  rewind(stream_);
  return true;
}

bool PartialFile::commit(const char* destination) {
  if (!stream_) {
    errno = EBADF;
    return false;
  }
  int closed = fclose(stream_);
  // stream_ is cleared before the rename so discard does not close it again. On failure discard
  // unlinks the partial file.
  stream_ = nullptr;
  if (closed != 0 || rename(path_.c_str(), destination) != 0) {
    int error = errno;
    discard();
    errno = error;
    return false;
  }
  // Clearing path_ keeps a later discard or the destructor from unlinking anything under the old
  // name.
  path_.clear();
  return true;
}

void PartialFile::discard() {
  if (stream_) {
    fclose(stream_);
    stream_ = nullptr;
  }
  if (!path_.empty()) {
    unlink(path_.c_str());
    path_.clear();
  }
}

}  // namespace net

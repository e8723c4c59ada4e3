// Move-only owners for C resources, so early returns cannot leak them.
// A destructor cannot report a failed close: writers close explicitly and check.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <unistd.h>
#include <utility>

namespace util {

template <typename T, int (*Close)(T*)>
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(T* p) : p_(p) {}
  UniqueHandle(UniqueHandle&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) reset(std::exchange(o.p_, nullptr));
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* release() { return std::exchange(p_, nullptr); }
  void reset(T* p = nullptr) {
    if (p_) Close(p_);
    p_ = p;
  }
  // Closes now and reports the result (0 on success), for streams that were written.
  int close() {
    int rc = p_ ? Close(p_) : 0;
    p_ = nullptr;
    return rc;
  }

 private:
  T* p_ = nullptr;
};

using UniqueFile = UniqueHandle<FILE, fclose>;
using UniqueDir = UniqueHandle<DIR, closedir>;

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// A malloc'd block; several stream readers hand such blocks to their callers.
template <typename T>
class UniqueMem {
 public:
  UniqueMem() = default;
  explicit UniqueMem(T* p) : p_(p) {}
  UniqueMem(UniqueMem&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  UniqueMem& operator=(UniqueMem&& o) noexcept {
    if (this != &o) reset(std::exchange(o.p_, nullptr));
    return *this;
  }
  UniqueMem(const UniqueMem&) = delete;
  UniqueMem& operator=(const UniqueMem&) = delete;
  ~UniqueMem() { reset(); }

  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* release() { return std::exchange(p_, nullptr); }
  void reset(T* p = nullptr) {
    free(p_);
    p_ = p;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace util

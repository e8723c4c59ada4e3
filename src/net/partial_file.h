// A download's body on its way to its destination. The destination's folder
// may be one where other local users create files, so the body goes into a
// fresh file beside it, created exclusively under an unpredictable name (a
// link or file planted there is never opened), and is renamed over the
// destination only once it is whole. Whatever is not put in place is removed.
#pragma once

#include <cstdio>
#include <string>

namespace net {

class PartialFile {
 public:
  PartialFile() = default;
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  // Creates "<destination>.part-<16 random hex digits>" with O_EXCL and
  // O_NOFOLLOW (mode 0666 less the umask, as fopen would), retrying on a
  // name that exists. False with errno set when no such file can be made.
  bool create(const char* destination);
  FILE* stream() const { return stream_; }
  const std::string& path() const { return path_; }

  // Empties the file for another attempt; false with errno set on failure.
  bool restart();
  // Closes the file, then renames it over destination: a link there is
  // replaced, never followed, and an existing file is replaced, never written
  // into. False with errno set when the writes or the rename fail; the
  // partial file is then removed.
  bool commit(const char* destination);
  // Closes and removes the file; safe to call more than once.
  void discard();

 private:
  FILE* stream_ = nullptr;
  std::string path_;
};

}  // namespace net

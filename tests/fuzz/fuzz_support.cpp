/*
 * Backs the fuzz helpers with POSIX calls. The scratch folder lives in a function-local static
 * made on first call, and its destructor deletes the whole tree at exit. writeFile loops until
 * every byte is written, openBytes copies the bytes into an anonymous tmpfile, and removeTree
 * walks depth-first.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace fuzz {

namespace {

// Called by nftw for each entry; a failed remove is ignored and returning 0 keeps the walk going.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

struct Scratch {
  std::string path;
  Scratch() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tessaron-fuzz-XXXXXX";
    // mkdtemp fills in the XXXXXX in place; on failure path stays empty and the process aborts.
    if (mkdtemp(pattern.data())) path = pattern;
    if (path.empty()) {
      fprintf(stderr, "fuzz: cannot make a scratch folder from %s\n", pattern.c_str());
      abort();
    }
  }
  ~Scratch() { removeTree(path); }
};

}  // namespace

const std::string& scratchFolder() {
  static Scratch scratch;
  return scratch.path;
}

bool writeFile(const std::string& path, const uint8_t* data, size_t size) {
  // O_NOFOLLOW makes open fail on a link at path instead of writing through it.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    // A zero or failed write ends the loop, so done falls short of size and false is returned.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return close(fd) == 0 && done == size;
}

FILE* openBytes(const uint8_t* data, size_t size) {
  // A real file rather than fmemopen: the readers seek and ask ftell, and
  // they must see a file's end-of-stream behaviour exactly.
  FILE* stream = tmpfile();
  if (!stream) return nullptr;
  if (fwrite(data, 1, size, stream) != size || fseek(stream, 0, SEEK_SET) != 0) {
    fclose(stream);
    return nullptr;
  }
  return stream;
}

void removeTree(const std::string& path) {
  // FTW_DEPTH empties each folder before removing it; FTW_PHYS removes links without following
  // them.
  nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace fuzz

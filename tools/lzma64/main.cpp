// lzma64 d IN OUT   decompresses an LZMA-alone file (known size, or unknown
//                   size with an end marker)
// lzma64 e IN OUT   compresses IN with properties 0x5D and an 8 MiB dictionary
// lzma64 s LENGTH   decompresses the LENGTH bytes of standard input that
//                   follow its offset to standard output, as they are read:
//                   the installer hands over its own file, placed at a
//                   record, and reads the archive from a pipe; the
//                   tool declares this mode by carrying
//                   format::kLzmaStreamCapability in its bytes
// On failure no output file is left behind and the exit status is 1.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/lzma.h"
#include "format/lzma_tool.h"

namespace {

bool parseLength(const char* text, uint64_t* length) {
  if (!*text || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long value = strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *length = value;
  return true;
}

int usage() {
  fprintf(stderr, "usage: lzma64 d|e INPUT OUTPUT\n       lzma64 s LENGTH   (standard input to standard output)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The installer sends "s" only to a tool whose file holds this text: the
  // volatile store keeps it in the program through any optimisation.
  const char* volatile capability = format::kLzmaStreamCapability;
  (void)capability;
  util::Result result;
  if (argc == 3 && strcmp(argv[1], "s") == 0) {
    uint64_t length = 0;
    if (!parseLength(argv[2], &length)) return usage();
    // Unbuffered: not one byte past the data is taken from the caller's file.
    setvbuf(stdin, nullptr, _IONBF, 0);
    result = archive::decompressLzmaStream(stdin, length, stdout);
  } else if (argc == 4 && (strcmp(argv[1], "d") == 0 || strcmp(argv[1], "e") == 0)) {
    result = argv[1][0] == 'd' ? archive::decompressLzma(argv[2], argv[3]) : archive::compressLzma(argv[2], argv[3]);
  } else {
    return usage();
  }
  if (!result.ok()) {
    fprintf(stderr, "lzma64: %s\n", result.message().c_str());
    return 1;
  }
  return 0;
}

// lzma64 d IN OUT   decompresses an LZMA-alone file (known size, or unknown
//                   size with an end marker)
// lzma64 e IN OUT   compresses IN with properties 0x5D and an 8 MiB dictionary
// On failure no output file is left behind and the exit status is 1.
#include <cstdio>
#include <cstring>
#include <string>

#include "archive_writer.h"

int main(int argc, char** argv) {
  if (argc != 4 || (strcmp(argv[1], "d") != 0 && strcmp(argv[1], "e") != 0)) {
    fprintf(stderr, "usage: lzma64 d|e INPUT OUTPUT\n");
    return 2;
  }
  std::string error;
  bool ok = argv[1][0] == 'd' ? pack::decompressLzma(argv[2], argv[3], &error)
                              : pack::compressLzma(argv[2], argv[3], &error);
  if (!ok) {
    fprintf(stderr, "lzma64: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

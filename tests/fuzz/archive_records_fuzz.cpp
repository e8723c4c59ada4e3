// Record mode, as the driver reads the installer tail: one record per call
// until the stream ends, a record fails, or a signature block is met. No
// LZMA tool and no unpack200 are named, so nothing runs.
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "archive/extract.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string destination = fuzz::scratchFolder() + "/records";
  fuzz::removeTree(destination);
  if (mkdir(destination.c_str(), 0700) != 0) abort();
  FILE* stream = fuzz::openBytes(data, size);
  if (!stream) return 0;
  long signedLength = -1;
  char* signature = nullptr;
  bool more = true;
  // Every call consumes at least a type field, so the stream bounds the loop.
  while (more) {
    util::Status status = archive::extractArchiveFileCheckSignature(nullptr, nullptr, destination.c_str(), stream,
                                                                    &signedLength, &signature, nullptr, &more);
    if (!util::ok(status)) break;
  }
  free(signature);
  fclose(stream);
  return 0;
}

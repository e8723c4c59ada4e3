// Base64 as the splash_image parameter carries it: decoding any text, and
// any bytes encoded then decoded back to themselves.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "testsupport.h"
#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t decodedLength = 0;
  unsigned char* decoded = util::base64_decode(reinterpret_cast<const char*>(data), size, &decodedLength);
  if (decoded && decodedLength > size) abort();
  free(decoded);

  const std::string encoded = ts::base64Encode(std::string(reinterpret_cast<const char*>(data), size));
  size_t length = 0;
  unsigned char* back = util::base64_decode(encoded.data(), encoded.size(), &length);
  if (!back || length != size || memcmp(back, data, size) != 0) abort();
  free(back);
  return 0;
}

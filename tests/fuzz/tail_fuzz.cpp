// The installer tail as the driver reads it, in the driver's order: the
// Params section (count, pairs, the parameters the driver acts on, the Base64
// splash image), then from the bytes that follow the eleven header fields,
// the static properties, the public key import and the checks of the values.
#include <tomcrypt.h>

#include <cstdlib>

#include "driver/tail.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* stream = fuzz::openBytes(data, size);
  if (!stream) return 0;
  driver::TailState state{};
  state.tail = stream;
  if (driver::readDynamicParams(&state, stream)) {
    driver::readTailHeader(&state);
    if (driver::addStaticProperties(&state) && driver::loadPublicKey(&state)) driver::checkHeaderValues(state);
  }
  if (state.key) {
    rsa_free(state.key);
    free(state.key);
  }
  format::releaseTailHeader(&state.header);
  free(state.props);
  free(state.dynamicUpdateUrl);
  free(state.splashImage);
  fclose(stream);
  return 0;
}

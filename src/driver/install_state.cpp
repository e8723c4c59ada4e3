#include "driver/install_state.h"

#include <cstdlib>

#include "util/log.h"

void runInstallState(DriverState* state) {
  (void)state;
  logMessage("[Extractor] Install and launch are not part of this build yet\n");
  exit(0);
}

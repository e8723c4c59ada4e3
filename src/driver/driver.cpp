#include "driver/driver.h"

#include <cstdlib>
#include <cstring>

#include "driver/install_state.h"
#include "driver/state.h"
#include "driver/tail.h"
#include "format/markers.h"
#include "splash/splash.h"
#include "util/holders.h"
#include "util/log.h"

namespace {

void openSplash() { init(); }

void buildMarkers(DriverState* state) {
  format::initParamsMarker(state->paramsMarker);
  state->tailMarker = format::allocAndInitMarker();
}

void resolveOwnPath(DriverState* state) {
  state->absolutePath = getAbsoluteExePath(state->tailPath);
  if (!state->absolutePath) exit(1);
  logMessage("[Extractor] The absolute wrapper path is %s\n", state->absolutePath);
  logMessage("[Extractor] The executable name is %s\n", state->tailPath);
}

// The Params section sits at the very end of the file; the stream used to read
// it is closed again before the tail header is read.
void readParams(DriverState* state) {
  UniqueFile params(fopen(state->tailPath, "rbe"));
  if (!params) {
    logMessage("[Extractor] *********************** Failed to extract wrapper params - couldn't open file %s\n",
               state->tailPath);
    exit(1);
  }
  if (!findParamsMarker(state, params.get())) exit(1);
  if (!readDynamicParams(state, params.get())) exit(1);
}

void classifyRun(DriverState* state) {
  if (state->prepareOnly)
    logMessage("[Extractor] This is an elevated run purely to prepare an installation. Will not show UI or launch an app\n");
  logMessage("\n");
  logStartSection("Extracting wrapper tail\n");
}

void readHeader(DriverState* state) {
  state->tail = fopen(state->tailPath, "rbe");
  if (!state->tail) {
    logMessage("[Extractor] ************************* Failed to extract wrapper tail - couldn't open file %s\n",
               state->tailPath);
    exit(1);
  }
  if (!findTailMarker(state)) exit(1);
  logMessage("[Extractor] Found tail marker\n");
  readTailHeader(state);
  if (!addStaticProperties(state)) exit(1);
  loadPublicKey(state);
}

}  // namespace

void extractWrapperTail(const char* tailPath, int argCount, char** args, int fullArgc, char** fullArgv,
                        bool prepareOnly) {
  // Lives until exit: later phases and the splash threads keep pointers into it.
  DriverState* state = static_cast<DriverState*>(calloc(1, sizeof(DriverState)));
  state->tailPath = tailPath;
  state->argCount = argCount;
  state->args = args;
  state->fullArgc = fullArgc;
  state->fullArgv = fullArgv;
  state->prepareOnly = prepareOnly;

  openSplash();
  buildMarkers(state);
  resolveOwnPath(state);
  readParams(state);
  classifyRun(state);
  readHeader(state);
  runInstallState(state);
}

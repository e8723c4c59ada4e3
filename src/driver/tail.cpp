/*
 * Reads the wrapper tail in two parts: the name/value pairs of the Params section, and the header
 * fields that follow the tail marker. Every dynamic pair goes into one zero-filled property
 * buffer, and a few pairs also set TailState fields. readDynamicParams must run first: it
 * allocates state->props, which addStaticProperties appends to. It also sets dynamicUpdateUrl and
 * noUi, which readTailHeader reads when it picks the update URL and the silent flag. The marker
 * finders position the streams that the readers then consume.
 */
#include "driver/tail.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "install/locations.h"
#include "install/props.h"
#include "crypto/verify.h"
#include "driver/driver.h"
#include "driver/installed_launcher.h"
#include "format/header.h"
#include "format/markers.h"
#include "format/params.h"
#include "splash/splash.h"
#include "util/holders.h"
#include "util/log.h"
#include "util/text.h"

using util::UniqueMem;
using util::allocCopy;
using util::base64_decode;
using util::hexToBytes;
using util::logEndSection;
using util::logError;
using util::logMessage;
using crypto::loadDEREncodedPublicKey;
using install::addDynamicProperty;
using install::addStaticProperty;
using install::isValidAppName;
using install::isValidVersion;
using splash::setSplashBuffer;

namespace driver {

namespace {

// A value over 100 characters is logged as its first 99 plus "...". A 150-character Base64 value
// therefore adds 99 characters to the log, not 150.
void logParam(long index, const char* name, const char* value) {
  if (strlen(value) <= 100)
    logMessage("[DynProps] Dynamic Param %ld: %s=[%s]\n", index, name, value);
  else
    logMessage("[DynProps] Dynamic Param %ld: %s=[%.99s...]\n", index, name, value);
}

void decodeSplashImage(TailState* state, const char* value) {
  if (strlen(value) <= 99)
    logMessage("[DynProps] Splash Image is %s\n", value);
  else
    logMessage("[DynProps] Splash Image is %.99s...\n", value);
  logMessage("[DynProps] Base64 decoding image...\n");
  size_t length = 0;
  // length receives the decoded byte count. The current image is kept until decoding has
  // succeeded.
  unsigned char* image = base64_decode(value, strlen(value), &length);
  if (!image) {
    // A broken override must not replace a good embedded image.
    logError("[DynProps] ERROR - the splash_image parameter is not valid Base64; keeping the embedded splash image\n");
    return;
  }
  // The previous buffer is freed, so a repeated splash_image leaves only the last decoded image.
  free(state->splashImage);
  state->splashImage = image;
  state->splashImageLength = length;
  logMessage("[DynProps] Decode complete\n");
}

// Applies the parameters that the driver itself acts on. False when a value
// cannot be kept (the run then ends).
bool applySpecialParam(TailState* state, const char* name, const char* value) {
  // A repeated update_url frees the earlier copy, so the last one wins.
  if (strcmp(name, "update_url") == 0) {
    logMessage("[DynProps] Dynamic Update URL: %s\n", value);
    free(state->dynamicUpdateUrl);
    state->dynamicUpdateUrl = allocCopy(value);
  } else if (strcmp(name, "wrapper_autotest") == 0) {
    state->autotest = true;
  } else if (strcmp(name, kUninstallParam) == 0) {
    // Any value other than exactly "true" resets the flag, so the last occurrence decides.
    state->uninstall = strcmp(value, "true") == 0;
  } else if (strcmp(name, "show_no_ui") == 0) {
    // Unlike the uninstall flag, this is only ever set: a later "false" does not undo an earlier
    // "true".
    if (strcmp(value, "true") == 0) state->noUi = true;
  } else if (strcmp(name, "splash_buffer") == 0) {
    // An empty value is skipped; a non-numeric one reaches setSplashBuffer as 0 through atoi.
    if (*value) setSplashBuffer(atoi(value));
  } else if (strcmp(name, "splash_image") == 0) {
    decodeSplashImage(state, value);
  } else if (strcmp(name, "jre_name") == 0) {
    // The field holds sizeof jreName bytes including the terminator. A value of sizeof - 1
    // characters fits; a longer one is refused rather than cut.
    if (strlen(value) >= sizeof state->jreName) {
      logError("[DynProps] ERROR - jre_name is longer than %zu characters\n", sizeof state->jreName - 1);
      return false;
    }
    strcpy(state->jreName, value);
    logMessage("[DynProps] JRE name from dynamic launch properties is %s\n", state->jreName);
  }
  return true;
}

}  // namespace

bool findParamsMarker(TailState* state, FILE* stream) {
  if (format::locateParamsMarker(stream, state->paramsMarker) >= 0) return true;
  logMessage("Could not find marker: %s\n", "Params");
  return false;
}

bool findTailMarker(TailState* state) {
  if (format::locateTailMarker(state->tail, state->tailMarker) >= 0) return true;
  logMessage("Could not find marker: %s\n", "Tail");
  return false;
}

bool readDynamicParams(TailState* state, FILE* stream) {
  logMessage("[Extractor] Found Params marker. Extracting now...\n");
  // Zero-filled, so the list starts as an empty string before the first property is added.
  state->props = static_cast<char*>(calloc(kPropsSize, 1));
  format::ParamsReader reader = format::startParams(stream);
  logMessage("\n");
  logMessage("++++++++++++++++++++++++++++++++++++++++++++++++\n");
  logMessage("+++ Processing %d dynamic properties\n", static_cast<int>(reader.count));
  logMessage("++++++++++++++++++++++++++++++++++++++++++++++++\n");
  for (;;) {
    // The index is read before readParam advances the reader, so the log shows the index of the
    // pair now being read.
    long i = reader.next;
    char* nameText = nullptr;
    char* valueText = nullptr;
    if (!format::readParam(&reader, &nameText, &valueText)) break;
    // The holders free each name and value at the end of the iteration. Anything kept past that,
    // such as the URL or jreName, is copied first.
    UniqueMem<char> name(nameText);
    UniqueMem<char> value(valueText);
    logParam(i, name.get(), value.get());
    // A special parameter is added to the list first, so it also appears among the launch
    // properties.
    if (!addDynamicProperty(state->props, kPropsSize, name.get(), value.get())) return false;
    if (!applySpecialParam(state, name.get(), value.get())) return false;
  }
  logEndSection("Processing dynamic properties\n");
  return true;
}

void readTailHeader(TailState* state) {
  TailHeader& h = state->header;
  // A cut field has already been warned about by the field reader; the run
  // goes on with what the later fields hold.
  format::readTailHeader(state->tail, &h);

  if (*h.requiredJavaVersion) logMessage("[Extractor] Required Java version %s\n", h.requiredJavaVersion);

  // "D" makes the header defer to the update_url parameter.
  if (strcmp(h.updateUrl, "D") == 0) {
    logMessage("[Extractor] Will use Dynamic Update URL: %s\n",
               state->dynamicUpdateUrl ? state->dynamicUpdateUrl : "(null)");
    // Without the parameter the run goes on with an empty URL, but the
    // parameter stays absent: the launch properties carry no dynamic row.
    state->effectiveUpdateUrl = state->dynamicUpdateUrl ? state->dynamicUpdateUrl : "";
  } else {
    logMessage("[Extractor] Will use Static Update URL: %s\n", h.updateUrl);
    state->effectiveUpdateUrl = h.updateUrl;
  }

  // show_no_ui=true forces silence. Otherwise the header's silent parameter is looked for among
  // the arguments.
  state->silent = state->noUi || isSilent(h.silentParameter, state->argCount, state->args);
  logMessage("[Extractor] Is silent install is %d\n", state->silent ? 1 : 0);
  logEndSection("Extracting tail\n");
}

bool addStaticProperties(TailState* state) {
  const TailHeader& h = state->header;
  logMessage("[Extractor] Setting up static properties\n");
  const char* pairs[][2] = {
      {"update_url", h.updateUrl},
      {"install_type", h.installType},
      {"min_splash_ms", h.minSplashMs},
      {"tssig_public_key", h.publicKeyHex},
      {"can_override_splash", h.canOverrideSplash},
      {"app_name", h.appName},
      {"wrapper_app_version", h.appVersion},
      {"wrapper_gu_version", h.guVersion},
      {"silent_parameter", h.silentParameter},
      {"java_version", h.requiredJavaVersion},
  };
  for (const auto& pair : pairs)
    if (!addStaticProperty(state->props, kPropsSize, pair[0], pair[1])) return false;
  // The show_no_ui row follows the ten fixed rows, and only for a silent run.
  if (state->silent && !addStaticProperty(state->props, kPropsSize, "show_no_ui", "true")) return false;
  return true;
}

bool loadPublicKey(TailState* state) {
  const char* text = state->header.publicKeyHex;
  if (*text == '\0') {
    logMessage("[Extractor] Public key length %d (no public key)\n", 0);
    state->key = nullptr;
    return true;
  }
  // Two hex digits make one byte, plus 2 spare bytes. For example, 6 hex characters give a
  // capacity of 5, and n is the count actually written.
  int capacity = static_cast<int>(strlen(text) / 2 + 2);
  unsigned char* der = static_cast<unsigned char*>(calloc(static_cast<size_t>(capacity), 1));
  int n = hexToBytes(der, capacity, text);
  logMessage("[Extractor] Processed public key of length %d\n", n);
  state->key = loadDEREncodedPublicKey(der, n);
  // Only the low 32 bits of the pointer are logged, enough to tell an imported key from none.
  logMessage("[Extractor] Public Key: %08X\n",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(state->key) & 0xFFFFFFFFu));
  free(der);
  // An installer that carries a key means every archive must be checked:
  // going on without one would install whatever the tail holds.
  if (state->key) return true;
  logError("[Extractor] ERROR - the installer's public key cannot be imported; nothing is installed\n");
  return false;
}

bool checkHeaderValues(const TailState& state) {
  const TailHeader& h = state.header;
  const std::pair<const char*, const char*> versions[] = {
      {"App Version", h.appVersion}, {"JRE Version", h.jreVersion}, {"GU Version", h.guVersion}};
  // The label is used only in the error message. Checking stops at the first bad version.
  for (const auto& [label, version] : versions) {
    // Empty keeps its meaning: that component is not embedded.
    if (*version && !isValidVersion(version)) {
      logError("[Extractor] ERROR - the %s \"%.64s\" is not 1 to 18 decimal digits; nothing is installed\n", label,
               version);
      return false;
    }
  }
  if (!isValidAppName(h.appName)) {
    logError("[Extractor] ERROR - the App Name \"%.64s\" cannot name a folder; nothing is installed\n", h.appName);
    return false;
  }
  return true;
}

}  // namespace driver

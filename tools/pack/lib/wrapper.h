// Building a complete installer from the launcher stub, the header values, the
// component folders, the splash image, the signing key and the parameters.
#pragma once

#include <string>

#include "tail_writer.h"

namespace pack {

struct WrapperSettings {
  std::string stub;          // the launcher stub
  std::string lzma64;        // the LZMA tool the installer carries
  std::string output;
  std::string appName;
  std::string appVersion;    // empty: online installer, no application embedded
  std::string guVersion;     // empty: launcher only
  std::string jreName;       // written as the "jre_name" parameter
  std::string jreVersion;    // empty: no runtime embedded
  std::string installType = "perm_user";
  std::string silentParameter;
  std::string requiredJavaVersion;
  std::string updateUrl;
  std::string canOverrideSplash = "0";
  std::string minSplashMs = "0";
  std::string guFolder;
  std::string appFolder;
  std::string jreFolder;
  std::string splashPng;
  std::string privateKey;    // empty: unsigned archives, no key in the header
  Params params;
};

// Versions are decimal digits, written with eleven digits and leading zeros.
bool normaliseVersion(const std::string& version, std::string* eleven, std::string* error);
// Packs the components (signed when a key is given, LZMA-compressed) and
// writes the installer. Progress lines go to progress when it is non-null.
bool buildWrapper(const WrapperSettings& settings, std::string* error, FILE* progress = nullptr);
// Packs one folder as a signed (when a key is given) ".p2.l2" component archive.
bool buildComponentArchive(const std::string& folder, const std::string& privateKey, const std::string& output,
                           std::string* error);

}  // namespace pack

// Building a complete installer from the launcher stub, the header values, the
// component folders, the splash image, the signing key and the parameters.
// The wrapper command's flags and the build command's config file both end
// up as these settings and go through buildWrapper.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "launch_file.h"
#include "tail_writer.h"
#include "util/status.h"

namespace pack {

struct WrapperSettings {
  std::string stub;          // the launcher stub
  std::string lzma64;        // the LZMA tool the installer carries
  std::string output;
  std::string appName;
  std::string appVersion;    // empty: online installer, no application embedded
  std::string guVersion;     // empty: launcher only
  // Written as the "jre_name" parameter; none when empty, and the runtime's
  // folders are then "Tessaron--<version>-complete".
  std::string jreName;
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
  // When set, written as the component's "TessaronLaunch" in place of any
  // launch file its folder holds (the folder itself is never written to).
  std::optional<LaunchFileFields> guLaunch;
  std::optional<LaunchFileFields> appLaunch;
  // Jars that the manifests of the launch files' class path name and that the
  // folders may lack (relative to each folder).
  std::vector<std::string> guOptionalClassPath;
  std::vector<std::string> appOptionalClassPath;
  // The config file these settings came from (build): errors then name its
  // keys and the file; empty (wrapper): errors name the flags.
  std::string configFile;
};

// How an error names an input: "FILE: KEY" for a config, else the description
// and its flag, e.g. "the runtime folder (--jre)".
std::string inputName(const WrapperSettings& settings, const std::string& description, const std::string& flag,
                      const std::string& key);

// The name of the launch file in a component folder.
using format::kLaunchFileName;

// Checks every input first (folders, files, the splash PNG, the key, names,
// versions, field lengths, launch files, the output folder), then packs the
// components in parallel (signed when a key is given, LZMA-compressed) and
// writes the installer beside the output, renamed into place when complete.
// Progress lines go to progress when it is non-null, and a progress bar to
// standard error when that is a terminal.
util::Result buildWrapper(const WrapperSettings& settings, FILE* progress = nullptr);
// The launch file the builder writes into a component's archive ("gu" or
// "app"): from the settings' launch fields when given; for a GU folder packed
// as it is, its own file with the application name replaced when that differs.
util::Result componentLaunchFile(const WrapperSettings& settings, const std::string& component,
                                 std::vector<GeneratedFile>* out);
// Packs one folder as a signed (when a key is given) ".p2.l2" component archive.
util::Result buildComponentArchive(const std::string& folder, const std::string& privateKey, const std::string& output,
                                   const std::vector<GeneratedFile>& generated = {});
// The class path of the launch file the settings give a component ("gu" or
// "app"), checked against its folder; nothing to check without launch fields.
util::Result checkComponentClassPath(const WrapperSettings& settings, const std::string& component);

}  // namespace pack

// Writing installer files: a copy of the launcher stub followed by the tail
// marker, the header fields, the embedded records, the Params marker, the
// zero-padded Params section and the reversed Params marker.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace pack {

// The eleven header fields in file order.
struct TailHeaderFields {
  std::string appName;
  std::string appVersion;
  std::string jreVersion;
  std::string guVersion;
  std::string minSplashMs;
  std::string publicKeyHex;
  std::string canOverrideSplash;
  std::string installType;
  std::string silentParameter;
  std::string requiredJavaVersion;
  std::string updateUrl;
};

// One embedded record: a file copied from sourcePath, or the given bytes when
// sourcePath is empty.
struct TailRecord {
  std::string path;
  std::string sourcePath;
  std::string bytes;
  int type = 0;
};

using Params = std::vector<std::pair<std::string, std::string>>;

const std::string& tailMarker();
const std::string& paramsMarker();

bool writeTailMarker(FILE* out);
bool writeHeaderFields(FILE* out, const TailHeaderFields& header);
// "Params Count", the pairs, zero padding up to the region size and the
// reversed marker; false when the pairs do not fit the region.
bool writeParamsSection(FILE* out, const Params& params, std::string* error);

// Writes a complete installer at outPath (mode 0755).
bool writeInstaller(const std::string& stubPath, const std::string& outPath, const TailHeaderFields& header,
                    const std::vector<TailRecord>& records, const Params& params, std::string* error);

}  // namespace pack

// Writing a component's launch file ("TessaronLaunch") and a runtime's
// last-successful-options file: runs of NUL-terminated text fields, numbers
// and flags as decimal text.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pack {

// The launch file's fields in file order. Fields 13 onward are written only
// for the format versions that carry them (3: compatibility class; 4: post-
// install and pre-uninstall classes; 5: app JVM options; 6: must fork; 7: same
// JVM). The native launcher reads nothing after "Must Fork"; "Same JVM" is the
// DedarurAvuzuvo's alone.
struct LaunchFileFields {
  // 0: the lowest format that holds what is set (launchFormatVersion).
  long formatVersion = 0;
  std::string mainClass;
  std::string classOnUpdate;
  std::string appName;
  std::string osIcns;
  bool urlRequired = false;
  long jvmMem = 0;    // maximum heap in MB, 0 for none
  long jvmStack = 0;  // initial heap in MB, 0 for none
  std::vector<std::string> classpath;  // relative to the component folder
  std::vector<std::string> extraArgs;
  std::string compatibilityClass;
  std::string postInstallClass;
  std::string preUninstallClass;
  std::vector<std::string> appJvmOptions;
  bool mustFork = false;
  // The application may be started inside the DedarurAvuzuvo's own JVM.
  bool sameJvm = false;
  // When set, written in place of the number of entries (the entries are
  // still written as given), to make files whose counts disagree.
  std::optional<long> classpathCount;
  std::optional<long> extraArgsCount;
  std::optional<long> appJvmOptionCount;
};

// Text fields longer than this would be cut by the reader and shift every
// later field; numbers likewise.
constexpr size_t kLaunchStringLimit = 1022;
constexpr size_t kLaunchNumberLimit = 38;

constexpr long kLaunchFormatMin = 2;
constexpr long kLaunchFormatMax = 7;

// The format version written: the one asked for, or else 6, and 7 when the
// "Same JVM" flag is set (so files that do not use it stay as they were).
long launchFormatVersion(const LaunchFileFields& fields);

// The file's bytes; false with *error when a field holds a NUL or is too
// long, the format version is out of range or cannot carry a flag that is set.
bool launchFileBytes(const LaunchFileFields& fields, std::string* out, std::string* error);
bool writeLaunchFile(const std::string& path, const LaunchFileFields& fields, std::string* error);
// The same, written beside path and renamed into place (mode 0644), so a
// reader never sees half a launch file and a failure leaves none.
bool writeLaunchFileAtomically(const std::string& path, const LaunchFileFields& fields, std::string* error);

// "LSO Count" (the number of options unless count is given) and the options.
bool writeLastSuccessfulOptions(const std::string& path, const std::vector<std::string>& options,
                                std::string* error, std::optional<long> count = std::nullopt);

}  // namespace pack

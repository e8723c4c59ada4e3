/*
 * Builds launch-file records for tests and writes them and options files to disk: each writer
 * serializes through the format library and hands the bytes to writeFile only on success.
 */
#include "launch_files.h"

#include "testsupport.h"

namespace ts {

format::LaunchFile launchFileWithEveryField(long version) {
  format::LaunchFile f;
  f.formatVersion = version;
  f.mainClass = "app.Main";
  f.classOnUpdate = "app.OnUpdate";
  f.appName = "MyApp";
  f.osIcns = "icon.icns";
  f.urlRequired = true;
  f.jvmMem = 512;
  f.jvmStack = 64;
  f.classpath = {"a.jar", "lib/b.jar"};
  f.extraArgs = {"--one", "two words"};
  f.compatibilityClass = "app.Compat";
  f.postInstallClass = "app.Post";
  f.preUninstallClass = "app.Pre";
  f.appJvmOptions = {"-Dx=1", "-Dy=2"};
  // Only format 6 gets mustFork and only format 7 gets sameJvm; every other version leaves both
  // false.
  f.mustFork = version == 6;
  f.sameJvm = version == 7;
  return f;
}

bool writeLaunchFile(const std::string& path, const format::LaunchFile& fields, std::string* error) {
  std::string bytes;
  // On failure nothing is written and the message goes to error if it is non-null; a write error
  // throws from writeFile instead of returning false.
  if (util::Result r = format::launchFileBytes(fields, &bytes); !r.ok()) {
    if (error) *error = r.message();
    return false;
  }
  writeFile(path, bytes);
  return true;
}

bool writeOptionsFile(const std::string& path, const std::vector<std::string>& options, std::string* error,
                      std::optional<long> count) {
  std::string bytes;
  if (util::Result r = format::optionsFileBytes({options, count}, &bytes); !r.ok()) {
    if (error) *error = r.message();
    return false;
  }
  writeFile(path, bytes);
  return true;
}

}  // namespace ts

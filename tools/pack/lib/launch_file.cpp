#include "launch_file.h"

#include <cstdio>
#include <utility>

#include "tail_writer.h"
#include "util/holders.h"

using namespace util;

namespace pack {

namespace {

bool textField(std::string* out, const std::string& value, const char* label, std::string* error) {
  if (value.find('\0') != std::string::npos) {
    *error = std::string(label) + ": a field cannot hold a NUL byte";
    return false;
  }
  if (value.size() > kLaunchStringLimit) {
    *error = std::string(label) + ": " + std::to_string(value.size()) + " bytes, at most " +
             std::to_string(kLaunchStringLimit) + " fit";
    return false;
  }
  out->append(value);
  out->push_back('\0');
  return true;
}

void numberField(std::string* out, long value) {
  out->append(std::to_string(value));
  out->push_back('\0');
}

bool entries(std::string* out, const std::vector<std::string>& values, std::optional<long> count,
             const char* label, std::string* error) {
  numberField(out, count ? *count : static_cast<long>(values.size()));
  for (const std::string& value : values)
    if (!textField(out, value, label, error)) return false;
  return true;
}

bool writeBytes(const std::string& path, const std::string& bytes, std::string* error) {
  UniqueFile out(fopen(path.c_str(), "wbe"));
  if (!out) {
    *error = "cannot create " + path;
    return false;
  }
  bool ok = fwrite(bytes.data(), 1, bytes.size(), out.get()) == bytes.size();
  if (out.close() != 0 || !ok) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace

long launchFormatVersion(const LaunchFileFields& f) {
  if (f.formatVersion != 0) return f.formatVersion;
  return f.sameJvm ? 7 : 6;
}

bool launchFileBytes(const LaunchFileFields& f, std::string* out, std::string* error) {
  long v = launchFormatVersion(f);
  if (v < kLaunchFormatMin || v > kLaunchFormatMax) {
    *error = "format version " + std::to_string(v) + ": must be " + std::to_string(kLaunchFormatMin) + " to " +
             std::to_string(kLaunchFormatMax);
    return false;
  }
  if (f.sameJvm && v < 7) {
    *error = "Same JVM: needs format version 7, the file is format " + std::to_string(v);
    return false;
  }
  if (f.sameJvm && f.mustFork) {
    *error = "Same JVM and Must Fork: an application cannot ask for both";
    return false;
  }
  std::string bytes;
  numberField(&bytes, v);
  bool ok = textField(&bytes, f.mainClass, "Class", error) &&
            textField(&bytes, f.classOnUpdate, "Class OnUpdate", error) &&
            textField(&bytes, f.appName, "App Name", error) && textField(&bytes, f.osIcns, "OS ICNS", error);
  if (!ok) return false;
  numberField(&bytes, f.urlRequired ? 1 : 0);
  numberField(&bytes, f.jvmMem);
  numberField(&bytes, f.jvmStack);
  if (!entries(&bytes, f.classpath, f.classpathCount, "Classpath Entry", error) ||
      !entries(&bytes, f.extraArgs, f.extraArgsCount, "Extra Args Entry", error))
    return false;
  if (v >= 3 && !textField(&bytes, f.compatibilityClass, "Main Class JRECompatibility", error)) return false;
  if (v >= 4 && (!textField(&bytes, f.postInstallClass, "Main Class PostInstall", error) ||
                 !textField(&bytes, f.preUninstallClass, "Main Class PreUninstall", error)))
    return false;
  if (v >= 5 && !entries(&bytes, f.appJvmOptions, f.appJvmOptionCount, "App JVM Option Entry", error)) return false;
  if (v >= 6) numberField(&bytes, f.mustFork ? 1 : 0);
  if (v >= 7) numberField(&bytes, f.sameJvm ? 1 : 0);
  *out = std::move(bytes);
  return true;
}

bool writeLaunchFile(const std::string& path, const LaunchFileFields& fields, std::string* error) {
  std::string bytes;
  return launchFileBytes(fields, &bytes, error) && writeBytes(path, bytes, error);
}

bool writeLaunchFileAtomically(const std::string& path, const LaunchFileFields& fields, std::string* error) {
  std::string bytes;
  if (!launchFileBytes(fields, &bytes, error)) return false;
  PendingFile out;
  if (!out.create(path, error)) return false;
  if (fwrite(bytes.data(), 1, bytes.size(), out.stream()) != bytes.size()) {
    *error = "cannot write " + path;
    return false;
  }
  return out.commit(0644, error);
}

bool writeLastSuccessfulOptions(const std::string& path, const std::vector<std::string>& options,
                                std::string* error, std::optional<long> count) {
  std::string bytes;
  if (!entries(&bytes, options, count, "LSO Entry", error)) return false;
  return writeBytes(path, bytes, error);
}

}  // namespace pack

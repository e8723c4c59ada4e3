// A version folder's launch file ("TessaronLaunch"): the application name
// read on its own, then the whole file as a launch reads it, up to the
// command line and the launch-properties file. The launch class that starts
// nothing is used, so no process is ever created.
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "fuzz_support.h"
#include "install/launch.h"
#include "util/paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& master = fuzz::scratchFolder();
  const std::string folder = master + "/Tessaron-App-1-complete";
  fuzz::removeTree(folder);
  if (mkdir(folder.c_str(), 0700) != 0 || !fuzz::writeFile(folder + "/TessaronLaunch", data, size)) abort();

  char name[util::kPathSize];
  install::readLaunchAppName(folder.c_str(), name, sizeof name);

  // An empty property list: the terminating pair only.
  static const char props[2] = {0, 0};
  int outcome = 0;
  const int kNoProcess = 2;
  util::Status status =
      install::launchFromLaunchFile(master.c_str(), props, 0, nullptr, "Tessaron-App-1-complete", "http://u/", nullptr,
                                    "/nonexistent/java", kNoProcess, "/nonexistent/installer", &outcome);
  (void)status;
  return 0;
}

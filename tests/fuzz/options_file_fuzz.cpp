// The last-successful-options file a component leaves for its runtime: the
// count and the options, appended to a launch property list of a fixed
// capacity and collected for the command line.
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "install/launch_props.h"
#include "util/holders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::scratchFolder() + "/JRE-LastSuccessfulOptions-jre";
  if (!fuzz::writeFile(path, data, size)) abort();
  // A small list, so that a large file reaches the capacity checks.
  const size_t capacity = 4096;
  util::UniqueMem<char> props(static_cast<char*>(calloc(capacity, 1)));
  std::vector<util::UniqueMem<char>> options;
  install::readLastSuccessfulOptions(props.get(), capacity, path.c_str(), &options);
  return 0;
}

#include <cstdlib>

#include "driver/driver.h"


namespace {

// 0 after a launch (or where a preparation run would launch), 1 for the
// driver's failures, 3 when the user cancelled the runtime's download, 99
// when no launch-properties file could be written, 101 when unpack200
// produced nothing.
int exitStatusOf(util::Status status) {
  switch (status) {
    case util::Status::kOk:
      return 0;
    case util::Status::kPropsUnwritable:
      return 99;
    case util::Status::kNoUnpackOutput:
      return 101;
    case util::Status::kCancelled:
      return 3;
    case util::Status::kFailed:
      break;
  }
  return 1;
}

}  // namespace

// The one place where the run's outcome becomes the process's exit status.
// exit() rather than a return: the splash threads are never joined.
int main(int argc, char** argv) {
  driver::storeCommandLine(argc, argv);
  exit(exitStatusOf(driver::run()));
}

#include <cstdlib>

#include "driver/driver.h"

namespace {

// 0 after a launch (or where a preparation run would launch), 1 for the
// driver's failures, 99 when no launch-properties file could be written, 101
// when unpack200 produced nothing.
int exitStatusOf(Status status) {
  switch (status) {
    case Status::kOk:
      return 0;
    case Status::kPropsUnwritable:
      return 99;
    case Status::kNoUnpackOutput:
      return 101;
    case Status::kFailed:
      break;
  }
  return 1;
}

}  // namespace

// The one place where the run's outcome becomes the process's exit status.
// exit() rather than a return: the splash threads are never joined.
int main(int argc, char** argv) {
  storeCommandLine(argc, argv);
  exit(exitStatusOf(run()));
}

// The making of the component's own class-data archive (install/gu_class_data.h).
#pragma once

#include "install/gu_class_data.h"

namespace runtime {

// Makes the archive of a kMake step after the component's launch, at the
// lowest priority; the caller holds no install lock. Only one run makes it at a
// time: one that finds the folder's making lock taken leaves it to the other.
// The complete lines of the recorded class list are dumped into a private file
// of the component's folder, the runtime must then map the archive with the
// component's class path, and only then, on disk, is it renamed into place (a
// starting JVM sees it whole or not at all) and the archives of other runtimes
// removed. A dump or check that fails leaves the ".failed" mark, so later
// starts do not try again on this runtime; one that runs too long is stopped
// and tried again by a later start; an empty list is removed, to be recorded
// again. The run keeps its priority lowered.
void makeGuClassData(const install::GuClassData& data);

}  // namespace runtime

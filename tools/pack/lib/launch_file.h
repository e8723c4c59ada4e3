// Writing a component's launch file ("TessaronLaunch"), laid out by the
// format's table of launch-file fields.
#pragma once

#include <string>

#include "format/launch_file.h"
#include "util/status.h"

namespace pack {

using LaunchFileFields = format::LaunchFile;
using format::kLaunchFormatMax;
using format::kLaunchFormatMin;
using format::launchFileBytes;
using format::launchFormatVersion;

// The launch file written beside path and renamed into place (mode 0644), so
// a reader never sees half a launch file and a failure leaves none.
util::Result writeLaunchFileAtomically(const std::string& path, const LaunchFileFields& fields);

}  // namespace pack

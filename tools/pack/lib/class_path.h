// The class path a launch file will name, checked against the component's
// folder before anything is packed: every entry, and every relative entry of
// a listed jar's manifest "Class-Path" (followed as the JVM follows them),
// must be there, so that a misspelt or forgotten jar is the vendor's error
// and not a user's "cannot find main class".
#pragma once

#include <string>
#include <vector>

#include "util/status.h"

namespace pack {

struct ClassPathCheck {
  std::string folder;                   // the component folder
  std::vector<std::string> entries;     // the launch file's class path, relative to folder
  // Manifest entries the folder may lack (relative to folder): the JVM skips
  // a missing one, and some libraries list optional companions.
  std::vector<std::string> optional;
  std::string label;                    // how errors name the class path, e.g. "app.toml: app.launch.class_path"
  std::string optionalLabel;            // how errors name the optional list
};

util::Result checkClassPath(const ClassPathCheck& check);

}  // namespace pack

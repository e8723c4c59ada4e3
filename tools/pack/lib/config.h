// The build command's config file: a TOML file holding everything the
// wrapper command takes plus the launch settings of the DedarurAvuzuvo and
// the application, from which the launch files are written. Paths in the file
// are relative to the file's folder; paths given with --set to the current
// folder. examples/sample.toml documents every key.
#pragma once

#include <string>
#include <vector>

#include "util/status.h"
#include "wrapper.h"

namespace pack {

// Reads the file, applies the KEY=VALUE overrides (KEY dotted, VALUE a TOML
// value or else plain text) and fills settings (whose stub and lzma64 are
// kept unless the file names them, as is guFolder) and settings.configFile,
// so that the build's own checks name the file and the key too. A failure
// naming the file and the key on any unknown key, wrong type or unreadable file.
util::Result loadBuildConfig(const std::string& path, const std::vector<std::string>& overrides,
                             WrapperSettings* settings);

}  // namespace pack

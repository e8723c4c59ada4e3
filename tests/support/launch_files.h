// Launch files and last-successful-options files written for tests, laid out
// by the format's own tables.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "format/launch_file.h"

namespace ts {

// A launch file of the given format version with every field it can carry set,
// lists of several entries and text with spaces among them.
format::LaunchFile launchFileWithEveryField(long version);

bool writeLaunchFile(const std::string& path, const format::LaunchFile& fields, std::string* error);
// "LSO Count" (the number of options unless count is given) and the options.
bool writeOptionsFile(const std::string& path, const std::vector<std::string>& options, std::string* error,
                      std::optional<long> count = std::nullopt);

}  // namespace ts

// Whether a runtime image is worth compressing again. The installer's LZMA
// does the compressing: a runtime whose class image is already compressed by
// its linker makes a larger installer that also unpacks more slowly.
#pragma once

#include <string>

namespace pack {

enum class ImageCompression {
  kNone,        // lib/modules holds its resources as they are
  kCompressed,  // some resources of lib/modules are stored compressed
  kUnknown,     // no lib/modules, or one this check cannot read
};

// Reads the class image's header and location table (lib/modules under
// runtimeFolder): a resource stored compressed carries a non-zero compressed
// size. *compressed and *total count the resources seen.
ImageCompression checkRuntimeImage(const std::string& runtimeFolder, long* compressed = nullptr,
                                   long* total = nullptr);

// The warning for a runtime folder about to be packed, or "" when there is
// nothing to say.
std::string runtimeImageWarning(const std::string& runtimeFolder);

}  // namespace pack

// Staging folders: where a component is extracted before it is renamed into
// its version folder. A staged folder that was not promoted is removed when
// its holder goes, so no half-extracted component outlives a failed run.
#pragma once

#include <string>

#include "util/files.h"
#include "util/paths.h"

namespace install {

class StagingFolder {
 public:
  StagingFolder() = default;
  ~StagingFolder() { discard(); }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  // Takes charge of path (already created, or about to be by the caller).
  void hold(const char* path);
  // Renames the folder to its version folder (copying when the rename cannot
  // be done), gives that folder mode, and leaves no staging folder behind.
  // A trusted version folder of that name is kept as it is; an untrusted one
  // of ours is replaced; anyone else's, or a link, is refused.
  // False (logged) when neither the rename nor the copy produced the version
  // folder. The staging folder itself is private (0700) while it fills.
  [[nodiscard]] bool promote(const char* folder, mode_t mode = util::kPrivateTreeMode);
  // Removes the folder and everything in it now.
  void discard();
  const char* path() const { return path_.c_str(); }
  bool holding() const { return !path_.empty(); }

 private:
  std::string path_;
};

}  // namespace install

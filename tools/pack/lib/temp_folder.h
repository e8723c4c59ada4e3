// A private working folder for the tool: made with mkdtemp (an unpredictable
// name, created exclusively) and removed with everything in it when the holder
// goes, links removed rather than followed.
#pragma once

#include <string>

namespace pack {

class TempFolder {
 public:
  // Under parent, or under $TMPDIR (else /tmp) when parent is empty; path()
  // is empty when the folder could not be made (errno tells why).
  explicit TempFolder(const std::string& parent = "", const char* prefix = "tessaron-pack");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace pack

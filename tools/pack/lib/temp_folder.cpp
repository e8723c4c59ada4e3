/*
 * Creates a uniquely named folder with mkdtemp under the parent, $TMPDIR or /tmp, and removes it
 * depth first with nftw in the destructor. When mkdtemp fails, path_ stays empty and the
 * destructor does nothing.
 */
#include "temp_folder.h"

#include <ftw.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace pack {

TempFolder::TempFolder(const std::string& parent, const char* prefix) {
  std::string base = parent;
  if (base.empty()) {
    const char* tmp = getenv("TMPDIR");
    base = tmp && *tmp ? tmp : "/tmp";
  }
  std::string pattern = base + "/" + prefix + "-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data())) path_ = name.data();
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  nftw(path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
       FTW_DEPTH | FTW_PHYS);
}

}  // namespace pack

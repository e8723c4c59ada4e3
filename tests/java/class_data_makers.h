// Tests that start the application through the GU leave a class-data maker running in the
// background (tessaron.gu.ClassData); they wait for it, so that nothing of theirs outlives them.
#pragma once

#include <chrono>
#include <dirent.h>
#include <string>
#include <thread>

namespace classdata {

// True while a ".making" file is in the class-data folder of appName under cacheHome.
inline bool making(const std::string& cacheHome, const std::string& appName) {
  DIR* dir = opendir((cacheHome + "/" + appName + "/class-data").c_str());
  if (!dir) return false;
  bool found = false;
  while (struct dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name.size() > 7 && name.compare(name.size() - 7, 7, ".making") == 0) found = true;
  }
  closedir(dir);
  return found;
}

// Waits up to three minutes (the makers run at the lowest priority on a busy machine).
inline bool waitForMakers(const std::string& cacheHome, const std::string& appName) {
  for (int i = 0; i < 1800 && making(cacheHome, appName); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return !making(cacheHome, appName);
}

}  // namespace classdata

// Helpers the GU's tests share: where the built Java parts are, and the
// launch-properties file as the launcher writes it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testsupport.h"

namespace jt {

inline std::string javaOut(const std::string& rel) { return ts::binPath("../java/" + rel); }

inline bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// Names and values joined by single NUL bytes, as the launcher writes them.
inline std::string propsFile(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('\0');
    out += name + std::string(1, '\0') + value;
  }
  return out;
}

inline void copy(const std::string& from, const std::string& to) {
  ts::RunResult r = ts::run({"cp", "-r", from, to});
  ASSERT_EQ(r.status, 0) << r.out;
}

}  // namespace jt

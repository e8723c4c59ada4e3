// A library's Result as a test assertion: a failure prints its message.
#pragma once

#include <gtest/gtest.h>

#include "util/status.h"

namespace ts {

inline ::testing::AssertionResult succeeded(const util::Result& result) {
  if (result.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << result.message();
}

}  // namespace ts

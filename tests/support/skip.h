// Skipping a test for a missing outside tool is fine on a developer's machine; under CI
// (CI=true) the tool is installed by scripts/install-deps, so its absence is a failure.
#pragma once

#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>

namespace kanvo::testing {

inline bool running_under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace kanvo::testing

#define KANVO_SKIP_UNLESS_CI(reason)                                         \
  do {                                                                       \
    if (::kanvo::testing::running_under_ci()) GTEST_FAIL() << (reason);      \
    GTEST_SKIP() << (reason);                                                \
  } while (false)

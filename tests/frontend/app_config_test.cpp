/*
 * Holds the application's version to a single source, the front end's package.json, and runs the
 * version parser over strings it must accept field by field or refuse with a fixed error prefix.
 */
#include "frontend/app_config.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kanvo::frontend {
namespace {

TEST(AppVersion, ComesFromThePackageFileAndParses) {
  std::ifstream in(std::filesystem::path(KANVO_SOURCE_DIR) / "src/frontend/package.json");
  const auto package = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  EXPECT_EQ(app_config().identity.version, package.at("version").get<std::string>());
  EXPECT_TRUE(parse_app_version(app_config().identity.version));
}

TEST(AppVersion, ParsesSemanticVersionsOnly) {
  struct Case {
    const char* text;
    bool valid;
    AppVersion expected;
  };
  // Leading zeros are refused in the three numbers and in a numeric pre-release part such as 01,
  // yet kept in build metadata, so +001 gives the text "001". 18446744073709551616 is 2^64, one
  // more than an unsigned 64-bit number holds.
  const std::vector<Case> cases = {
      {"0.2.32", true, {0, 2, 32, "", ""}},
      {"10.0.1-rc.1+build.7", true, {10, 0, 1, "rc.1", "build.7"}},
      {"1.2.3+001", true, {1, 2, 3, "", "001"}},
      {"1.2.3-beta-x", true, {1, 2, 3, "beta-x", ""}},
      {"1.2", false, {}},
      {"1.2.3.4", false, {}},
      {"01.2.3", false, {}},
      {"1.2.x", false, {}},
      {"v1.2.3", false, {}},
      {"1.2.3-", false, {}},
      {"1.2.3-01", false, {}},
      {"1.2.3+a..b", false, {}},
      {"1.2.-3", false, {}},
      {"18446744073709551616.0.0", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_app_version(c.text);
    // Stops the test on a mismatch, because the branches below read the value or the error
    // according to c.valid.
    ASSERT_EQ(parsed.has_value(), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(*parsed, c.expected) << c.text;
    } else {
      EXPECT_TRUE(parsed.error().starts_with("invalid application version")) << parsed.error();
    }
  }
}

}  // namespace
}  // namespace kanvo::frontend

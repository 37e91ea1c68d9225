// Inline JSON for test tables: a parse failure fails the test and names the text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"

namespace kanvo::testing {

inline Json inline_json(std::string_view text) {
  auto parsed = parse_json(text);
  EXPECT_TRUE(parsed.has_value()) << (parsed ? std::string() : parsed.error()) << "\n" << text;
  return parsed ? *parsed : Json();
}

// The short names test tables use for it.
inline Json json(std::string_view text) { return inline_json(text); }
inline Json parse(std::string_view text) { return inline_json(text); }

// An object's keys in its order.
inline std::vector<std::string> json_keys(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

}  // namespace kanvo::testing

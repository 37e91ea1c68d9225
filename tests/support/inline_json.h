// Inline JSON for test tables: a parse failure fails the test and names the text.
#pragma once

#include <string_view>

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

}  // namespace kanvo::testing

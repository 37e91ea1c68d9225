// Small helpers for the draft semantics tests: JSON literals and a material index.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "draft_reading/material_index.h"
#include "base/json.h"

namespace kanvo::testing {

inline Json json_of(std::string_view text) {
  auto parsed = parse_json(text);
  EXPECT_TRUE(parsed.has_value()) << parsed.error() << "\n" << text;
  return parsed ? *parsed : Json();
}

inline draft_reading::MaterialIndex index_of(const Json& draft) {
  return draft_reading::MaterialIndex::build(draft);
}

std::string read_fixture(std::string_view name);

}  // namespace kanvo::testing

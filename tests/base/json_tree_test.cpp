// parse_json builds well-formed documents itself and leaves the rest to the JSON library's
// parser. Both ways must give what the library's own parse gives: the same tree with the same
// kind of value at every place, and for a refused text the same error.
#include "base/json_tree.h"

#include <bit>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "json_test_texts.h"

namespace kanvo {
namespace {

// The first place where two trees differ (kind, value, member name or order), empty when none.
template <class J>
std::string difference(const J& a, const J& b, const std::string& at = "$") {
  if (a.type() != b.type()) return at + ": kind " + a.type_name() + " against " + b.type_name();
  using nlohmann::detail::value_t;
  switch (a.type()) {
    case value_t::number_float: {
      const double x = a.template get<double>();
      const double y = b.template get<double>();
      return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y) ? "" : at + ": float bits";
    }
    case value_t::array: {
      if (a.size() != b.size()) return at + ": length";
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (auto d = difference(a[i], b[i], at + "[" + std::to_string(i) + "]"); !d.empty()) return d;
      }
      return "";
    }
    case value_t::object: {
      if (a.size() != b.size()) return at + ": member count";
      for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        if (x.key() != y.key()) return at + ": member " + x.key() + " against " + y.key();
        if (auto d = difference(x.value(), y.value(), at + "." + x.key()); !d.empty()) return d;
      }
      return "";
    }
    default: return a == b ? "" : at + ": value";
  }
}

// The library's own parse with the module's error wording: the message without its bracketed
// prefix, and under Refuse the first name repeated within one object.
template <class J>
Result<J> library_parse(std::string_view text, JsonDuplicates duplicates) {
  try {
    std::vector<std::vector<std::string>> open;
    std::optional<std::string> duplicate;
    auto note_keys = [&](int, nlohmann::detail::parse_event_t event, J& parsed) {
      using E = nlohmann::detail::parse_event_t;
      if (event == E::object_start) open.emplace_back();
      if (event == E::object_end) open.pop_back();
      if (event == E::key) {
        const std::string key = parsed.template get<std::string>();
        for (const auto& earlier : open.back()) {
          if (earlier == key && !duplicate) duplicate = key;
        }
        open.back().push_back(key);
      }
      return true;
    };
    J value = duplicates == JsonDuplicates::Refuse ? J::parse(text.begin(), text.end(), note_keys)
                                                   : J::parse(text.begin(), text.end());
    if (duplicate) return fail("duplicate field `" + *duplicate + "`");
    return value;
  } catch (const std::exception& e) {
    const std::string what = e.what();
    return fail(what.substr(what.find("] ") + 2));
  }
}

// How deep the text nests outside its strings (the text need not be valid).
std::size_t nesting(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

template <class J>
std::optional<Result<J>> built(std::string_view text, JsonDuplicates duplicates) {
  if constexpr (std::is_same_v<J, Json>) {
    return json_tree::build(text, duplicates);
  } else {
    return json_tree::build_ordered(text, duplicates);
  }
}

template <class J>
Result<J> module_parse(std::string_view text, JsonDuplicates duplicates) {
  if constexpr (std::is_same_v<J, Json>) {
    return parse_json(text, duplicates);
  } else {
    return parse_ordered_json(text, duplicates);
  }
}

// The module against the library on one text, both kinds of value and both duplicate modes.
// The one-pass build must take every text the library accepts.
template <class J>
void expect_as_library(std::string_view text, JsonDuplicates duplicates, const std::string& label) {
  const std::string name = label + (duplicates == JsonDuplicates::Refuse ? " (refuse" : " (last wins") +
                           (std::is_same_v<J, Json> ? ", generic)" : ", ordered)");
  const Result<J> want = library_parse<J>(text, duplicates);
  const Result<J> got = module_parse<J>(text, duplicates);
  const auto fast = built<J>(text, duplicates);
  if (nesting(text) > kMaxJsonDepth) {
    ASSERT_FALSE(got.has_value()) << name;
    EXPECT_NE(got.error().find("nesting deeper than 512 levels"), std::string::npos) << name << ": " << got.error();
    EXPECT_FALSE(fast.has_value()) << name;
    return;
  }
  ASSERT_EQ(got.has_value(), want.has_value()) << name << ": " << (got ? want.error() : got.error());
  if (!got) {
    EXPECT_EQ(got.error(), want.error()) << name;
  } else {
    EXPECT_EQ(difference(*got, *want), "") << name;
    EXPECT_EQ(to_compact(*got), to_compact(*want)) << name;
  }
  const bool library_took_it = want.has_value() || want.error().starts_with("duplicate field");
  EXPECT_EQ(fast.has_value(), library_took_it) << name;
  if (fast && *fast && want) {
    EXPECT_EQ(difference(**fast, *want), "") << name;
  } else if (fast) {
    ASSERT_FALSE(*fast) << name;
    ASSERT_FALSE(want) << name;
    EXPECT_EQ(fast->error(), want.error()) << name;
  }
}

void expect_as_library_everywhere(std::string_view text, const std::string& label) {
  for (const auto duplicates : {JsonDuplicates::LastWins, JsonDuplicates::Refuse}) {
    expect_as_library<Json>(text, duplicates, label);
    expect_as_library<OrderedJson>(text, duplicates, label);
  }
}

TEST(JsonTree, HandCasesAsTheLibraryParsesThem) {
  for (const auto& c : json_test_texts::hand_cases()) expect_as_library_everywhere(c.text, c.name);
}

TEST(JsonTree, DamagedDocumentsAsTheLibraryParsesThem) {
  auto documents = json_test_texts::varied_damaged_documents(20261217);
  for (int round = 0; round < 4000; ++round) {
    const std::string text = documents.next(round);
    expect_as_library_everywhere(text, "round " + std::to_string(round) + ": " + text);
    if (::testing::Test::HasFailure()) return;
  }
}

// An object of many members is refused for a repeated name, or for a syntax error at its very
// end, without a step per pair of names.
TEST(JsonTree, LargeObjectsAreRefusedWithoutComparingEveryPairOfNames) {
  std::string members = "{";
  for (int i = 0; i < 200000; ++i) members += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  const std::string repeated = members + "\"m0\":true}";
  const std::string cut = members + "\"end\":1";
  const std::string whole = members + "\"end\":1}";
  for (const auto duplicates : {JsonDuplicates::LastWins, JsonDuplicates::Refuse}) {
    const auto got = parse_json(repeated, duplicates);
    if (duplicates == JsonDuplicates::Refuse) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), "duplicate field `m0`");
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->size(), 200000u);
      EXPECT_EQ((*got)["m0"], true);
    }
    const auto ordered = parse_ordered_json(repeated, duplicates);
    ASSERT_EQ(ordered.has_value(), duplicates == JsonDuplicates::LastWins);
    if (ordered) {
      EXPECT_EQ(ordered->begin().value(), true);
    }
    const auto refused = parse_json(cut, duplicates);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().find("syntax error while parsing object"), std::string::npos) << refused.error();
    const auto ordered_cut = parse_ordered_json(cut, duplicates);
    ASSERT_FALSE(ordered_cut.has_value());
    EXPECT_EQ(ordered_cut.error(), refused.error());
    EXPECT_TRUE(parse_ordered_json(whole, duplicates).has_value());
  }
}

}  // namespace
}  // namespace kanvo

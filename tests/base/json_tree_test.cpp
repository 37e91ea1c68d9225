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

using json_test_texts::nested;

std::string with_nul(std::string text, std::size_t at) {
  text.insert(at, 1, '\0');
  return text;
}

TEST(JsonTree, HandCasesAsTheLibraryParsesThem) {
  struct Case {
    const char* name;
    std::string text;
  };
  std::vector<Case> cases = {
      // Numbers at the edges of their kinds.
      {"zero", "0"},
      {"minus zero", "-0"},
      {"minus zero float", "-0.0"},
      {"largest unsigned", "18446744073709551615"},
      {"one past unsigned", "18446744073709551616"},
      {"far past unsigned", "123456789012345678901234567890"},
      {"largest signed", "9223372036854775807"},
      {"one past signed, positive", "9223372036854775808"},
      {"most negative", "-9223372036854775808"},
      {"one below most negative", "-9223372036854775809"},
      {"far below most negative", "-123456789012345678901234567890"},
      {"underflow", "1e-400"},
      {"negative underflow", "-1e-400"},
      {"smallest denormal", "4.9e-324"},
      {"below half the smallest denormal", "2e-324"},
      {"largest double", "1.7976931348623157e308"},
      {"overflow", "1e400"},
      {"negative overflow", "-1e400"},
      {"overflow by rounding", "1.7976931348623159e308"},
      {"overflow without exponent", std::string(400, '9')},
      {"long fraction", "0." + std::string(400, '0') + "1"},
      {"one point zero", "1.0"},
      {"capital exponent with sign", "1E+2"},
      {"negative exponent", "25e-1"},
      {"halfway rounding", "9007199254740993"},
      {"halfway rounding as float", "9007199254740993.0"},
      {"leading zero", "01"},
      {"leading zeros", "-007"},
      {"lone minus", "-"},
      {"minus letter", "-a"},
      {"plus", "+1"},
      {"point without digits", "1."},
      {"point first", ".5"},
      {"exponent without digits", "1e"},
      {"exponent sign only", "1e+"},
      {"numbers in an array", "[0,-0,1.5,-2,1e2,18446744073709551616,-9223372036854775809]"},
      // Strings and escapes.
      {"empty string", "\"\""},
      {"every simple escape", R"("a\"b\\c\/d\be\ff\ng\rh\ti")"},
      {"escaped NUL", R"("\u0000")"},
      {"escaped NUL inside", R"("a\u0000b")"},
      {"escapes of one, two and three bytes", R"("\u0041\u00e9\u4e2d\uFFFF")"},
      {"surrogate pair", R"("\uD83D\uDE00")"},
      {"surrogate pair in lower case", R"("x\ud83d\ude00y")"},
      {"lone high surrogate", R"("\uD83D")"},
      {"lone low surrogate", R"("\uDE00")"},
      {"high surrogate before another escape", R"("\uD83D\u0041")"},
      {"high surrogate before a letter", R"("\uD83Dx")"},
      {"short hex", R"("\u12")"},
      {"bad hex", R"("\u12G4")"},
      {"unknown escape", R"("\x41")"},
      {"backslash at the end", "\"abc\\"},
      {"unclosed string", "\"abc"},
      {"characters of every length", "\"é中😀\""},
      {"overlong slash", "\"\xC0\xAF\""},
      {"overlong three bytes", "\"\xE0\x80\xAF\""},
      {"encoded surrogate", "\"\xED\xA0\x80\""},
      {"past the last character", "\"\xF4\x90\x80\x80\""},
      {"cut character", "\"\xE4\xB8\""},
      {"delete character", "\"\x7f\""},
      {"escaped key", R"({"\u0061\n":1,"\"":2})"},
      // NUL bytes: inside a string, ending the document, alone.
      {"NUL inside a string", with_nul("\"ab\"", 2)},
      {"NUL after the document", with_nul("{}", 2)},
      {"NUL then garbage", with_nul("{}garbage", 2)},
      {"NUL then too deep", with_nul("[1]" + std::string(600, '['), 3)},
      {"NUL alone", std::string(1, '\0')},
      {"NUL inside an array", with_nul("[1,]", 3)},
      {"NUL after a number", with_nul("12", 2)},
      // Structure.
      {"empty input", ""},
      {"white space only", " \n\t\r "},
      {"white space around", " \n{ \"a\" :\t[ 1 , 2 ] }\r\n"},
      {"trailing comma in an array", "[1,]"},
      {"trailing comma in an object", R"({"a":1,})"},
      {"leading comma", "[,1]"},
      {"comma only", "{,}"},
      {"trailing garbage", "[] x"},
      {"extra closing bracket", "[]]"},
      {"two documents", "{} {}"},
      {"two literals", "true false"},
      {"cut literal", "nul"},
      {"literal running on", "truex"},
      {"missing comma", "[1 2]"},
      {"missing colon", R"({"a" 1})"},
      {"missing value", R"({"a":})"},
      {"name not a string", "{1:2}"},
      {"missing comma between members", R"({"a":1 "b":2})"},
      {"mismatched brackets", "[}"},
      {"byte order mark", "\xEF\xBB\xBF{\"a\":1}"},
      {"cut byte order mark", "\xEF\xBB{}"},
      {"byte order mark after space", " \xEF\xBB\xBF{}"},
      {"every literal", "[true,false,null]"},
      {"names in descending order", R"({"c":1,"b":2,"a":3})"},
      // Repeated members.
      {"repeated member", R"({"a":1,"b":2,"a":3})"},
      {"repeated member replaced by null", R"({"a":{"x":1},"a":null})"},
      {"repeated container replaced", R"({"b":[1],"a":{"x":1},"b":{"y":[2]}})"},
      {"repeated in a nested object", R"({"a":{"x":1,"x":2},"b":{"x":3}})"},
      {"same name in different objects", R"({"a":{"x":1},"b":{"x":2}})"},
      {"repeated under another spelling", R"({"\u0061":1,"a":2})"},
      {"two repeated names, second first repeated", R"({"a":1,"b":1,"b":2,"a":2})"},
      {"repeated empty name", R"({"":1,"":2})"},
      {"repeated empty name, then another", R"({"":1,"":2,"z":1,"z":2})"},
      {"repeated member in a refused text", R"({"a":1,"a":2,)"},
      // Depth.
      {"512 levels", nested(512, "1")},
      {"513 levels", nested(513, "1")},
      {"513 levels, innermost empty", nested(512, "[]")},
  };
  // Every byte that is not ASCII alone in a string, and every control character.
  for (int b = 0x80; b <= 0xFF; ++b) {
    cases.push_back({"lone byte", "\"a" + std::string(1, static_cast<char>(b)) + "b\""});
  }
  for (int b = 0x01; b < 0x20; ++b) {
    cases.push_back({"control character", "[\"" + std::string(1, static_cast<char>(b)) + "\"]"});
  }
  // Objects large enough that records find repeated names through an index.
  std::string many = "{";
  for (int i = 99; i >= 0; --i) many += "\"k" + std::to_string(i * 7 % 100) + "\":" + std::to_string(i) + ",";
  cases.push_back({"100 members", many + "\"last\":[]}"});
  cases.push_back({"100 members, one repeated at the end", many + "\"k50\":{\"again\":true}}"});
  cases.push_back({"100 members, one repeated twice", many + "\"k3\":1,\"k3\":null,\"k4\":2}"});
  for (const auto& c : cases) expect_as_library_everywhere(c.text, c.name);
}

TEST(JsonTree, DamagedDocumentsAsTheLibraryParsesThem) {
  json_test_texts::DamagedDocuments documents(
      20261217,
      {"0", "-0", "12.5", "1e3", "-0.0", "1e999", "true", "false", "null", "\"s\"", "\"\"", "\"\\n\"", "\"字\"",
       "\"\\uD83D\\uDE00\"", "\"\\u00e9\"", "18446744073709551616", "3.0e-5", "-9223372036854775808",
       "\"a\\\"b\""},
      {"a", "b", "\\u0061", "é", "\\u00e9", "", "long name of a member"});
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

#include "base/json_kept.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/helpers.h"
#include "json_test_texts.h"

namespace kanvo {
namespace {

constexpr std::string_view kKeys[] = {"a", "last", "é"};

// What parse_json's whole tree says the members reader must give: the named members of a
// top-level object, an empty object for another root, nothing for a refused text.
std::optional<Json> expected_members(std::string_view text) {
  auto full = parse_json(text);
  if (!full) return std::nullopt;
  Json out = Json::object();
  if (!full->is_object()) return out;
  for (const std::string_view key : kKeys) {
    if (auto it = full->find(std::string(key)); it != full->end()) out[std::string(key)] = *it;
  }
  return out;
}

// Roles that walk containers as well as keep and skip values: at the root "a" is kept whole,
// "last" and "é" are walked, the rest skipped; inside a walked value "x" is kept, "b" and every
// element walked again.
constexpr JsonKeepRules::Role kWalked = 2;
constexpr JsonKeepRules::Role kRootRole = 3;

const JsonKeepRules& walking_rules() {
  static const JsonKeepRules rules = [] {
    JsonKeepRules r;
    r.root = kRootRole;
    r.member = [](JsonKeepRules::Role parent, std::string_view key) -> JsonKeepRules::Role {
      if (parent == kRootRole) {
        if (key == "a") return JsonKeepRules::kKeep;
        return key == "last" || key == "é" ? kWalked : JsonKeepRules::kSkip;
      }
      if (key == "x") return JsonKeepRules::kKeep;
      return key == "b" ? kWalked : JsonKeepRules::kSkip;
    };
    r.element = [](JsonKeepRules::Role /*parent*/) -> JsonKeepRules::Role { return kWalked; };
    return r;
  }();
  return rules;
}

// The kept part as the rules say, taken from a whole parsed value.
Json pruned(const Json& value, JsonKeepRules::Role role, const JsonKeepRules& rules) {
  if (role == JsonKeepRules::kKeep) return value;
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [key, member] : value.items()) {
      const auto member_role = rules.member(role, key);
      if (member_role != JsonKeepRules::kSkip) out[key] = pruned(member, member_role, rules);
    }
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& element : value) {
      const auto element_role = rules.element(role);
      if (element_role != JsonKeepRules::kSkip) out.push_back(pruned(element, element_role, rules));
    }
    return out;
  }
  return value;
}

void expect_same_as_full_parse(std::string_view text) {
  const auto got = parse_json_members(text, kKeys);
  const auto want = expected_members(text);
  ASSERT_EQ(got.has_value(), want.has_value()) << "text: " << text;
  // The compact text tells integer, unsigned and float kinds apart.
  if (got) {
    EXPECT_EQ(to_compact(*got), to_compact(*want)) << "text: " << text;
  }
  // The scan finds the text of the same members: each parses to the member's value.
  std::string_view found[std::size(kKeys)] = {"stale", "stale", "stale"};
  ASSERT_EQ(scan_json_members(text, kKeys, found), want.has_value()) << "scan, text: " << text;
  if (want) {
    for (std::size_t i = 0; i < std::size(kKeys); ++i) {
      const auto member = want->find(std::string(kKeys[i]));
      if (member == want->end()) {
        EXPECT_TRUE(found[i].empty()) << "scan, text: " << text << ", key " << kKeys[i];
        continue;
      }
      const auto parsed = parse_json(found[i]);
      ASSERT_TRUE(parsed.has_value()) << "scan, text: " << text << ", member text " << found[i];
      EXPECT_EQ(to_compact(*parsed), to_compact(*member)) << "scan, text: " << text;
    }
  }
  const auto kept = parse_json_kept(text, walking_rules());
  ASSERT_EQ(kept.has_value(), want.has_value()) << "kept, text: " << text;
  if (kept) {
    EXPECT_EQ(to_compact(*kept), to_compact(pruned(*parse_json(text), kRootRole, walking_rules())))
        << "kept, text: " << text;
  }
}

TEST(JsonMembers, AcceptsExactlyWhatTheParserAccepts) {
  const std::string deep_ok = "{\"x\":" + std::string(511, '[') + std::string(511, ']') + "}";
  const std::string deep_bad = "{\"x\":" + std::string(512, '[') + std::string(512, ']') + "}";
  const std::string deep_kept = "{\"a\":" + std::string(511, '[') + std::string(511, ']') + "}";
  const std::string long_integer = "{\"x\":" + std::string(400, '9') + "}";
  const std::string long_kept = "{\"a\":" + std::string(300, '9') + "}";
  const char* const cases[] = {
      // structure
      "{}", " {} ", "\t\r\n{}\n", "{", "}", "", "   ", "{}x", "{} {}", "{,}", "{\"a\":1,}", "{\"a\" 1}",
      "{\"a\":}", "{\"a\":1 \"b\":2}", "{1:2}", "[1,]", "[,1]", "[1 2]", "[]", "[[]]", "[{}]", "{\"x\":[1,{\"y\":[]}]}",
      "{\"x\":{}}", "{\"x\":[]}", "{\"x\":[1,2,]}", "{\"x\":{\"y\"}}", "{\"x\":{\"y\":1,}}",
      // roots of other kinds
      "1", "\"s\"", "null", "[{\"a\":1}]", "true",
      // literals
      "{\"x\":true}", "{\"x\":tru}", "{\"x\":truex}", "{\"x\":nul}", "{\"x\":False}", "{\"x\":null}",
      // numbers
      "{\"x\":-}", "{\"x\":01}", "{\"x\":1.}", "{\"x\":.5}", "{\"x\":1e}", "{\"x\":1e+}", "{\"x\":1E5}", "{\"x\":-0}",
      "{\"x\":1e400}", "{\"x\":-1e400}", "{\"x\":1e-400}", "{\"x\":+1}", "{\"x\":0x1}", "{\"x\":1.5e-3}",
      "{\"a\":18446744073709551615}", "{\"a\":18446744073709551616}", "{\"a\":-9223372036854775808}",
      "{\"a\":-9223372036854775809}", "{\"a\":1.0}", "{\"a\":-0.0}", "{\"a\":1e308}", "{\"a\":2e308}",
      // strings
      "{\"x\":\"\\u00e9\"}", "{\"x\":\"\\uD83D\\uDE00\"}", "{\"x\":\"\\uD83D\"}", "{\"x\":\"\\uDE00\"}",
      "{\"x\":\"\\uD83Dx\"}", "{\"x\":\"\\uD83D\\u0041\"}", "{\"x\":\"\\u12\"}", "{\"x\":\"\\u12G4\"}",
      "{\"x\":\"\\q\"}", "{\"x\":\"\\/\\b\\f\\n\\r\\t\\\"\\\\\"}", "{\"x\":\"\x01\"}", "{\"x\":\"\x7f\"}",
      "{\"x\":\"a", "{\"x\":\"\\", "{\"x\":\"\t\"}", "{\"x\":\"\xc3\xa9\"}", "{\"x\":\"\xc3\"}",
      "{\"x\":\"\xc0\x80\"}", "{\"x\":\"\xe0\x80\x80\"}", "{\"x\":\"\xed\xa0\x80\"}", "{\"x\":\"\xf4\x90\x80\x80\"}",
      "{\"x\":\"\xf5\x80\x80\x80\"}", "{\"x\":\"\xf0\x9f\x98\x80\"}", "{\"x\":\"\xe5\xad\x97\"}", "{\"x\":\"\xe5\xad\"}",
      "{\"\xe5\xad\x97\":1}",
      // byte order mark
      "\xef\xbb\xbf{\"a\":1}", "\xef\xbb{\"a\":1}", "\xef{}", " \xef\xbb\xbf{}",
      // kept members: names with escapes, repeats, nested values of every kind
      "{\"a\":1,\"a\":2}", "{\"\\u0061\":[1,{\"b\":null}]}", "{\"las\\u0074\":{\"k\":\"v\"},\"last\":3}",
      "{\"\\u00e9\":\"x\",\"b\":4}", "{\"\xc3\xa9\":true}", "{\"a\":\"\\uD83D\\uDE00\",\"z\":[1.5,-2,3]}",
      "{\"a\":{\"a\":1},\"last\":[],\"other\":{\"a\":2}}", "{\"a\":1 , \"last\" : 2 }",
      "{\"a\":{\"x\":1,\"x\":2}}",
  };
  for (const char* text : cases) expect_same_as_full_parse(text);
  for (const std::string& text : {deep_ok, deep_bad, deep_kept, long_integer, long_kept}) {
    expect_same_as_full_parse(text);
  }
  // The parser reads a NUL byte outside a string as the end of its input.
  const std::string_view with_nul[] = {
      {"{\"a\":1}\0", 8},    {"{\"a\":1} \0x]", 11}, {"{\"x\":\"\0\"}", 9}, {"{\"a\":\0}", 7},
      {"[1]\0{", 5},          {"\0", 1},              {" \0{}", 4},
  };
  for (const std::string_view text : with_nul) expect_same_as_full_parse(text);
  // The depth bound holds for the bytes after the NUL too.
  expect_same_as_full_parse("{\"a\":1}" + std::string(1, '\0') + std::string(600, '['));
  expect_same_as_full_parse("{\"a\":1}" + std::string(1, '\0') + "\"" + std::string(600, '[') + "\"");
}

// Strings are stepped through several bytes at a time: the byte that ends a plain run (a
// quote, an escape, a control character, a byte that is not ASCII, valid or not) is placed at
// every position of a word and across a word's end, in names and in values.
TEST(JsonMembers, AcceptsStringsWhereverTheirSpecialBytesStand) {
  const std::string_view specials[] = {
      "\"",   "\\n", "\\u00e9", "\\uD83D\\uDE00", "\\uD83D", "\\q", "\x01", "\x1f", "\t", "\x7f", " ",
      "\xc3\xa9", "\xc3", "\xe5\xad\x97", "\xe5\xad", "\xf0\x9f\x98\x80", "\xed\xa0\x80", "\xff", "\\",
      {"\0", 1},
  };
  for (const std::string_view special : specials) {
    for (std::size_t before = 0; before <= 17; ++before) {
      for (const std::size_t after : {std::size_t{0}, std::size_t{3}, std::size_t{9}}) {
        const std::string body = std::string(before, 'p') + std::string(special) + std::string(after, 'q');
        expect_same_as_full_parse("{\"x\":\"" + body + "\"}");
        expect_same_as_full_parse("{\"" + body + "\":1,\"a\":[\"" + body + "\"]}");
        // Unclosed: the text ends inside the string.
        expect_same_as_full_parse("{\"x\":\"" + body);
      }
    }
  }
}

// White space is stepped over several bytes at a time: runs of spaces of every length up to
// past two words, ended by each other kind of white space, by a byte that is not white space,
// or by the end of the text, stand between every pair of tokens.
TEST(JsonMembers, AcceptsWhiteSpaceRunsOfEveryLength) {
  const std::string_view enders[] = {"", "\t", "\n", "\r", "\n    ", "\x0b", "\x0c", "\xc2\xa0", "x", {"\0", 1}};
  for (std::size_t spaces = 0; spaces <= 17; ++spaces) {
    for (const std::string_view ender : enders) {
      const std::string gap = std::string(spaces, ' ') + std::string(ender);
      const std::string tokens[] = {"{", "\"a\"", ":", "[", "1", ",", "{}", "]", ",", "\"last\"", ":", "2", "}"};
      std::string text = gap;
      for (const std::string& token : tokens) text += token + gap;
      expect_same_as_full_parse(text);
      // The text ends inside the run.
      expect_same_as_full_parse("{\"a\":" + gap);
      expect_same_as_full_parse("{\"a\":[1," + std::string(spaces, ' '));
    }
  }
}

// Random documents and random damage to them: the members reader and the parser must agree
// on every one. The parser is the independent judge.
TEST(JsonMembers, AgreesWithTheParserOnDamagedDocuments) {
  json_test_texts::DamagedDocuments documents(
      20261216,
      {"0", "-1", "12.5", "1e3", "-0.0", "1e999", "true", "false", "null", "\"s\"", "\"\"", "\"\\n\"", "\"字\"",
       "\"\\uD83D\\uDE00\"", "18446744073709551616", "3.0e-5"},
      {"a", "last", "\\u0061", "x", "\xc3\xa9", "\\u00e9", "b"});
  for (int round = 0; round < 20000; ++round) {
    expect_same_as_full_parse(documents.next(round));
    if (HasFailure()) break;
  }
}

TEST(JsonMembers, FileReaderGivesNothingWhereTheWholeFileReaderDoes) {
  const auto dir = std::filesystem::temp_directory_path() / ("kanvo-json-members-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "folder");
  const auto write = [&](const char* name, std::string_view text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
  };
  EXPECT_EQ(json_file_members(write("ok.json", R"({"a": [1], "b": 2})"), kKeys), (Json{{"a", {1}}}));
  EXPECT_FALSE(json_file_members(write("latin1.json", "{\"b\": 1, \"x\": 1}\xe9"), kKeys));
  EXPECT_FALSE(json_file_members(write("broken.json", R"({"a": 1, "b": [})"), kKeys)) << "damage outside a kept member";
  EXPECT_FALSE(json_file_members(dir / "missing.json", kKeys));
  EXPECT_FALSE(json_file_members(dir / "folder", kKeys));
  std::filesystem::remove_all(dir);
}

// Keeps `keep` members of the root and everything below them.
JsonKeepRules root_members(std::vector<std::string> keep) {
  JsonKeepRules rules;
  rules.root = 2;
  rules.member = [keep = std::move(keep)](JsonKeepRules::Role parent, std::string_view key) -> JsonKeepRules::Role {
    if (parent != 2) return JsonKeepRules::kSkip;
    return std::find(keep.begin(), keep.end(), key) != keep.end() ? JsonKeepRules::kKeep : JsonKeepRules::kSkip;
  };
  return rules;
}

TEST(JsonKept, FileReaderAgreesWithTheWholeTextReader) {
  const auto dir = std::filesystem::temp_directory_path() / ("kanvo-json-kept-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "folder");
  const JsonKeepRules rules = root_members({"a", "é"});
  // Larger than the reader's piece, with multi-byte characters falling across its boundaries.
  std::string long_text;
  for (int i = 0; i < 40000; ++i) long_text += i % 3 == 0 ? "字" : "ab";
  const std::string big = R"({"skip":")" + long_text + R"(","a":[")" + long_text + R"(",1.5,-2],"é":{"x":null}})";
  // Past the point where the reader gives back the pages it has read, with a kept value across it.
  const std::string past_release =
      R"({"skip":")" + std::string((std::size_t{8} << 20) - 100, 'x') + R"(","a":[")" + long_text + R"("]})";
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"past the release point", past_release},
      {"small", R"({"a": {"b": [1, 2.0, "x"]}, "c": 3, "a": true})"},
      {"big", big},
      {"big damaged at the end", big.substr(0, big.size() - 1)},
      {"invalid byte in a skipped string", "{\"skip\":\"\xff\",\"a\":1}"},
      {"space after the document", big + " \n"},
      {"text after the document", big + "x"},
      {"valid bytes after a NUL", std::string(R"({"a":1})") + '\0' + "\xc3\xa9 anything"},
      {"invalid bytes after a NUL", std::string(R"({"a":1})") + '\0' + "\xe9"},
      {"byte order mark", "\xef\xbb\xbf{\"a\":2}"},
      {"empty", ""},
      {"not an object", "[1,2]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "doc.json";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    const auto whole = json_file_value(path).has_value() ? parse_json_kept(c.text, rules) : std::nullopt;
    const auto got = json_file_kept(path, rules);
    ASSERT_EQ(got.has_value(), whole.has_value());
    if (got) {
      EXPECT_EQ(to_compact(*got), to_compact(*whole));
    }
  }
  EXPECT_EQ(to_compact(*json_file_kept(dir / "doc.json", rules)), "[]") << "a root of another kind is skipped whole";
  EXPECT_FALSE(json_file_kept(dir / "missing.json", rules));
  EXPECT_FALSE(json_file_kept(dir / "folder", rules));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(json_file_kept(dir / "fifo", rules)) << "refused without waiting for a writer";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kanvo

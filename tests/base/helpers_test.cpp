/*
 * Pins down the edge rules of small helpers that turn outside input into plain values: request
 * ids, JSON files and members, query strings and percent escapes. Each test runs a table of named
 * rows, so a new rule can be added as a row. The helpers answer bad input differently, with a
 * digest id, nothing, zero, an error text or the input kept as it is, and the tables fix which one
 * applies.
 */
#include "base/helpers.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_app_dir.h"

namespace kanvo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(SafeRequestId, KeepsSafeCharactersAndFallsBackToADigest) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // The order of the steps matters: map, trim, then cut to 80. An underscore, 79 letters and "_b"
  // lose the first underscore, leaving 81 characters, and the cut drops the b, so the id ends in
  // an underscore. Mapping goes by character, not byte: 中 gives one underscore. If nothing is
  // left, the id is built from a digest of the original input, so "___" and "中文" still differ.
  const std::vector<Case> cases = {
      {"letters digits hyphens", "Req-2024-abc", "Req-2024-abc"},
      {"blank point slash chinese", "a b.c/d中e", "a_b_c_d_e"},
      {"underscores trimmed at both ends", "__a_b__", "a_b"},
      {"mapped characters trimmed too", " 中a中 ", "a"},
      {"200 letters cut to 80", std::string(200, 'x'), std::string(80, 'x')},
      {"cut after trimming may end in underscore", "_" + std::string(79, 'a') + "_b", std::string(79, 'a') + "_"},
      {"empty", "", "request-e3b0c44298fc1c14"},
      {"only underscores", "___", "request-bda251550bf0478f"},
      {"only chinese", "中文", "request-72726d8818f69306"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_request_id(c.input), c.expected) << c.name;
}

TEST(JsonFileValue, GivesAnyDocumentAndNothingForBadFiles) {
  TempDir dir;
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nothing: no file
    std::optional<Json> expected;
  };
  const std::vector<Case> cases = {
      {"bare number", "42", Json(42)},
      {"object", R"({"a":[1,"x"]})", Json::parse(R"({"a":[1,"x"]})")},
      {"missing file", std::nullopt, std::nullopt},
      {"empty file", "", std::nullopt},
      {"not json", "{", std::nullopt},
      {"not utf-8", "\"\xff\"", std::nullopt},
  };
  for (const auto& c : cases) {
    const fs::path path = dir.path() / "doc.json";
    // Removes the file of the row before, so that the row without content really finds none.
    fs::remove(path);
    if (c.content) testing::write_file(path, *c.content);
    EXPECT_EQ(json_file_value(path), c.expected) << c.name;
  }
  EXPECT_EQ(json_file_value(dir.path()), std::nullopt) << "a folder";
}

TEST(ReadRegularFile, RefusesFifosDevicesAndFoldersWithoutWaiting) {
  TempDir dir;
  const fs::path fifo = dir.path() / "doc.json";
  // A plain blocking open of a FIFO for reading waits for a writer, and none ever comes here, so a
  // reader that did that would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path linked = dir.path() / "zero.json";
  // /dev/zero never ends, and the link means that the check has to look at the file behind it, not
  // at the link itself.
  fs::create_symlink("/dev/zero", linked);
  testing::write_file(dir.path() / "plain.json", "[1]");
  struct Case {
    const char* name;
    fs::path path;
    std::string error;  // empty: read
  };
  const std::vector<Case> cases = {
      {"a FIFO without a writer", fifo, std::string(kNotRegularFileText)},
      {"a link to /dev/zero", linked, std::string(kNotRegularFileText)},
      {"a folder", dir.path(), std::string(kNotRegularFileText)},
      {"missing", dir.path() / "none.json", std::make_error_code(std::errc::no_such_file_or_directory).message()},
      {"a regular file", dir.path() / "plain.json", ""},
  };
  for (const auto& c : cases) {
    auto read = read_regular_file(c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(read.has_value()) << c.name;
      EXPECT_EQ(*read, "[1]");
      EXPECT_EQ(json_file_value(c.path), Json::array({1})) << c.name;
    } else {
      ASSERT_FALSE(read.has_value()) << c.name;
      EXPECT_EQ(read.error(), c.error) << c.name;
      // json_file_value has to refuse the same paths, but it gives nothing instead of the reason.
      EXPECT_EQ(json_file_value(c.path), std::nullopt) << c.name;
    }
  }
}

TEST(RequiredJsonString, TrimsAndRefusesEverythingButNonBlankText) {
  struct Case {
    const char* name;
    const char* json;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"text", R"({"template_dir":"/a"})", "/a"},
      {"blanks around", R"({"template_dir":" \u3000/a b\t"})", "/a b"},
      {"blanks only", R"({"template_dir":"  "})", std::nullopt},
      {"empty", R"({"template_dir":""})", std::nullopt},
      {"missing", R"({"other":"x"})", std::nullopt},
      {"null", R"({"template_dir":null})", std::nullopt},
      {"number", R"({"template_dir":5})", std::nullopt},
      {"array value", R"(["template_dir"])", std::nullopt},
  };
  for (const auto& c : cases) {
    const Json value = Json::parse(c.json);
    auto result = required_json_string(value, "template_dir");
    // The same text is read as both JSON types, and the results must match, errors included.
    auto ordered = required_json_string(OrderedJson::parse(c.json), "template_dir");
    EXPECT_EQ(result, ordered) << c.name;
    if (c.expected) {
      EXPECT_EQ(result, *c.expected) << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      // A missing member, a wrong type and blank text all give this one message, so callers cannot
      // tell them apart.
      EXPECT_EQ(result.error(), "缺少 template_dir。") << c.name;
    }
  }
}

TEST(ValueAsU64, OnlyNonNegativeIntegersCount) {
  struct Case {
    const char* name;
    const char* json;  // nullptr: absent
    std::uint64_t expected;
  };
  // 3.0 and 1e3 are whole numbers, but the parser keeps them as floats, so they count as 0. A
  // result of 0 can therefore mean a real zero, an absent value or an unusable one.
  const std::vector<Case> cases = {
      {"absent", nullptr, 0},
      {"zero", "0", 0},
      {"positive", "1500", 1500},
      {"largest", "18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"negative", "-5", 0},
      {"float without fraction", "3.0", 0},
      {"float", "2.5", 0},
      {"exponent", "1e3", 0},
      {"digits in a string", "\"12\"", 0},
      {"null", "null", 0},
      {"boolean", "true", 0},
      {"array", "[1]", 0},
      {"object", "{\"a\":1}", 0},
  };
  for (const auto& c : cases) {
    if (c.json == nullptr) {
      // The cast gives the null pointer the type of a Json value, which a bare nullptr does not
      // carry.
      EXPECT_EQ(value_as_u64(static_cast<const Json*>(nullptr)), c.expected) << c.name;
      continue;
    }
    auto parsed = parse_json(c.json);
    ASSERT_TRUE(parsed.has_value()) << c.name;
    EXPECT_EQ(value_as_u64(&*parsed), c.expected) << c.name;
  }
}

TEST(QueryParam, FindsTheFirstDecodedMatch) {
  struct Case {
    const char* name;
    std::string query;
    std::string wanted;
    std::optional<std::string> expected;
  };
  // The query is split at & and at the first = before decoding, so %2B becomes a plus that is not
  // turned into a blank, and pa%74h matches path. A name without = gives empty text, while a
  // missing name gives nothing.
  const std::vector<Case> cases = {
      {"after other parameters", "a=1&b=2&path=%2Ftmp%2Fx+y", "path", "/tmp/x y"},
      {"name only", "a=1&path&b=2", "path", ""},
      {"first of two", "path=first&path=second", "path", "first"},
      {"value keeps later equals signs", "path=a=b", "path", "a=b"},
      {"escaped plus stays plus", "q=1%2B1", "q", "1+1"},
      {"escaped name", "pa%74h=x", "path", "x"},
      {"case-sensitive", "Path=x", "path", std::nullopt},
      {"empty pieces skipped", "&&path=x&", "path", "x"},
      {"empty name matches empty piece", "a=1&", "", ""},
      {"missing", "a=1&b=2", "path", std::nullopt},
      {"empty query", "", "path", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(query_param(c.query, c.wanted), c.expected) << c.name;
}

TEST(PercentDecode, DecodesEscapesAndKeepsMalformedPercents) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // The input is read once from left to right. In "%%41" the first percent is not followed by two
  // hex digits, so it is kept and reading goes on at the next byte, where %41 gives A. Output is
  // not decoded again: %2541 stops at %41. A byte that is not valid UTF-8 becomes U+FFFD, the
  // three bytes EF BF BD. The last row gives its length because a NUL would otherwise end the
  // literal.
  const std::vector<Case> cases = {
      {"plain", "abc", "abc"},
      {"escaped slash", "a%2Fb", "a/b"},
      {"plus to blank", "a+b", "a b"},
      {"escaped plus stays", "%2B", "+"},
      {"percent at the end", "a%", "a%"},
      {"percent and one byte", "a%4", "a%4"},
      {"percent and non-hex", "%zz", "%zz"},
      {"bytes after a bad percent read again", "%%41", "%A"},
      {"bad percent then plus", "%+1", "% 1"},
      {"chinese lower case", "%e4%b8%ad", "中"},
      {"chinese upper case", "%E4%B8%AD", "中"},
      {"byte that starts nothing", "%FF", "\xEF\xBF\xBD"},
      {"escaped percent not decoded again", "%2541", "%41"},
      {"escaped nul", "a%00b", std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.input), c.expected) << c.name;
}

}  // namespace
}  // namespace kanvo

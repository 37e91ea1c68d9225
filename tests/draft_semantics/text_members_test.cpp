/*
 * Checks how the texts of a draft are collected and described. One table puts a single material
 * into a draft and compares its plain text, character counts and display name; another places
 * several materials on tracks and compares their order and start offsets. Expected numbers are
 * compact JSON text, so 2.0 and 2 differ. A last test covers draft_materials, which reads one
 * bucket.
 */
#include "draft_semantics/text_members.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "semantics_test_support.h"

namespace kanvo::draft_semantics {
namespace {

using kanvo::testing::json_of;

struct PlainTextCase {
  std::string name;
  std::string material;  // without id
  std::string sample_text;
  std::string chars;
  std::string lines;
  std::string display_name;
};

// In the expected counts a Chinese character is worth 1 and an ASCII one 0.5, so 你好 and abcd both
// give 2.0. Spaces and line breaks add nothing: {"text":"a"} x has 13 other characters, giving
// 6.5.
TEST(SemanticTextMembers, PlainTextStripsMarkupAndBreaksLines) {
  // Content that is a JSON object with a string text gives that text. Otherwise, as with
  // {"text":5} or an unclosed brace, the raw string is used with its markup removed. A text of
  // blanks does not fall back; it stays empty and the display name gets a substitute.
  const std::vector<PlainTextCase> cases = {
      {"json text trimmed", R"("content":"{\"text\":\"  你好 \"}")", "你好", "2.0", "[2.0]", "你好"},
      {"markup around words", R"("content":"<font color=red>ab</font>cd")", "abcd", "2.0", "[2.0]", "abcd"},
      {"escaped line break", R"("content":"ab\\ncd")", "ab\ncd", "2.0", "[1.0,1.0]", "ab\ncd"},
      {"json without text falls back to markup removal", R"("content":"{\"styles\":[<x>]}")",
       R"({"styles":[]})", "6.5", "[6.5]", R"({"styles":[]})"},
      {"blank json text stays empty", R"("content":"{\"text\":\"   \"}")", "", "0.0", "[]", "可替换文字"},
      {"unclosed markup removes the rest", R"("content":"ab<cd ef")", "ab", "1.0", "[1.0]", "ab"},
      {"lone closing bracket dropped", R"("content":"a>b")", "ab", "1.0", "[1.0]", "ab"},
      {"text member without content", R"("text":" 标题 ")", "标题", "2.0", "[2.0]", "标题"},
      {"content of another type wins over text", R"("content":5,"text":"ignored")", "", "0.0", "[]", "可替换文字"},
      {"base_content is not read", R"("base_content":"x")", "", "0.0", "[]", "可替换文字"},
      {"repeated text member: the last wins", R"("content":"{\"text\":\"a\",\"text\":\"bc\"}")", "bc", "1.0", "[1.0]",
       "bc"},
      {"json text of another type falls back", R"("content":"{\"text\":5}")", R"({"text":5})", "5.0", "[5.0]",
       R"({"text":5})"},
      {"text after the json falls back", R"("content":"{\"text\":\"a\"} x")", R"({"text":"a"} x)", "6.5", "[6.5]",
       R"({"text":"a"} x)"},
      {"unclosed json falls back", R"("content":"{\"text\":\"ab\"")", R"({"text":"ab")", "6.0", "[6.0]",
       R"({"text":"ab")"},
      {"carriage return before a line feed", "\"content\":\"一\\r\\n二三\"", "一\r\n二三", "3.0", "[1.0,2.0]",
       "一\r\n二三"},
  };
  for (const auto& c : cases) {
    // The fragment is pasted after the id, so it must be bare members without braces.
    const Json draft = json_of(R"({"materials":{"texts":[{"id":"m",)" + c.material + "}]}}");
    const Json members = semantic_text_members(draft);
    ASSERT_EQ(members.size(), 1u) << c.name;
    const Json& m = members[0];
    EXPECT_EQ(m["sample_text"], c.sample_text) << c.name;
    EXPECT_EQ(to_compact(m["sample_chars"]), c.chars) << c.name;
    EXPECT_EQ(to_compact(m["recommended_max_chars"]), c.chars) << c.name;
    EXPECT_EQ(to_compact(m["max_chars"]), c.chars) << c.name;
    EXPECT_EQ(to_compact(m["line_max_chars"]), c.lines) << c.name;
    EXPECT_EQ(m["display_name"], c.display_name) << c.name;
    EXPECT_EQ(m["kind"], "text") << c.name;
    // The seven members checked above plus material_id, slot_index and start_offset_ms make ten,
    // so an added or dropped member shows up here.
    EXPECT_EQ(m.size(), 10u) << c.name;
  }
}

struct OrderCase {
  std::string name;
  std::string draft;
  std::vector<std::string> ids;  // in member order
  std::vector<std::string> starts;  // start_offset_ms as compact JSON
};

// Order goes by earliest start, then track, then segment; unplaced materials follow with a null
// offset. A reference in extra_material_refs counts as a placement: a starts at 2000000 on its own
// segment but at 1500000 by reference, giving 1500.
TEST(SemanticTextMembers, OrderedByFirstOccurrence) {
  // Texts come out before templates although text_templates is written first, and entries with an
  // empty or absent id yield no member.
  const std::string materials =
      R"("materials":{"text_templates":[{"id":"tp"}],"texts":[{"id":"a"},{"id":""},{"text":"no id"},{"id":"b"},{"id":"c"}]})";
  // Offsets drop the remainder, so 1999 gives 1, but sorting uses the undivided start. That is why
  // b at 5 follows c, tp and a, whose floating-point, negative or missing starts read as 0, though
  // all four offsets are 0.
  const std::vector<OrderCase> cases = {
      {"no tracks keeps collection order", "{" + materials + "}", {"a", "b", "c", "tp"},
       {"null", "null", "null", "null"}},
      {"extra reference earlier than the own segment",
       "{" + materials + R"(,"tracks":[{},{},{},{"segments":[{"material_id":"a","target_timerange":{"start":2000000}}]},)"
       R"({},{"segments":[{"extra_material_refs":[7,"a"],"target_timerange":{"start":1500000}}]}]})",
       {"a", "b", "c", "tp"}, {"1500", "null", "null", "null"}},
      {"ties by track then segment",
       "{" + materials + R"(,"tracks":[{"segments":[{"material_id":"x","target_timerange":{"start":9}},)"
       R"({"material_id":"c","target_timerange":{"start":1999}}]},)"
       R"({"segments":[{"material_id":"b","target_timerange":{"start":1999}}]},)"
       R"({"segments":[{"material_id":"tp","target_timerange":{"start":1999}}]}]})",
       {"c", "b", "tp", "a"}, {"1", "1", "1", "null"}},
      {"malformed starts read as 0",
       "{" + materials + R"(,"tracks":[{"segments":[{"material_id":"b","target_timerange":{"start":5}},)"
       R"({"material_id":"c","target_timerange":{"start":1500000.0}},{"material_id":"tp","target_timerange":{"start":-4}},)"
       R"({"material_id":"a"}]}]})",
       {"c", "tp", "a", "b"}, {"0", "0", "0", "0"}},
      {"tracks of any type and a non-array segments", "{" + materials + R"(,"tracks":[5,{"segments":{}},)"
       R"({"type":"audio","segments":[{"material_id":"tp","target_timerange":{"start":3000}}]}]})",
       {"tp", "a", "b", "c"}, {"3", "null", "null", "null"}},
  };
  for (const auto& c : cases) {
    const Json members = semantic_text_members(json_of(c.draft));
    std::vector<std::string> ids, starts;
    for (std::size_t i = 0; i < members.size(); ++i) {
      ids.push_back(members[i]["material_id"].get<std::string>());
      starts.push_back(to_compact(members[i]["start_offset_ms"]));
      // slot_index is the place in the sorted list, not in the material bucket.
      EXPECT_EQ(members[i]["slot_index"], i) << c.name;
    }
    EXPECT_EQ(ids, c.ids) << c.name;
    EXPECT_EQ(starts, c.starts) << c.name;
  }
  const Json members = semantic_text_members(json_of("{" + materials + "}"));
  EXPECT_EQ(members[3]["kind"], "text_template");
}

// The stickers object in the second row has one member, so returning it unchanged would give size
// 1; whatever is not an array has to read as empty.
TEST(DraftMaterials, ReadsOneBucketArray) {
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {R"({"materials":{"stickers":[{"id":"a"},{"id":"b"}]}})", 2},
      {R"({"materials":{"stickers":{"id":"a"}}})", 0},
      {R"({"materials":[]})", 0},
      {R"({})", 0},
      {R"([1])", 0},
  };
  for (const auto& [draft, size] : cases) EXPECT_EQ(draft_materials(json_of(draft), "stickers").size(), size) << draft;
}

}  // namespace
}  // namespace kanvo::draft_semantics

/*
 * Checks how a subtitle's look is reduced to a comparable value and how a style group is described
 * for one role. One table runs materials through subtitle_style_snapshot to show which content is
 * wiped, and two further tests pin the copied segment members and when two snapshots are equal. A
 * second table feeds subtitle_style_member a group and a role. Inputs are JSON text parsed by
 * json_of, and most results are compared as compact text.
 */
#include "draft_semantics/style_snapshot.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "semantics_test_support.h"

namespace kanvo::draft_semantics {
namespace {

using kanvo::testing::json_of;

struct CleaningCase {
  std::string name;
  std::string material;
  std::string expected_material;
};

// What varies between lines that look alike has to go: the material id, the words and the range of
// each style. Formatting such as size, bold and text_color stays.
TEST(SubtitleStyleSnapshot, CleansTheMaterialCopy) {
  // In the first case content is a string holding JSON. It comes back parsed, with the text
  // emptied and ranges [0,2] and [2,4] both turned into [0,0], while size 8.0 and bold survive. A
  // missing text or range is added, but missing styles are not. A string that does not parse
  // becomes "".
  const std::vector<CleaningCase> cases = {
      {"object content loses words and style ranges",
       R"({"id":"m1","font_size":8.0,"content":"{\"text\":\"你好世界\",\"styles\":[{\"range\":[0,2],\"size\":8.0},{\"range\":[2,4],\"bold\":true}]}"})",
       R"({"font_size":8.0,"content":{"text":"","styles":[{"range":[0,0],"size":8.0},{"range":[0,0],"bold":true}]}})"},
      {"missing text and range are added",
       R"({"id":"m1","content":"{\"styles\":[{\"size\":5}]}"})",
       R"({"content":{"text":"","styles":[{"range":[0,0],"size":5}]}})"},
      {"white space around the document is accepted",
       R"({"content":"  {\"text\":\"x\"}\n"})", R"({"content":{"text":""}})"},
      {"invalid json becomes empty", R"({"id":"m","content":"{not json"})", R"({"content":""})"},
      {"empty content becomes empty", R"({"content":""})", R"({"content":""})"},
      {"array content becomes the array", R"({"content":"[1,\"a\"]"})", R"({"content":[1,"a"]})"},
      {"number content becomes the number", R"({"content":"12.5"})", R"({"content":12.5})"},
      {"non-object style elements stay", R"({"content":"{\"styles\":[3,{\"range\":[1,9]}]}"})",
       R"({"content":{"text":"","styles":[3,{"range":[0,0]}]}})"},
      {"styles object is left untouched",
       R"({"content":"{\"text\":\"a\",\"styles\":{\"range\":[1,2]}}"})",
       R"({"content":{"text":"","styles":{"range":[1,2]}}})"},
      {"no content keeps every other member", R"({"id":"x","font_title":"宋体","text_color":"#FFF"})",
       R"({"font_title":"宋体","text_color":"#FFF"})"},
      {"content not a string stays", R"({"id":"x","content":{"text":"kept"}})",
       R"({"content":{"text":"kept"}})"},
      {"null material stays null", "null", "null"},
      {"array material stays", R"([1,2])", R"([1,2])"},
  };
  const Json segment = json_of(R"({"clip":{"alpha":1.0}})");
  for (const auto& c : cases) {
    const Json snapshot = subtitle_style_snapshot(segment, json_of(c.material));
    // The expected text is parsed and printed again, so spacing in the literals has no effect.
    // Comparing text keeps 8.0 distinct from 8, which a numeric comparison would treat as equal.
    EXPECT_EQ(to_compact(snapshot["material"]), to_compact(json_of(c.expected_material))) << c.name;
  }
}

// The segment's id, material_id and target_timerange do not reach the snapshot, so the same look
// placed at another time gives the same result.
TEST(SubtitleStyleSnapshot, CopiesSegmentMembersOrNull) {
  const Json full = subtitle_style_snapshot(
      json_of(R"({"id":"s","material_id":"m","target_timerange":{"start":5,"duration":9},
                  "clip":{"scale":{"x":1.0}},"extra_material_refs":["a","b"],"common_keyframes":[]})"),
      json_of(R"({"id":"m"})"));
  // This literal is not parsed first, so it also fixes the member order. The material loses its
  // sole member, id, and becomes {} rather than null.
  EXPECT_EQ(to_compact(full),
            R"({"clip":{"scale":{"x":1.0}},"common_keyframes":[],"extra_material_refs":["a","b"],"material":{}})");

  // Absent members are written as null instead of being left out, so sparse and full segments give
  // the same four keys.
  const Json bare = subtitle_style_snapshot(json_of(R"({"id":"s"})"), json_of("null"));
  EXPECT_EQ(to_compact(bare),
            R"({"clip":null,"common_keyframes":null,"extra_material_refs":null,"material":null})");
}

TEST(SubtitleStyleSnapshot, EqualOnlyWhenTheLookIsEqual) {
  // The second range ends at the byte length of text: 11 for "hello world", 16 for "other words
  // here". The text is spliced into JSON nested inside JSON, so it must hold no quotes or
  // backslashes.
  const auto material = [](const std::string& id, const std::string& text, int size) {
    return json_of(R"({"id":")" + id + R"(","font_size":)" + std::to_string(size) +
                   R"(,"content":"{\"text\":\")" + text +
                   R"(\",\"styles\":[{\"range\":[0,3]},{\"range\":[3,)" +
                   std::to_string(text.size()) + R"(]}]}"})");
  };
  const Json seg_a = json_of(R"({"id":"a","clip":{"transform":{"x":0.0,"y":-0.8}},"extra_material_refs":["an1"]})");
  const Json seg_b = json_of(R"({"id":"b","clip":{"transform":{"x":0.0,"y":-0.8}},"extra_material_refs":["an1"]})");
  const Json moved = json_of(R"({"id":"c","clip":{"transform":{"x":0.0,"y":-0.6}},"extra_material_refs":["an1"]})");
  const Json other_ref = json_of(R"({"id":"d","clip":{"transform":{"x":0.0,"y":-0.8}},"extra_material_refs":["an2"]})");

  const Json base = subtitle_style_snapshot(seg_a, material("m1", "hello world", 8));
  // Segment id, material id, words and range end all differ here, yet the look is the same.
  EXPECT_EQ(base, subtitle_style_snapshot(seg_b, material("m2", "other words here", 8)));
  // Each of the next three changes one thing against base: font_size, the clip position, then the
  // extra reference.
  EXPECT_NE(base, subtitle_style_snapshot(seg_a, material("m1", "hello world", 9)));
  EXPECT_NE(base, subtitle_style_snapshot(moved, material("m1", "hello world", 8)));
  EXPECT_NE(base, subtitle_style_snapshot(other_ref, material("m1", "hello world", 8)));
}

struct MemberCase {
  std::string name;
  std::string group;
  std::string role;
  std::string expected;
};

// The limits come from the recommended_ members, so the first case yields max_chars 12.0 and
// ignores the group's own 99.0. The language is that of the first variant with the requested role;
// if it has none the result is null, even when a later match says "zh". A group that is not an
// object gives null everywhere except subtitle_role, which is the argument.
TEST(SubtitleStyleMember, CopiesGroupMembersForOneRole) {
  const std::vector<MemberCase> cases = {
      {"full group",
       R"({"style_ref":"subtitle_style:1","material_id":"m","sample_text":"你好","display_name":"你好",
           "recommended_min_chars":4.5,"recommended_max_chars":12.0,"max_chars":99.0,"has_animation":true,
           "supports_keyword_highlight":true,"keyword_highlight_colors":["#FF0000"],
           "language_variants":[{"subtitle_role":"primary","language":""},{"subtitle_role":"secondary","language":"en"}]})",
       "secondary",
       R"({"display_name":"你好","has_animation":true,"keyword_highlight_colors":["#FF0000"],"language":"en",
           "material_id":"m","max_chars":12.0,"min_chars":4.5,"sample_text":"你好","style_ref":"subtitle_style:1",
           "subtitle_role":"secondary","supports_keyword_highlight":true})"},
      {"first matching variant without language wins",
       R"({"language_variants":[{"subtitle_role":"primary"},{"subtitle_role":"primary","language":"zh"}]})",
       "primary",
       R"({"display_name":null,"has_animation":null,"keyword_highlight_colors":null,"language":null,
           "material_id":null,"max_chars":null,"min_chars":null,"sample_text":null,"style_ref":null,
           "subtitle_role":"primary","supports_keyword_highlight":null})"},
      {"language of any json type is copied",
       R"({"language_variants":[{"subtitle_role":"primary","language":7}]})", "primary",
       R"({"display_name":null,"has_animation":null,"keyword_highlight_colors":null,"language":7,
           "material_id":null,"max_chars":null,"min_chars":null,"sample_text":null,"style_ref":null,
           "subtitle_role":"primary","supports_keyword_highlight":null})"},
      {"no variants", R"({"sample_text":"a"})", "primary",
       R"({"display_name":null,"has_animation":null,"keyword_highlight_colors":null,"language":null,
           "material_id":null,"max_chars":null,"min_chars":null,"sample_text":"a","style_ref":null,
           "subtitle_role":"primary","supports_keyword_highlight":null})"},
      {"group not an object", "[1,2]", "secondary",
       R"({"display_name":null,"has_animation":null,"keyword_highlight_colors":null,"language":null,
           "material_id":null,"max_chars":null,"min_chars":null,"sample_text":null,"style_ref":null,
           "subtitle_role":"secondary","supports_keyword_highlight":null})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_compact(subtitle_style_member(json_of(c.group), c.role)),
              to_compact(json_of(c.expected)))
        << c.name;
  }
}

}  // namespace
}  // namespace kanvo::draft_semantics

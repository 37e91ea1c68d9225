// The pruned parse of drafts and of the index must accept exactly what parse_json accepts and
// give the analysis the same answer as the whole tree.
#include "cover_layout_templates/cover_json_filter.h"

#include <gtest/gtest.h>

#include "cover_layout_templates/cover_analysis.h"
#include "support/draft_generator.h"

namespace kanvo::cover_layout_templates {
namespace {

// The innermost array is empty, so the depth equals levels: nested(2) is [[]].
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Turns what analyze_draft derives from a draft into one Json value, so two drafts compare with a
// single equality. The groups take a detour through a CoverTemplate because to_json is given the
// whole record here; only its groups are kept, with the background flag beside them.
Json groups_of(const Json& draft) {
  std::vector<CoverGroup> groups;
  bool background = false;
  analyze_draft(draft, "root", groups, background);
  CoverTemplate cover;
  cover.groups = std::move(groups);
  cover.has_background = background;
  const Json record = to_json(cover);
  return Json{{"groups", record["groups"]}, {"has_background", background}};
}

TEST(CoverJsonFilter, AcceptsWhatTheParserAccepts) {
  const std::vector<std::string> texts = {
      "{}",
      "[]",
      "3",
      R"({"a": 1} x)",
      R"({"a": 1,})",
      "{\"a\": \"\xFF\"}",
      "// note\n{}",
      R"({"a": 1, "a": 2})",
      "",
      R"({"tracks": [{"segments": [1, 2,]}]})",
      nested(512),
      nested(513),
      "{\"materials\": " + nested(511) + "}",
      "{\"materials\": " + nested(512) + "}",
      R"("\ud800")",
      "1e999",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    // The expected verdict comes from parse_json itself, so a change in what it accepts carries
    // over to both shapes without a table to edit.
    const bool full = parse_json(text).has_value();
    EXPECT_EQ(parse_cover_json_kept(text, CoverJsonShape::Draft).has_value(), full);
    EXPECT_EQ(parse_cover_json_kept(text, CoverJsonShape::IndexState).has_value(), full);
  }
}

TEST(CoverJsonFilter, TheAnalysisSeesTheSameDraft) {
  // In the draft with repeated members the second materials object replaces the first whole, so
  // text a is gone and the segment naming it points at nothing, while the other segment starts at
  // 2.
  const std::vector<std::string> drafts = {
      to_compact(kanvo::testing::generate_draft({.tracks = 6, .segments_per_track = 20, .materials_per_bucket = 20})),
      to_compact(kanvo::testing::generate_draft(
          {.tracks = 5, .segments_per_track = 6, .materials_per_bucket = 6, .nested_drafts = 2, .nesting_depth = 2})),
      // A repeated member: the last one counts, at every level.
      R"({"materials": {"texts": [{"id": "a", "text": "x"}]},
          "materials": {"texts": [{"id": "b", "text": "first", "text": "second"}], "canvases": [{"color": "#fff"}]},
          "tracks": [{"segments": [{"material_id": "a", "target_timerange": {"start": 0, "duration": 5}},
                                   {"material_id": "b", "material_id": "b",
                                    "target_timerange": {"start": 1, "start": 2, "duration": 5},
                                    "clip": {"transform": {"x": 0.5, "y": -0.0}}}]}]})",
      // Members of other kinds where containers are expected, and containers where text is.
      R"({"materials": {"texts": {"id": "t"}, "videos": [3, {"path": ["x"]}, {"path": "v.mp4", "extra_type_option": 2}],
                        "canvases": [{"color": {"r": 1}}], "drafts": [{"draft": [1]}, {"draft": {"tracks": 7}}]},
          "tracks": {"segments": []}})",
      R"({"materials": {"texts": [{"id": "t", "content": "{\"text\":\"标题\"}"}],
                        "drafts": [{}, {"draft": {"materials": {"texts": [{"id": "n", "text": "内"}]},
                                                  "tracks": [{"segments": [{"material_id": "n",
                                                    "target_timerange": {"duration": 3}}]}]}}]},
          "tracks": [{"segments": [{"material_id": "t", "target_timerange": {"start": 4, "duration": 3},
                                    "clip": {"transform": {"y": 1}}, "extra": [[[{"path": 1}]]]}]}]})",
  };
  for (const auto& text : drafts) {
    SCOPED_TRACE(text.substr(0, 60));
    auto full = parse_json(text);
    ASSERT_TRUE(full) << full.error();
    auto kept = parse_cover_json_kept(text, CoverJsonShape::Draft);
    ASSERT_TRUE(kept);
    // Compares the analyses and not the trees, since the kept tree may lack members that the
    // analysis does not read.
    EXPECT_EQ(groups_of(*kept), groups_of(*full));
  }
}

TEST(CoverJsonFilter, TheIndexKeepsItsState) {
  const std::string text = R"({"templates": [{"template_id": "x"}], "default_template_id": "a",
      "hidden_template_ids": ["b", 3], "default_template_id": null, "warnings": []})";
  auto kept = parse_cover_json_kept(text, CoverJsonShape::IndexState);
  ASSERT_TRUE(kept);
  // The last default_template_id wins, so null replaces "a". The 3 among the hidden ids stays: the
  // filter picks members and leaves judging their kinds to the reader of the state.
  EXPECT_EQ(*kept, (Json{{"default_template_id", nullptr}, {"hidden_template_ids", Json::array({"b", 3})}}));
  // A root of another kind keeps its kind but loses its elements.
  EXPECT_EQ(parse_cover_json_kept("[1]", CoverJsonShape::IndexState), Json::array());
}

}  // namespace
}  // namespace kanvo::cover_layout_templates

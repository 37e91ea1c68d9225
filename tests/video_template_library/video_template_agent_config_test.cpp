// The agent configuration built from a video-template analysis: one table of analyses and the
// keys they must give, and a golden file for a realistic, user-edited analysis.
#include "video_template_library/video_template_agent_config.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_app_dir.h"
#include "support/inline_json.h"

namespace kanvo::video_template_library {
namespace {

namespace fs = std::filesystem;

using testing::parse;

// The rule text follows the `enabled` flag of the secondary subtitle. Both sentences are compared
// in full, so a change of wording in the configuration must be made here too.
constexpr std::string_view kOffRule = "当前模板未检测到副字幕层，不要输出 secondary_text。";
constexpr std::string_view kOnRule = "为每条主字幕生成一句简洁副字幕，语义对应主字幕，长度短于主字幕；不要在工作台展示。";

// Each case lists only the keys it is about, and other keys are not compared, so a new key in the
// output does not break the table. Keys that must not appear go into `absent`, since a partial
// comparison cannot notice them.
TEST(VideoTemplateAgentConfig, AnalysisToFile) {
  struct Case {
    std::string name;
    std::string analysis;
    std::string expected;  // the top-level keys to compare, as a JSON object
    // The empty default lets most cases leave this field out.
    std::vector<std::string> absent = {};
  };
  // Used when the analysis has no highlight key at all. A key that is present is copied as it
  // stands, even when it is null.
  const Json default_highlight = parse(
      R"({"enabled":true,"field":"highlight_terms","range_field":"highlight_ranges","style_levels":["01"]})");
  // The values for an absent secondary subtitle. If one is given, language_hint, language_name and
  // sample_texts are taken from it, while field and rule are not: a given field "x" still comes
  // out as "secondary_text". Only a boolean true switches it on; the string "true" counts as off.
  const Json default_secondary = {{"enabled", false},     {"field", "secondary_text"}, {"language_hint", "en"},
                                  {"language_name", "英语"}, {"rule", kOffRule},         {"sample_texts", Json::array()}};
  // Slots, groups and variants drop out only on a boolean false, so "false" or "no" keeps them.
  // original_text stands in for sample_text only when that key is absent, not when it is null.
  // Occupancies are computed only without a given key: slots 1 and 2 both span 0 to 1000 ms, and y
  // -0.5 and -0.6 are both "bottom", so the first stays; slot 4 has duration 0 and gives none.
  // Duration modes are trimmed and lowercased; "full", "full_length" and "full_video" become
  // "full_video", the other values tested "native".
  const std::vector<Case> cases = {
      {"a non-object analysis gives the defaults", "[1, 2]",
       to_compact(Json{{"assembly_config_file", "t.assembly.json"},
                       {"duration_ms", nullptr},
                       {"orientation", nullptr},
                       {"schema_version", 2},
                       {"secondary_subtitle", default_secondary},
                       {"subtitle_highlight", default_highlight},
                       {"subtitle_style_count", 0},
                       {"subtitle_style_groups", Json::array()},
                       {"template_kind", "standard"},
                       {"template_name", nullptr},
                       {"template_slug", nullptr},
                       {"template_type", "video_template"},
                       {"title_occupancies", Json::array()},
                       {"title_slots", Json::array()},
                       {"title_template_duration_mode", "native"}}),
       {"draft_template_manifest_file"}},
      {"scalars are copied whatever their type",
       R"({"duration_ms": "15s", "orientation": 3, "template_name": ["n"], "template_slug": "s"})",
       R"({"duration_ms": "15s", "orientation": 3, "template_name": ["n"], "template_slug": "s"})"},
      {"highlight null stays null", R"({"subtitle_highlight": null})", R"({"subtitle_highlight": null})"},
      {"highlight given is copied", R"({"subtitle_highlight": {"enabled": false, "x": 1}})",
       R"({"subtitle_highlight": {"enabled": false, "x": 1}})"},
      {"secondary enabled as a string counts as off",
       R"({"secondary_subtitle": {"enabled": "true", "language_hint": "ja", "sample_texts": ["a"]}})",
       to_compact(Json{{"secondary_subtitle",
                        {{"enabled", false}, {"field", "secondary_text"}, {"language_hint", "ja"},
                         {"language_name", "英语"}, {"rule", kOffRule}, {"sample_texts", {"a"}}}}})},
      {"secondary enabled",
       R"({"secondary_subtitle": {"enabled": true, "language_hint": null, "language_name": "日语", "field": "x"}})",
       to_compact(Json{{"secondary_subtitle",
                        {{"enabled", true}, {"field", "secondary_text"}, {"language_hint", nullptr},
                         {"language_name", "日语"}, {"rule", kOnRule}, {"sample_texts", Json::array()}}}})},
      {"title slots: only an explicit false drops one",
       R"({"title_occupancies": [], "title_slots": [
            {"index": 1, "enabled": false, "sample_text": "off"},
            {"index": 2, "original_text": "原文", "start_ms": 0, "duration_ms": 900, "y": 0.5, "extra": 1},
            {"index": 3, "enabled": "false", "sample_text": null, "original_text": "x"},
            {"index": 4, "enabled": true, "sample_chars": 4, "suggest_chars": "3-4字"},
            7]})",
       R"({"title_slots": [
            {"duration_ms": 900, "index": 2, "sample_chars": null, "sample_text": "原文", "start_ms": 0, "suggest_chars": null},
            {"duration_ms": null, "index": 3, "sample_chars": null, "sample_text": null, "start_ms": null, "suggest_chars": null},
            {"duration_ms": null, "index": 4, "sample_chars": 4, "sample_text": null, "start_ms": null, "suggest_chars": "3-4字"},
            {"duration_ms": null, "index": null, "sample_chars": null, "sample_text": null, "start_ms": null, "suggest_chars": null}],
           "title_occupancies": []})"},
      {"groups: disabled ones, all-disabled variants and missing variants are dropped and not counted",
       R"({"subtitle_style_groups": [
            {"name": "off", "enabled": false, "variants": [{"index": 1}]},
            {"name": "all off", "variants": [{"index": 1, "enabled": false}, {"index": 2, "enabled": false}]},
            {"name": "no list"},
            {"name": "list of another type", "variants": {"index": 1}},
            {"name": "kept", "style_level": "02", "enabled": "no", "track_index": 4, "variants": [
              {"index": 1, "enabled": false},
              {"index": 2, "variant": "long", "original_text": "原句", "duration_ms": 1800, "sample_chars": 2,
               "suggest_chars": "1-2字", "start_ms": 5}]}]})",
       R"({"subtitle_style_count": 1, "subtitle_style_groups": [
            {"name": "kept", "style_level": "02", "variants": [
              {"duration_ms": 1800, "index": 2, "sample_chars": 2, "sample_text": "原句", "suggest_chars": "1-2字",
               "variant": "long"}]}]})"},
      {"replica without a manifest key names the default manifest", R"({"template_kind": "replica"})",
       R"({"template_kind": "replica", "draft_template_manifest_file": "draft_template_manifest.json"})"},
      {"replica copies its manifest key", R"({"template_kind": "replica", "draft_template_manifest_file": 5})",
       R"({"template_kind": "replica", "draft_template_manifest_file": 5})"},
      {"a capital R is standard", R"({"template_kind": "Replica", "draft_template_manifest_file": "m.json"})",
       R"({"template_kind": "standard"})", {"draft_template_manifest_file"}},
      {"standard", R"({"template_kind": "standard"})", R"({"template_kind": "standard"})",
       {"draft_template_manifest_file"}},
      {"duration mode full_length in mixed case with blanks", R"({"title_template_duration_mode": " Full_Length\t"})",
       R"({"title_template_duration_mode": "full_video"})"},
      {"duration mode FULL", R"({"title_template_duration_mode": "FULL"})",
       R"({"title_template_duration_mode": "full_video"})"},
      {"duration mode full_video", R"({"title_template_duration_mode": "full_video"})",
       R"({"title_template_duration_mode": "full_video"})"},
      {"duration mode without the underscore", R"({"title_template_duration_mode": "fulllength"})",
       R"({"title_template_duration_mode": "native"})"},
      {"duration mode as a number", R"({"title_template_duration_mode": 1})",
       R"({"title_template_duration_mode": "native"})"},
      {"occupancies present and empty are copied", R"({"title_occupancies": [], "title_slots": [
            {"index": 1, "start_ms": 0, "duration_ms": 1000}]})",
       R"({"title_occupancies": []})"},
      {"occupancies null are copied", R"({"title_occupancies": null})", R"({"title_occupancies": null})"},
      {"occupancies absent are computed from the enabled slots",
       R"({"title_slots": [
            {"index": 1, "start_ms": 0, "duration_ms": 1000, "y": -0.5, "original_text": "底部"},
            {"index": 2, "start_ms": 0, "duration_ms": 1000, "y": -0.6, "sample_text": "same band and span"},
            {"index": 3, "start_ms": 0, "duration_ms": 1000, "enabled": false},
            {"index": 4, "start_ms": 200, "duration_ms": 0}]})",
       R"({"title_occupancies": [{"end_ms": 1000, "position": "bottom", "sample_text": "底部", "slot_index": 1,
            "source": "title_slot", "start_ms": 0, "y": -0.5}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json out = video_template_agent_config(parse(c.analysis), "t.assembly.json");
    ASSERT_TRUE(out.is_object());
    // These four values do not depend on the analysis, so they are checked for every case, even
    // the one whose analysis is a list.
    EXPECT_EQ(out["assembly_config_file"], "t.assembly.json");
    EXPECT_EQ(out["schema_version"], 2);
    EXPECT_EQ(out["template_type"], "video_template");
    EXPECT_EQ(out["runtime"]["skill_name"], "kanvo-video-template-skill");
    const Json expected = parse(c.expected);
    for (const auto& [key, value] : expected.items()) {
      EXPECT_EQ(out.value(key, Json("<absent>")), value) << key;
    }
    for (const auto& key : c.absent) EXPECT_FALSE(out.contains(key)) << key;
  }
}

// Covers the whole output at once, including keys that the table above leaves unchecked, such as
// the rest of "runtime".
TEST(VideoTemplateAgentConfig, RealisticAnalysisMatchesTheGoldenFile) {
  // The fixture folder comes from a macro that the build must define as a path string.
  const fs::path fixtures = VIDEO_TEMPLATE_LIBRARY_FIXTURES;
  const Json analysis = parse(kanvo::testing::read_file(fixtures / "agent_config_analysis.json"));
  // The newline is added because the golden file ends with one and to_pretty does not supply it.
  const std::string first = to_pretty(video_template_agent_config(analysis, "opening.assembly.json")) + "\n";
  const std::string second = to_pretty(video_template_agent_config(analysis, "opening.assembly.json")) + "\n";
  // Building twice from the same input shows whether the result is repeatable, apart from whether
  // it matches the stored file.
  EXPECT_EQ(first, second);
  // A comparison of text, not of parsed JSON, so key order, indentation and the form of numbers
  // count too. An intended change to the output needs a new golden file.
  EXPECT_EQ(first, kanvo::testing::read_file(fixtures / "agent_config.golden.json"));
}

}  // namespace
}  // namespace kanvo::video_template_library

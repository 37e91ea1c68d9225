/*
 * Runs build_normal_subtitle_presets over small timelines and checks the presets and counts it
 * derives. The helpers line and group build its two inputs, subtitle slots and style groups, which
 * are joined by style reference and so must share short names. A primary and a secondary line form
 * a bilingual preset when start and duration match exactly; unpaired primary lines are counted per
 * style. The table test shortens results through summary, while RecordShapes compares whole
 * records.
 */
#include "draft_semantics/subtitle_presets.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "semantics_test_support.h"

namespace kanvo::draft_semantics {
namespace {

using kanvo::testing::json_of;

// Short names stand for style references, as build_slots writes them.
std::string style_ref(const std::string& name) { return name.empty() ? name : "subtitle_style:" + name; }

// Doubled braces are fmt escapes for literal ones. An empty ref stays empty, which is how a line
// without a style reference is made.
Json line(const std::string& ref, const std::string& role, long start, long duration = 1000000) {
  return json_of(fmt::format(
      R"({{"style_ref":"{}","subtitle_role":"{}","target_timerange":{{"start":{},"duration":{}}}}})", style_ref(ref), role,
      start, duration));
}

// Limits and language are fixed, so RecordShapes can expect 1.0, 9.5, and "" or "en" by role. In
// the table, sample_count shows up in a preset only where there are no subtitle lines.
Json group(const std::string& ref, const std::string& role, unsigned sample_count = 1) {
  return json_of(fmt::format(
      R"({{"style_ref":"{}","display_name":"{}名","sample_count":{},"recommended_min_chars":1.0,)"
      R"("recommended_max_chars":9.5,"language_variants":[{{"subtitle_role":"{}","language":"{}"}}]}})",
      style_ref(ref), ref, sample_count, role, role == "primary" ? "" : "en"));
}

// Per preset: "preset_ref=sample_count", with short names for the style references.
std::vector<std::string> summary(const Json& presets) {
  std::vector<std::string> out;
  for (const Json& preset : presets) {
    std::string ref = preset["preset_ref"].get<std::string>();
    // Erases the 15-character prefix until none is left, since a bilingual reference holds two:
    // normal:bilingual:subtitle_style:A:subtitle_style:B becomes normal:bilingual:A:B.
    for (std::size_t at; (at = ref.find("subtitle_style:")) != std::string::npos;) ref.erase(at, 15);
    out.push_back(fmt::format("{}={}", ref, preset["sample_count"].dump()));
  }
  return out;
}

struct PairingCase {
  std::string name;
  std::vector<Json> lines;
  std::vector<Json> groups;
  std::vector<std::string> presets;
  std::string policy_counts;  // total_primary_count/bilingual_count/monolingual_count/bilingual_ratio
};

std::vector<Json> primary_lines(const std::string& ref, int n, long step = 2000000) {
  std::vector<Json> out;
  for (int i = 0; i < n; ++i) out.push_back(line(ref, "primary", i * step));
  return out;
}

std::vector<Json> joined(std::vector<Json> a, const std::vector<Json>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(NormalSubtitlePresets, PairsLinesOnExactTimingOnly) {
  // Starts and durations equal those of primary_lines with its default step; changing one side
  // alone would undo the pairs. With four secondaries, 4 of 10 primaries pair and 6 remain, for a
  // ratio of 0.4.
  std::vector<Json> ten_b, four_b;
  for (int i = 0; i < 10; ++i) ten_b.push_back(line("B", "secondary", i * 2000000L));
  for (int i = 0; i < 4; ++i) four_b.push_back(line("B", "secondary", i * 2000000L));
  const std::vector<Json> ab = {group("A", "primary"), group("B", "secondary")};

  // Overlap is not enough: durations 1000000 and 1000001 form no pair. One primary with
  // secondaries B and C at its timing counts once, with B. Lines of zero duration do not pair, yet
  // the primary one counts, so one pair among three primaries gives 0.3333333333333333. A
  // secondary style without a group leaves its primary monolingual.
  const std::vector<PairingCase> cases = {
      {"10 of 10 lines pair", joined(primary_lines("A", 10), ten_b), ab, {"normal:bilingual:A:B=10"},
       "10/10/0/1.0"},
      {"4 of 10 lines pair", joined(primary_lines("A", 10), four_b), ab,
       {"normal:bilingual:A:B=4", "normal:A=6"}, "10/4/6/0.4"},
      {"one microsecond longer forms no pair",
       {line("A", "primary", 0, 1000000), line("B", "secondary", 0, 1000001)}, ab, {"normal:A=1"}, "1/0/1/0.0"},
      {"two secondaries with one primary count once",
       {line("B", "secondary", 0), line("A", "primary", 0), line("C", "secondary", 0)},
       {group("A", "primary"), group("B", "secondary"), group("C", "secondary")}, {"normal:bilingual:A:B=1"},
       "1/1/0/1.0"},
      {"a zero duration line pairs with nothing but counts",
       {line("A", "primary", 0), line("A", "primary", 5, 0), line("A", "primary", 9),
        line("B", "secondary", 5, 0), line("B", "secondary", 9)},
       ab, {"normal:bilingual:A:B=1", "normal:A=2"}, "3/1/2/0.3333333333333333"},
      {"lines without a duration join no timing group",
       {json_of(R"({"style_ref":"subtitle_style:A","subtitle_role":"primary","target_timerange":{"start":0}})"),
        json_of(R"({"style_ref":"subtitle_style:B","subtitle_role":"secondary","target_timerange":{"start":0}})"),
        json_of(R"({"style_ref":"subtitle_style:A","subtitle_role":"primary"})")},
       ab, {"normal:A=2"}, "2/0/2/0.0"},
      {"a secondary look without a group yields no pair",
       {line("A", "primary", 0), line("Z", "secondary", 0)}, ab, {"normal:A=1"}, "1/0/1/0.0"},
      {"two secondary looks both take from the primary",
       {line("A", "primary", 0), line("B", "secondary", 0), line("A", "primary", 10), line("C", "secondary", 10),
        line("A", "primary", 20), line("A", "primary", 30)},
       {group("A", "primary"), group("B", "secondary"), group("C", "secondary")},
       {"normal:bilingual:A:B=1", "normal:bilingual:A:C=1", "normal:A=2"}, "4/2/2/0.5"},
      {"no subtitle slots: groups' own sample counts", {}, {group("A", "primary", 7), group("B", "secondary", 7)},
       {"normal:A=7"}, "0/0/0/0.0"},
      {"final order: bilingual first, each kind by reference",
       {line("Q", "primary", 0), line("S", "secondary", 0), line("P", "primary", 10), line("S", "secondary", 10),
        line("P", "primary", 20), line("Q", "primary", 30)},
       {group("Q", "primary"), group("P", "primary"), group("S", "secondary")},
       {"normal:bilingual:P:S=1", "normal:bilingual:Q:S=1", "normal:P=1", "normal:Q=1"}, "4/2/2/0.5"},
      {"groups without a reference and slots without a role",
       {json_of(R"({"style_ref":"subtitle_style:A","target_timerange":{"start":0,"duration":5}})"), line("", "primary", 0)},
       {json_of(R"({"display_name":"x"})"), json_of(R"({"style_ref":"","sample_count":3})"), group("A", "primary", 4)},
       {"normal:A=1"}, "1/0/1/0.0"},
  };
  for (const auto& c : cases) {
    Json slots = Json::object();
    // An empty list gives a subtitle array that is present but empty. The preset then takes the
    // group's own sample count, 7, while the policy counts stay 0 and the ratio is 0.0 rather than
    // a division by zero.
    slots["subtitle"] = Json(c.lines);
    const NormalSubtitlePresets built = build_normal_subtitle_presets(slots, Json(c.groups));
    // The vectors compare element by element, so order counts: Q precedes P in the input of one
    // case but has to follow it in the result.
    EXPECT_EQ(summary(built.presets), c.presets) << c.name;
    const Json& p = built.policy;
    EXPECT_EQ(fmt::format("{}/{}/{}/{}", p["total_primary_count"].dump(), p["bilingual_count"].dump(),
                          p["monolingual_count"].dump(), to_compact(p["bilingual_ratio"])),
              c.policy_counts)
        << c.name;
  }
}

// Three lines give one preset of each kind: A and B share start 0 and duration 1000000, while the
// A line at 10 overlaps them without matching B.
TEST(NormalSubtitlePresets, RecordShapes) {
  Json slots = Json::object();
  slots["subtitle"] = Json::array({line("A", "primary", 0), line("B", "secondary", 0), line("A", "primary", 10)});
  const NormalSubtitlePresets built =
      build_normal_subtitle_presets(slots, Json::array({group("A", "primary"), group("B", "secondary")}));
  // A wrong count ends the test here, because the next checks index both elements.
  ASSERT_EQ(built.presets.size(), 2u);
  // Compared with unparsed text, so member order and explicit nulls are part of the check.
  // text_count is 2 for two members, sample_count is 1 for the single pair, and the display name
  // is neither group's.
  EXPECT_EQ(to_compact(built.presets[0]),
            R"({"atomic":true,"bilingual":true,"classification_confidence":"high",)"
            R"("classification_source":"paired_subtitle_occurrences","display_name":"中英双语字幕","members":[)"
            R"({"display_name":"A名","has_animation":null,"keyword_highlight_colors":null,"language":"","material_id":null,)"
            R"("max_chars":9.5,"min_chars":1.0,"sample_text":null,"style_ref":"subtitle_style:A","subtitle_role":"primary","supports_keyword_highlight":null},)"
            R"({"display_name":"B名","has_animation":null,"keyword_highlight_colors":null,"language":"en","material_id":null,)"
            R"("max_chars":9.5,"min_chars":1.0,"sample_text":null,"style_ref":"subtitle_style:B","subtitle_role":"secondary","supports_keyword_highlight":null}],)"
            R"("preset_ref":"normal:bilingual:subtitle_style:A:subtitle_style:B","sample_count":1,"text_count":2})");
  EXPECT_EQ(to_compact(built.presets[1]),
            R"({"atomic":true,"bilingual":false,"classification_confidence":"high",)"
            R"("classification_source":"subtitle_style_signature","display_name":"A名","members":[)"
            R"({"display_name":"A名","has_animation":null,"keyword_highlight_colors":null,"language":"","material_id":null,)"
            R"("max_chars":9.5,"min_chars":1.0,"sample_text":null,"style_ref":"subtitle_style:A","subtitle_role":"primary","supports_keyword_highlight":null}],)"
            R"("preset_ref":"normal:subtitle_style:A","sample_count":1,"text_count":1})");
  // One of the two primary lines is paired, hence 0.5; the secondary line is not in the total.
  EXPECT_EQ(to_compact(built.policy),
            R"({"bilingual_count":1,"bilingual_ratio":0.5,"capacity_policy":"smallest_fitting_observed_max",)"
            R"("monolingual_count":1,"overflow_policy":"split_subtitle","total_primary_count":2,"truncate_text":false})");

  // Null slots and an object in place of the group array must give no presets and a zero total
  // instead of an error.
  const NormalSubtitlePresets empty = build_normal_subtitle_presets(json_of("null"), json_of("{}"));
  EXPECT_EQ(to_compact(empty.presets), "[]");
  EXPECT_EQ(empty.policy["total_primary_count"], 0u);
}

}  // namespace
}  // namespace kanvo::draft_semantics

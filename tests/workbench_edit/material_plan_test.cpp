// Material items bound to the reviewed lines and retimed to their windows, the per-line lists,
// coverage of audio-only tasks and the closing of full-cover plans.
#include "workbench_edit/material_plan.h"

#include <gtest/gtest.h>

#include "base/paths.h"
#include "support/inline_json.h"
#include "support/temp_app_dir.h"

namespace kanvo::workbench_edit {
namespace {

using kanvo::testing::json;

constexpr std::string_view kMissing = "纯音频/TTS 任务必须全量匹配素材，当前缺少 {} 条有效长句";

// Fills the one {} in the message with the count. The placeholder must be there: without it find
// returns npos and replace throws.
std::string missing_message(int count) {
  std::string text(kMissing);
  return text.replace(text.find("{}"), 2, std::to_string(count));
}

// Keys the records by line_id, so a later record with the same id replaces the earlier one. The
// four numbers of a record are display start, speech start, speech end and display end, in
// milliseconds.
LineMetaMap metas_of(std::initializer_list<VideoTemplateLineDisplayMeta> records) {
  LineMetaMap out;
  for (const auto& r : records) out[r.line_id] = r;
  return out;
}

class MaterialPlanLayoutTest : public kanvo::testing::TempAppDirTest {};

TEST_F(MaterialPlanLayoutTest, LayoutIndexPath) {
  const auto index = local_app_data() / "com.molan.tevani" / "layout" / "layout-template-index.json";
  // Has to run before the index file is written, as a blank path stays blank while there is no
  // index to point to.
  Json blank = json(R"({"layout_template_index_file":"  "})");
  ensure_video_template_material_plan_layout_index(blank);
  EXPECT_EQ(blank["layout_template_index_file"], "  ");  // no index yet
  kanvo::testing::write_file(index, "{}");
  // Blank text, including the full-width space, a value that is not text and an absent key all
  // count as unset and receive the index path.
  for (const char* plan : {R"({"layout_template_index_file":" \u3000"})", R"({"layout_template_index_file":7})", "{}"}) {
    Json value = json(plan);
    ensure_video_template_material_plan_layout_index(value);
    EXPECT_EQ(value["layout_template_index_file"], display_path(index)) << plan;
  }
  // A path that is already named is kept, although no such file exists: the value is not checked
  // against the disk.
  Json named = json(R"({"layout_template_index_file":"/nowhere/index.json"})");
  ensure_video_template_material_plan_layout_index(named);
  EXPECT_EQ(named["layout_template_index_file"], "/nowhere/index.json");
}

TEST(MaterialPlan, FullCoverScope) {
  struct Case {
    const char* plan;
    bool full;
  };
  // The scope is trimmed but otherwise compared exactly with full_cover and full, so capitals, an
  // inner space or a value that is not text do not count.
  const Case cases[] = {{R"({"scope":" full_cover "})", true}, {R"({"scope":"full"})", true},
                        {R"({"scope":"Full_cover"})", false}, {R"({"scope":"full cover"})", false},
                        {R"({"scope":"cover"})", false},      {R"({"scope":1})", false},
                        {R"({})", false}};
  for (const auto& c : cases) EXPECT_EQ(video_template_material_plan_full_cover(json(c.plan)), c.full) << c.plan;
}

TEST(MaterialPlan, LineScopes) {
  // Speech lies 100 ms inside the display window at both ends, so the result shows which of the
  // two each key comes from.
  const LineMetaMap metas = metas_of({{"line_2", "第二句", 1000, 1100, 1900, 2000}});
  Json plan = json(R"({"line_subtitles":[{"source_line_id":"line_2 ","style":"a"},{"source_line_id":7,"line_id":"line_2"},
                                           {"line_id":"line_9"},"x"],
                       "line_layouts":[{"line_id":" line_2","layout":"l"},{"source_line_id":"line_3"}],
                       "other":[{"line_id":"gone"}]})");
  // Rows for unknown lines and rows that are no objects are removed. The row whose source_line_id
  // is the number 7 goes too, although its line_id names a known line.
  retime_video_template_material_line_scopes(plan, metas);
  // Target, layout and display keys take the display window 1000–2000, the speech keys 1100–1900,
  // and start and end repeat the window in seconds. Members such as style are kept.
  EXPECT_EQ(plan["line_subtitles"], json(R"([{"source_line_id":"line_2","line_id":"line_2","source_text":"第二句",
    "style":"a","target_start_ms":1000,"target_end_ms":2000,"target_duration_ms":1000,"start":1.0,"end":2.0,
    "layout_start_ms":1000,"layout_end_ms":2000,"speech_start_ms":1100,"speech_end_ms":1900,
    "display_start_ms":1000,"display_end_ms":2000}])"));
  // A row with just a line_id binds as well, after trimming. The row for line_3 has no record and
  // is dropped.
  ASSERT_EQ(plan["line_layouts"].size(), 1u);
  EXPECT_EQ(plan["line_layouts"][0]["line_id"], "line_2");
  // The line's text is written to subtitles and not to layouts.
  EXPECT_FALSE(plan["line_layouts"][0].contains("source_text"));
  EXPECT_EQ(plan["other"], json(R"([{"line_id":"gone"}])"));
  // With no records left both lists become empty arrays; they are not removed from the plan.
  retime_video_template_material_line_scopes(plan, {});
  EXPECT_EQ(plan["line_subtitles"], Json::array());
  EXPECT_EQ(plan["line_layouts"], Json::array());
}

TEST(MaterialPlan, Appearance) {
  // Set against the window 12000–15000 used below: word 17 lies inside it, 18 after its end and 19
  // before its start.
  const WordTimeMap words = {{17, 12500}, {18, 16000}, {19, 11000}};
  struct Case {
    const char* name;
    const char* item;
    bool source_video;
    const char* expected;  // the item afterwards
  };
  // An item split into several segments appears when its word is spoken, held inside the window:
  // 16000 becomes 14999, which leaves one millisecond to show, and 11000 becomes 12000. The first
  // segment without source video needs no word and takes the window's start. A word that is
  // unknown or not a whole number removes old appearance times and marks the item for realigning.
  // Without a segment count above 1 nothing is touched.
  const Case cases[] = {
      {"one segment", R"({"segment_count":1,"timing_source":"x"})", true, R"({"segment_count":1,"timing_source":"x"})"},
      {"no segment count", R"({"segment_index":2,"source_word_start_idx":17})", true,
       R"({"segment_index":2,"source_word_start_idx":17})"},
      {"second segment at its word", R"({"segment_count":2,"segment_index":2,"source_word_start_idx":17})", true,
       R"({"segment_count":2,"segment_index":2,"source_word_start_idx":17,"appearance_start_ms":12500,
           "appearance_end_ms":15000,"timing_source":"word_alignment"})"},
      {"word after the window", R"({"segment_count":2,"segment_index":2,"source_word_start_idx":18})", true,
       R"({"segment_count":2,"segment_index":2,"source_word_start_idx":18,"appearance_start_ms":14999,
           "appearance_end_ms":15000,"timing_source":"word_alignment"})"},
      {"word before the window", R"({"segment_count":3,"segment_index":3,"source_word_start_idx":19})", false,
       R"({"segment_count":3,"segment_index":3,"source_word_start_idx":19,"appearance_start_ms":12000,
           "appearance_end_ms":15000,"timing_source":"word_alignment"})"},
      {"first segment with source video goes by its word", R"({"segment_count":2,"source_word_start_idx":17})", true,
       R"({"segment_count":2,"source_word_start_idx":17,"appearance_start_ms":12500,"appearance_end_ms":15000,
           "timing_source":"word_alignment"})"},
      {"first segment without source video starts with the window", R"({"segment_count":2,"segment_index":1})",
       false, R"({"segment_count":2,"segment_index":1,"appearance_start_ms":12000,"appearance_end_ms":15000,
           "timing_source":"word_alignment"})"},
      {"a missing word", R"({"segment_count":2,"segment_index":2,"source_word_start_idx":99,
           "appearance_start_ms":1,"appearance_end_ms":2})", true,
       R"({"segment_count":2,"segment_index":2,"source_word_start_idx":99,
           "timing_source":"workbench_realign_required"})"},
      {"a float word index", R"({"segment_count":2,"segment_index":2.0,"source_word_start_idx":17.0})", true,
       R"({"segment_count":2,"segment_index":2.0,"source_word_start_idx":17.0,
           "timing_source":"workbench_realign_required"})"},
  };
  for (const auto& c : cases) {
    Json item = json(c.item);
    retime_video_template_material_appearance(item, 12000, 15000, words, c.source_video);
    EXPECT_EQ(item, json(c.expected)) << c.name;
  }
}

// Closing gaps makes the items cover the clock from 0 to its end. The first start moves from 500
// to 0, the first end from 3000 to the next start, 4000, and the last end from 7000 to 10000. The
// second item ends at 6000, after the third starts at 5000, and keeps its end: overlaps are not
// cut back. Its display, layout and second keys are not added, because neither of its bounds
// moved.
TEST(MaterialPlan, ClosingFullCoverWindows) {
  Json items = json(R"([{"target_start_ms":500,"target_end_ms":3000,"appearance_end_ms":3000},
                        {"target_start_ms":4000,"target_end_ms":6000},
                        {"target_start_ms":5000,"target_end_ms":7000}])");
  video_template_close_full_cover_material_windows(items, 10000);
  EXPECT_EQ(items, json(R"([
    {"target_start_ms":0,"display_start_ms":0,"layout_start_ms":0,"start":0.0,"target_end_ms":4000,
     "display_end_ms":4000,"layout_end_ms":4000,"end":4.0,"target_duration_ms":4000,"appearance_end_ms":3000},
    {"target_start_ms":4000,"target_end_ms":6000,"target_duration_ms":2000},
    {"target_start_ms":5000,"target_end_ms":10000,"display_end_ms":10000,"layout_end_ms":10000,"end":10.0,
     "target_duration_ms":5000}])"));
  // JSON equality treats 0 and 0.0 as the same, so the type needs a check of its own.
  EXPECT_TRUE(items[0]["start"].is_number_float());

  Json no_clock = json(R"([{"target_start_ms":500,"target_end_ms":3000,"target_duration_ms":7}])");
  // With a clock of 0 there is no end to stretch to: the first start still moves to 0, but the
  // last end and the stored duration stay.
  video_template_close_full_cover_material_windows(no_clock, 0);
  EXPECT_EQ(no_clock, json(R"([{"target_start_ms":0,"display_start_ms":0,"layout_start_ms":0,"start":0.0,
                               "target_end_ms":3000,"target_duration_ms":7}])"));
  Json single = json(R"([{"target_start_ms":0,"target_end_ms":"x"}])");
  // A last end that is not a number is replaced by the clock. The start is already 0, so no start
  // keys are added.
  video_template_close_full_cover_material_windows(single, 8000);
  EXPECT_EQ(single, json(R"([{"target_start_ms":0,"target_end_ms":8000,"display_end_ms":8000,"layout_end_ms":8000,
                              "end":8.0,"target_duration_ms":8000}])"));
  Json odd = json(R"([5,{"target_start_ms":2000.0,"target_end_ms":3000}])");
  // An entry that is no object stays in the list in its place and does not stop the call.
  video_template_close_full_cover_material_windows(odd, 0);
  EXPECT_EQ(odd, json(R"([5,{"target_start_ms":2000.0,"target_end_ms":3000}])"));
}

class MaterialStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two windows touch at 2000, and the later one ends at 3000, the same number that
    // context() passes on.
    metas_ = metas_of({{"line_3", "第三句", 1000, 1000, 2000, 2000}, {"line_4", "第四句", 2000, 2000, 3000, 3000}});
    text_keys_ = {{"第三句", "line_3"}, {"第四句", "line_4"}};
    line_ids_ = {"line_3", "line_4"};
  }
  // The context holds pointers to the fixture's members, so a test can change them before the
  // call, and the context must not outlive the fixture. The values are positional and have to
  // follow the order of the struct's members.
  MaterialPlanContext context(MaterialBinding binding, bool usable_a_roll = true) const {
    return MaterialPlanContext{binding, &metas_, &text_keys_, &plan_keys_, &line_ids_, &human_,
                               &words_, 3000, false, usable_a_roll};
  }
  LineMetaMap metas_;
  std::map<std::string, std::string> text_keys_;
  // Leads from a subtitle's key in the plan to its text key, which text_keys_ then leads to a
  // line. Empty unless a test fills it.
  std::map<std::string, std::string> plan_keys_;
  std::set<std::string> line_ids_;
  std::set<std::string> human_;
  WordTimeMap words_;
};

TEST_F(MaterialStepTest, BindingByBranch) {
  // Both branches get the same items. Item a names one line by id and another by text, so it shows
  // which of the two wins.
  const Json items = json(R"([{"id":"a","line_id":"line_3","subtitle_text":"第四句"},
                              {"id":"b","subtitle_text":" 第三 句 "},
                              {"id":"c"},
                              {"id":"d","line_id":" line_4 "},
                              "not an item",
                              {"id":"e","line_id":"p1"}])");
  Json s_plan = Json{{"items", items}};
  // By id first, a stays on line_3. Item b has no id and matches by text with its spaces ignored.
  // Item c has nothing to match, and p1 is not yet known, so c and e are dropped along with the
  // plain string.
  ASSERT_TRUE(retime_video_template_material_plan(s_plan, context(MaterialBinding::LineIdFirst)));
  Json got = Json::array();
  for (const Json& item : s_plan["items"]) got.push_back(Json::array({item["id"], item["line_id"]}));
  // Sorted by their new starts: line_3 before line_4.
  EXPECT_EQ(got, json(R"([["a","line_3"],["b","line_3"],["d","line_4"]])"));
  // The subtitle text is replaced by that of the bound line, so the mismatch in item a is gone
  // afterwards.
  EXPECT_EQ(s_plan["items"][0]["subtitle_text"], "第三句");
  EXPECT_EQ(s_plan["items"][0]["target_start_ms"], 1000);

  // Gives e a way to its line: p1 leads to 第四句, and that text to line_4.
  plan_keys_ = {{"p1", "第四句"}};
  Json n_plan = Json{{"items", items}};
  ASSERT_TRUE(retime_video_template_material_plan(n_plan, context(MaterialBinding::TextFirst)));
  got = Json::array();
  for (const Json& item : n_plan["items"]) got.push_back(Json::array({item["id"], item["line_id"]}));
  // By text first, a moves to line_4 while d, which has no text, still binds by id. The three
  // items of line_4 start together at 2000 and keep their input order.
  EXPECT_EQ(got, json(R"([["b","line_3"],["a","line_4"],["d","line_4"],["e","line_4"]])"));
}

TEST_F(MaterialStepTest, BoundLineWithoutRecordKeepsItsKeys) {
  // The line is known but has no timing record. Its item is kept with the old start of 9 and the
  // old text, where an item bound to no line would be dropped.
  line_ids_.insert("line_5");
  Json plan = json(R"({"items":[{"line_id":"line_5","target_start_ms":9,"subtitle_text":"无"}]})");
  ASSERT_TRUE(retime_video_template_material_plan(plan, context(MaterialBinding::TextFirst)));
  EXPECT_EQ(plan["items"], json(R"([{"line_id":"line_5","target_start_ms":9,"subtitle_text":"无"}])"));
}

TEST_F(MaterialStepTest, CoverageWithoutUsableARoll) {
  struct Case {
    const char* name;
    const char* plan;
    std::set<std::string> human;
    std::optional<std::string> message;
    bool closed;
  };
  // Without usable A-roll each line that is not human needs an item. Human lines are left out of
  // the count, so line_4 may be bare in the third case. With no human line, full coverage alone is
  // not enough: the plan must also have a full-cover scope, or it fails with a count of 0.
  const std::vector<Case> cases = {
      {"a line without material", R"({"scope":"full","items":[{"line_id":"line_3"}]})", {}, missing_message(1), false},
      {"both missing", R"({"scope":"full","items":[]})", {}, missing_message(2), false},
      {"a human line needs none", R"({"items":[{"line_id":"line_3"}]})", {"line_4"}, std::nullopt, false},
      {"all covered, not full-cover", R"({"items":[{"line_id":"line_3"},{"line_id":"line_4"}]})", {},
       missing_message(0), false},
      {"all covered, full-cover", R"({"scope":"full_cover","items":[{"line_id":"line_3"},{"line_id":"line_4"}]})", {},
       std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    human_ = c.human;
    Json plan = json(c.plan);
    const Status status = retime_video_template_material_plan(plan, context(MaterialBinding::LineIdFirst, false));
    if (c.message) {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error(), *c.message);
      continue;
    }
    ASSERT_TRUE(status) << status.error();
    // The start tells whether the windows were closed: closing pulls the first item from 1000 to
    // 0, otherwise it keeps its line's start.
    EXPECT_EQ(plan["items"][0]["target_start_ms"], c.closed ? 0 : 1000);
  }
}

TEST_F(MaterialStepTest, ClosingWithUsableARoll) {
  Json full = json(R"({"scope":"full","items":[{"line_id":"line_3"},{"line_id":"line_4"}]})");
  ASSERT_TRUE(retime_video_template_material_plan(full, context(MaterialBinding::LineIdFirst)));
  EXPECT_EQ(full["items"][0]["target_start_ms"], 0);
  // Line_4 has no item. With usable A-roll that is no error, but the windows are not closed, so
  // the material does not stretch over the uncovered line.
  Json partial = json(R"({"scope":"full","items":[{"line_id":"line_3"}]})");
  ASSERT_TRUE(retime_video_template_material_plan(partial, context(MaterialBinding::LineIdFirst)));
  EXPECT_EQ(partial["items"][0]["target_start_ms"], 1000);
  // A human line blocks closing even when it is not among the known lines, as line_9 is not.
  human_ = {"line_9"};
  Json with_human = json(R"({"scope":"full","items":[{"line_id":"line_3"},{"line_id":"line_4"}]})");
  ASSERT_TRUE(retime_video_template_material_plan(with_human, context(MaterialBinding::LineIdFirst)));
  EXPECT_EQ(with_human["items"][0]["target_start_ms"], 1000);
}

TEST_F(MaterialStepTest, ItemsAreSortedStably) {
  metas_ = metas_of({{"A", "甲", 2000, 2000, 3000, 3000}, {"B", "乙", 1000, 1000, 2000, 2000}});
  line_ids_ = {"A", "B"};
  // Items 2 and 4 belong to B, which starts at 1000, and go before 1 and 3, which belong to A at
  // 2000. Within each pair the input order has to survive.
  Json plan = json(R"({"items":[{"n":1,"line_id":"A"},{"n":2,"line_id":"B"},{"n":3,"line_id":"A"},{"n":4,"line_id":"B"}]})");
  ASSERT_TRUE(retime_video_template_material_plan(plan, context(MaterialBinding::LineIdFirst)));
  Json order = Json::array();
  for (const Json& item : plan["items"]) order.push_back(item["n"]);
  EXPECT_EQ(order, json("[2,4,1,3]"));
}

}  // namespace
}  // namespace kanvo::workbench_edit

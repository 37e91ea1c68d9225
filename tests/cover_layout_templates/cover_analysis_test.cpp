// Analysing one cover template: which texts become slots, how they group by time and order by
// position, nested compound clips, the background test, the preview and the import notes.
#include "cover_layout_templates/cover_analysis.h"

#include <limits>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "support/temp_app_dir.h"
#include "support/inline_json.h"

namespace kanvo::cover_layout_templates {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::write_file;
using Ids = std::vector<std::string>;

using testing::json;

// A text material whose `content` holds the words.
Json text_material(const std::string& id, const std::string& words) {
  // The draft format nests JSON in JSON: `content` is a string that must itself parse, so the
  // inner object is dumped before it is stored.
  return Json{{"id", id}, {"content", Json{{"text", words}}.dump()}};
}

// Start and duration are Json values, not integers, so that a case can pass nullptr to leave the
// key out, or a wrong kind of number such as 1.5. Mind the argument order: y comes before x, so
// segment("c", 0, 100, 0.5, -0.2) sits at y 0.5 and x -0.2.
Json segment(const std::string& material, Json start, Json duration, double y = 0.0, double x = 0.0) {
  Json range = Json::object();
  if (!start.is_null()) range["start"] = std::move(start);
  if (!duration.is_null()) range["duration"] = std::move(duration);
  return Json{{"material_id", material},
              {"target_timerange", std::move(range)},
              {"clip", {{"transform", {{"x", x}, {"y", y}}}}}};
}

// Puts all segments on a single track. The extra materials are taken first and `texts` is written
// over them, so a "texts" key among the extras would be lost.
Json draft(Json texts, Json segments, Json extra_materials = Json::object()) {
  Json materials = std::move(extra_materials);
  materials["texts"] = std::move(texts);
  return Json{{"materials", std::move(materials)}, {"tracks", Json::array({{{"segments", std::move(segments)}}})}};
}

// Holds the two out-parameters of analyze_draft, so that a test can read either from one
// expression.
struct Analysed {
  std::vector<CoverGroup> groups;
  bool background = false;
};

// Runs the analysis on a value in memory, without a folder. "root" is the prefix that comes back
// in each group's draft_path. Groups come out draft by draft here; analyze_cover_template is the
// step that sorts them across drafts.
Analysed analyse(const Json& value) {
  Analysed out;
  analyze_draft(value, "root", out.groups, out.background);
  return out;
}

// The ids keep the slot order and their duplicates, so one comparison checks which texts became
// slots, how often, and in what order.
Ids slot_ids(const CoverGroup& group) {
  Ids ids;
  for (const auto& slot : group.text_slots) ids.push_back(slot.material_id);
  return ids;
}

TEST(CoverDraft, TextsThatGiveNoGroup) {
  const Json texts = Json::array({text_material("t", "标题")});
  struct Case {
    const char* name;
    Json segments;
  };
  // The text itself is usable in all five cases, so the segment alone decides. A duration has to
  // be a whole number above zero: 0, 1.5, -5 and a missing one give no group. A faulty start is
  // treated more gently, see the Starts test.
  const Case cases[] = {
      {"unused material", Json::array({segment("other", 0, 100)})},
      {"duration 0", Json::array({segment("t", 0, 0)})},
      {"duration 1.5", Json::array({segment("t", 0, 1.5)})},
      {"negative duration", Json::array({segment("t", 0, -5)})},
      {"no duration", Json::array({segment("t", 0, nullptr)})},
  };
  for (const auto& c : cases) EXPECT_TRUE(analyse(draft(texts, c.segments)).groups.empty()) << c.name;

  // U+3000 is the wide space of Chinese text, so a trim that knew ASCII white space alone would
  // keep this one. The segment is valid, which leaves the blank words as the reason for the empty
  // result.
  const Json blank = Json::array({text_material("w", " \u3000\t")});
  EXPECT_TRUE(analyse(draft(blank, Json::array({segment("w", 0, 10)}))).groups.empty());
}

TEST(CoverDraft, GroupsByTimeAndOrdersByPosition) {
  const Json texts = Json::array({text_material("a", "甲"), text_material("b", "乙"), text_material("c", "丙")});
  // Start and end together make the group: (0, 50), (0, 100) and (200, 210). Inside (0, 100) the
  // larger y comes first, so b and c at 0.5 precede a at -0.3; their tie goes to the smaller x, c
  // at -0.2 before b at 0.0. In the last group b and a tie fully and keep their segment order. An
  // ordinary `<` treats -0.0 and 0.0 as equal and would leave c between them.
  const Json segments = Json::array({
      segment("a", 0, 100, -0.3, 0.0),
      segment("b", 0, 100, 0.5, 0.0),
      segment("c", 0, 100, 0.5, -0.2),
      segment("a", 0, 50),          // same start, ends first: its own group, first
      segment("b", 200, 10, 0.0),   // -0.0 sorts below 0.0
      segment("c", 200, 10, -0.0),
      segment("a", 200, 10, 0.0),
  });
  const auto groups = analyse(draft(texts, segments)).groups;
  // A wrong count has to stop the test, because the lines below index up to groups[2].
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].source_end_us, 50);
  EXPECT_EQ(slot_ids(groups[0]), Ids{"a"});
  EXPECT_EQ(groups[1].source_end_us, 100);
  EXPECT_EQ(slot_ids(groups[1]), (Ids{"c", "b", "a"}));
  // Indexes are given after the sort: c gets 0, b gets 1 and a gets 2, although the segments came
  // as a, b, c.
  for (std::size_t i = 0; i < groups[1].text_slots.size(); ++i) EXPECT_EQ(groups[1].text_slots[i].slot_index, i);
  EXPECT_EQ(slot_ids(groups[2]), (Ids{"b", "a", "c"}));
}

// Slots are made per segment, not per material. A material_id is therefore no unique key within a
// group; slot_index tells the two apart.
TEST(CoverDraft, OneMaterialShownTwiceGivesTwoSlots) {
  const Json texts = Json::array({text_material("a", "甲")});
  const auto groups = analyse(draft(texts, Json::array({segment("a", 0, 10, 0.4), segment("a", 0, 10, -0.4)}))).groups;
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(slot_ids(groups[0]), (Ids{"a", "a"}));
}

TEST(CoverDraft, SampleTextAndWeight) {
  struct Case {
    const char* name;
    Json material;
    std::optional<std::string> sample;  // none: no slot
    double weight = 0.0;
  };
  const Case cases[] = {
      {"content text", text_material("t", "ab 中文"), "ab 中文", 3.0},
      {"content with an empty text hides the own text",
       Json{{"id", "t"}, {"content", R"({"text": ""})"}, {"text", "字"}}, std::nullopt},
      {"content not JSON falls back", Json{{"id", "t"}, {"content", "plain"}, {"text", "字a"}}, "字a", 1.5},
      {"content without text falls back", Json{{"id", "t"}, {"content", "{}"}, {"text", "字"}}, "字", 1.0},
      {"no id", Json{{"text", "字"}}, std::nullopt},
      {"id not text", Json{{"id", 3}, {"text", "字"}}, std::nullopt},
      {"white space of every kind weighs nothing", Json{{"id", "t"}, {"text", "\u00a0a\u2028b\u3000"}}, "\u00a0a\u2028b\u3000", 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto groups = analyse(draft(Json::array({c.material}), Json::array({segment("t", 0, 10)}))).groups;
    // Cases without a slot end here, before groups[0] would be read from an empty vector.
    if (!c.sample) {
      EXPECT_TRUE(groups.empty());
      continue;
    }
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].text_slots[0].sample_text, *c.sample);
    // An ASCII letter weighs 0.5, a Chinese character 1 and white space 0, so "ab 中文" gives 0.5 +
    // 0.5 + 0 + 1 + 1 = 3.0. Halves are exact in binary, so a plain comparison of doubles is
    // enough.
    EXPECT_EQ(groups[0].text_slots[0].max_chars, c.weight);
  }
  // A later material with the same id replaces the earlier one.
  const auto replaced =
      analyse(draft(Json::array({text_material("t", "旧"), text_material("t", "新的")}), Json::array({segment("t", 0, 10)})))
          .groups;
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_EQ(replaced[0].text_slots[0].sample_text, "新的");
}

TEST(CoverDraft, Starts) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    Json start;
    Json duration;
    std::int64_t expected_start;
    std::int64_t expected_end;
  };
  // A start that is missing, fractional or too large for int64 counts as 0, while a negative one
  // is kept. The end is start plus duration: -20 + 10 = -10. For kMax - 5 plus 100 the signed sum
  // would overflow, which is undefined behaviour, so the end is expected to stop at kMax.
  const Case cases[] = {
      {"missing start", nullptr, 10, 0, 10},
      {"fractional start", 1.5, 10, 0, 10},
      {"start beyond the signed range", std::numeric_limits<std::uint64_t>::max(), 10, 0, 10},
      {"negative start", -20, 10, -20, -10},
      {"end saturates", kMax - 5, 100, kMax - 5, kMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto groups =
        analyse(draft(Json::array({text_material("t", "字")}), Json::array({segment("t", c.start, c.duration)}))).groups;
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].source_start_us, c.expected_start);
    EXPECT_EQ(groups[0].source_end_us, c.expected_end);
  }
}

TEST(CoverDraft, Background) {
  struct Case {
    const char* name;
    Json materials;
    bool expected;
  };
  // A colour counts once it is more than white space, whatever it says: "#000000" and "red" both
  // do. A video needs a non-empty path, and the integer 2 as its option rules it out; the
  // floating-point 2.0 does not. The last case shows that a nested clip sets the same flag as the
  // root.
  const Case cases[] = {
      {"nothing", Json::object(), false},
      {"empty canvas colour", json(R"({"canvases": [{"color": " "}]})"), false},
      {"canvas colour", json(R"({"canvases": [{"color": "#000000"}]})"), true},
      {"video with a path", json(R"({"videos": [{"path": "/v.mp4"}]})"), true},
      {"video of option 2", json(R"({"videos": [{"path": "/v.mp4", "extra_type_option": 2}]})"), false},
      {"video of option 2.0", json(R"({"videos": [{"path": "/v.mp4", "extra_type_option": 2.0}]})"), true},
      {"video of option -2", json(R"({"videos": [{"path": "/v.mp4", "extra_type_option": -2}]})"), true},
      {"video of option 1", json(R"({"videos": [{"path": "/v.mp4", "extra_type_option": 1}]})"), true},
      {"video without path", json(R"({"videos": [{"path": ""}]})"), false},
      {"colour in a nested clip", json(R"({"drafts": [{"draft": {"materials": {"canvases": [{"color": "red"}]}}}]})"),
       true},
  };
  for (const auto& c : cases) {
    // Texts and segments are empty throughout, so the background is found without any group being
    // there.
    EXPECT_EQ(analyse(draft(Json::array(), Json::array(), c.materials)).background, c.expected) << c.name;
  }
}

TEST(CoverDraft, NestedCompoundClips) {
  const Json nested = draft(Json::array({text_material("n", "内")}), Json::array({segment("n", 5, 10)}));
  // Two entries of `drafts` hold no usable draft, one lacking the key and one with a number in its
  // place. They are skipped but still counted, so the real clip keeps index 2 in its path.
  // Material ids are looked up within their own draft, so the root cannot reach the clip's "n".
  Json root = draft(Json::array({text_material("r", "外")}), Json::array({segment("r", 20, 10), segment("n", 0, 10)}),
                    Json{{"drafts", Json::array({Json{{"id", "unused"}}, Json{{"draft", 3}}, Json{{"draft", nested}}})}});
  const auto groups = analyse(root).groups;
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].draft_path, "root");
  EXPECT_EQ(groups[1].draft_path, "root.materials.drafts.2.draft");
  EXPECT_EQ(groups[1].source_start_us, 5);  // the clip's own timeline; the root's "n" segment finds no slot

  // Sorted by start alone across drafts.
  kanvo::testing::TempDir tmp;
  write_file(tmp.path() / "c" / "preset_draft" / "draft_content.json", root.dump());
  const auto cover = analyze_cover_template(tmp.path() / "c", "c");
  ASSERT_TRUE(cover) << cover.error();
  ASSERT_EQ(cover->groups.size(), 2u);
  EXPECT_EQ(cover->groups[0].draft_path, "root.materials.drafts.2.draft");
  // The clip starts at 5 and the root's group at 20, so the order is the reverse of what analyse
  // gave above. The index is numbered over the whole template after that sort.
  EXPECT_EQ(cover->groups[0].group_index, 0u);
  EXPECT_EQ(cover->groups[1].draft_path, "root");
  EXPECT_EQ(cover->groups[1].group_index, 1u);
}

class CoverTemplateTest : public ::testing::Test {
 protected:
  // The default draft has one valid slot, because analyze_cover_template refuses a template
  // without any. Tests about previews and notes can then leave the draft out. The folder's name
  // matters: it becomes the cover's name.
  fs::path make(const std::string& name, const Json& value = draft(Json::array({text_material("t", "字")}),
                                                                   Json::array({segment("t", 0, 10)}))) {
    const fs::path folder = tmp_.path() / name;
    write_file(folder / "preset_draft" / "draft_content.json", value.dump());
    return folder;
  }
  // gtest builds a new fixture object for each test, so folders made in one test are not shared
  // with the next.
  kanvo::testing::TempDir tmp_;
};

TEST_F(CoverTemplateTest, Preview) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::optional<std::string> expected;
  };
  // With two pictures present, N.png is expected over other.jpg and P.jpeg over P.webp. X.JPG is
  // found although its stem differs from the folder's name and its extension is in capitals. A
  // folder without a picture gives no preview, which is not an error.
  const Case cases[] = {
      {"N", {"N.png", "other.jpg"}, "N.png"},
      {"M", {"X.JPG"}, "X.JPG"},
      {"P", {"P.webp", "P.jpeg"}, "P.jpeg"},
      {"Q", {"notes.txt"}, std::nullopt},
  };
  for (const auto& c : cases) {
    const fs::path folder = make(c.name);
    // The files hold a single letter and no image data, so the preview has to be chosen by file
    // name, without decoding.
    for (const auto& file : c.files) write_file(folder / file, "x");
    const auto cover = analyze_cover_template(folder, c.name);
    ASSERT_TRUE(cover) << cover.error();
    // Wrapping the path in std::optional gives both arms of the conditional a common type; a bare
    // string and std::nullopt have none.
    EXPECT_EQ(cover->preview_path, c.expected ? std::optional(display_path(folder / *c.expected)) : std::nullopt)
        << c.name;
  }
}

TEST_F(CoverTemplateTest, RecordAndImportNotes) {
  const fs::path folder = make("封面一");
  // The three leading bytes are a UTF-8 byte order mark, which the reader has to skip before
  // parsing. Of the two warnings the number 3 is dropped and the text kept.
  write_file(folder / "cover-import.json", "\xEF\xBB\xBF" R"({"warnings": [3, "w"]})");
  const auto cover = analyze_cover_template(folder, "id-1");
  ASSERT_TRUE(cover) << cover.error();
  // The id is whatever the caller passes, while the name comes from the folder.
  EXPECT_EQ(cover->template_id, "id-1");
  EXPECT_EQ(cover->name, "封面一");
  EXPECT_EQ(cover->template_dir, display_path(folder));
  EXPECT_EQ(cover->draft_content_file, display_path(folder / "preset_draft" / "draft_content.json"));
  EXPECT_EQ(cover->warnings, Ids{"w"});

  // Import notes may be absent, as in the Preview test, but a notes file that does not parse fails
  // the whole analysis, with its path in the message.
  write_file(folder / "cover-import.json", "{");
  const auto broken = analyze_cover_template(folder, "id-1");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("封面模板 JSON 无效：" + display_path(folder / "cover-import.json") + "，"))
      << broken.error();
}

TEST_F(CoverTemplateTest, Failures) {
  const auto missing = analyze_cover_template(tmp_.path() / "none", "none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("读取封面模板失败：")) << missing.error();

  const fs::path deep = make("deep");
  // The brackets balance, so the text is well-formed JSON and syntax is not the reason for the
  // refusal. Nesting of 600 levels is too deep and is reported under the same message as a syntax
  // error.
  write_file(deep / "preset_draft" / "draft_content.json", std::string(600, '[') + std::string(600, ']'));
  const auto too_deep = analyze_cover_template(deep, "deep");
  ASSERT_FALSE(too_deep);
  EXPECT_TRUE(too_deep.error().starts_with("封面模板 JSON 无效：")) << too_deep.error();

  // The draft parses, yet a template without a slot is an error at this level. analyze_draft on
  // the same value just leaves the group list empty.
  const auto empty = analyze_cover_template(make("empty", draft(Json::array(), Json::array())), "empty");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "封面模板没有可编辑文字槽，请检查模板草稿。");
}

}  // namespace
}  // namespace kanvo::cover_layout_templates

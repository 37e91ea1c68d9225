/*
 * Checks how text materials yield their words, how those words are counted, which tracks pass as
 * standard subtitles, how a text element is classified and what is written into an asset record.
 * Typically a row's JSON is parsed into a draft, a MaterialIndex is built from the finished draft,
 * and both reach the function under test, because linked members are found by id through the
 * index. Each row builds or reads its own input, so rows do not depend on their order.
 */
#include "draft_reading/text_elements.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "draft_reading/material_index.h"
#include "json_fixture.h"
#include "base/text.h"
#include "support/older_markup.h"

namespace kanvo::draft_reading {
namespace {

using testing::json_of;

struct TextCase {
  std::string name;
  std::string draft;  // materials of the index; the material under test is texts[0]
  std::string expected;
};

// The rows fix the order of sources: linked members first, then content, base_content and text. A
// source that is blank after trimming, broken JSON or not a string gives way to the next, so
// base_content 7 is passed over.
TEST(MaterialText, TakesTheFirstSourceThatYieldsText) {
  // Content that opens with a brace but does not parse yields nothing, while braces inside a
  // sentence leave it plain. Dropping a stray bracket keeps the spaces on both its sides, hence
  // the two between a and b. The escaped break is still a backslash and an n after JSON parsing
  // and must come out as a real newline.
  const std::vector<TextCase> cases = {
      {"plain content with braces inside", R"({"materials":{"texts":[{"id":"a","content":" hello {world} "}]}})",
       "hello {world}"},
      {"json content text trimmed", R"({"materials":{"texts":[{"id":"a","content":"{\"text\":\"  词  \"}"}]}})", "词"},
      {"blank json text falls through to base_content",
       R"({"materials":{"texts":[{"id":"a","content":"{\"text\":\"   \"}","base_content":"word"}]}})", "word"},
      {"broken json and nothing else", R"({"materials":{"texts":[{"id":"a","content":"{oops"}]}})", ""},
      {"text member last", R"({"materials":{"texts":[{"id":"a","content":"","base_content":7,"text":" t "}]}})", "t"},
      {"template members first",
       R"({"materials":{"texts":[{"id":"tp","content":"own","text_info_resources":[{"text_material_id":"m1"},{"text_material_id":"ghost"},{"text_material_id":"m2"}]},)"
       R"({"id":"m1","content":""},{"id":"m2","content":"member"}]}})",
       "member"},
      {"template without member text uses its own",
       R"({"materials":{"texts":[{"id":"tp","content":"own","text_info_resources":[{"text_material_id":"m1"},{}]},{"id":"m1"}]}})",
       "own"},
      {"a member cycle ends",
       R"({"materials":{"texts":[{"id":"a","text_info_resources":[{"text_material_id":"b"}]},)"
       R"({"id":"b","text_info_resources":[{"text_material_id":"a"},{"text_material_id":"b"}]}]}})",
       ""},
      {"markup of older editors is removed",
       R"({"materials":{"texts":[{"id":"a","content":"<font id=\"\" path=\"C:/f.ttf\"><color=(1,1,1,1)><size=5>words</size></color></font>"}]}})",
       "words"},
      {"escaped line break inside markup",
       R"({"materials":{"texts":[{"id":"a","content":"<size=5> 第一行\\n第二行 </size>"}]}})", "第一行\n第二行"},
      {"a stray > goes, an unclosed < takes the rest",
       R"({"materials":{"texts":[{"id":"a","content":"a > b <size=5"}]}})", "a  b"},
      {"markup alone falls through to base_content",
       R"({"materials":{"texts":[{"id":"a","content":"<font><size=5></size></font>","base_content":"kept"}]}})",
       "kept"},
      {"a cycle does not hide a later member",
       R"({"materials":{"texts":[{"id":"a","text_info_resources":[{"text_material_id":"b"},{"text_material_id":"c"}]},)"
       R"({"id":"b","text_info_resources":[{"text_material_id":"a"}]},{"id":"c","content":"found"}]}})",
       "found"},
  };
  for (const auto& c : cases) {
    const Json draft = json_of(c.draft);
    const MaterialIndex index = MaterialIndex::build(draft);
    // The draft is const, and operator[] on a const object requires the key to exist, so a row
    // must supply materials.texts with at least one element.
    EXPECT_EQ(material_text(draft["materials"]["texts"][0], index), c.expected) << c.name;
  }
  // Members are only followed through a non-empty index.
  const Json lone = json_of(R"({"content":"own","text_info_resources":[{"text_material_id":"m"}]})");
  EXPECT_EQ(material_text(lone, MaterialIndex()), "own");
}

// Runs the shared forms through strip_markup alone and then through material_text, which shows
// whether a failure lies in the stripping or in the reading around it. The index stays empty
// because these materials link no members.
TEST(MaterialText, ReadsTheWordsOfOlderMarkup) {
  const MaterialIndex index;
  for (const auto& form : kanvo::testing::kOlderMarkupForms) {
    EXPECT_EQ(strip_markup(form.content), form.words) << form.name;
    EXPECT_EQ(material_text(Json{{"id", "a"}, {"content", std::string(form.content)}}, index), form.words) << form.name;
  }
  // Markup without words has to count as blank, or an empty result would hide base_content.
  for (const std::string_view content : kanvo::testing::kEmptyOlderMarkup) {
    EXPECT_EQ(material_text(Json{{"id", "a"}, {"content", std::string(content)}, {"base_content", "kept"}}, index), "kept")
        << content;
  }
  // Run brackets belong to markup only: words of JSON content and plain text keep theirs, and
  // so does a run with a tag on one side only.
  const std::vector<std::pair<std::string, std::string>> kept = {
      {R"({"text":"[第一句字幕]"})", "[第一句字幕]"},
      {"[第一句字幕]", "[第一句字幕]"},
      {"[前]<size=8.000000>后</size>", "[前]后"},
      {"<size=8.000000>前</size>[后]", "前[后]"},
  };
  for (const auto& [content, words] : kept) {
    EXPECT_EQ(material_text(Json{{"id", "a"}, {"content", content}}, index), words) << content;
  }
}

// An ASCII character weighs 0.5, other visible ones 1 and white space 0: "ab 中文" gives 0.5 + 0.5 +
// 0 + 1 + 1 = 3. Weight goes by code point, not by UTF-8 byte, so the four-byte emoji counts 1.
TEST(SubtitleCharCount, WeighsAsciiHalfAndSkipsWhiteSpace) {
  const std::vector<std::pair<std::string, double>> cases = {
      {"", 0.0},        {"ab 中文", 3.0}, {"\u3000", 0.0},         {"\u1680\u00a0\u2028 \t", 0.0},
      {"Hello", 2.5},   {"é", 1.0},        {"一二三四五六七八九十", 10.0},
      {"a\r\nb\t", 1.0}, {"😀", 1.0},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(subtitle_char_count(text), expected) << text;
}

// A line feed ends a line instead of separating two, so a lone one gives a single 0 and a trailing
// one adds no line. Empty lines keep their 0 entry. A carriage return by itself does not split and
// weighs nothing.
TEST(SubtitleCharCount, CountsEachLine) {
  const std::vector<std::pair<std::string, std::vector<double>>> cases = {
      {"", {}},
      {"ab\ncd", {1.0, 1.0}},
      {"ab\r\n中\n", {1.0, 1.0}},
      {"\n\nx", {0.0, 0.0, 0.5}},
      {"中文", {2.0}},
      {"\n", {0.0}},
      {"a\rb", {1.0}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(subtitle_line_char_counts(text), expected) << text;
}

// The type must be exactly "text", and at least three segments must refer to materials in the
// texts bucket. Segments count, not distinct materials: the last row reaches three with a, b and
// b, passing over the segment without an id and the unknown x. The second row has two that count,
// as t is a template.
TEST(StandardSubtitleTrack, NeedsThreeSegmentsOnTexts) {
  const std::string materials =
      R"("materials":{"texts":[{"id":"a"},{"id":"b"}],"text_templates":[{"id":"t"}]})";
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"type":"text","segments":[{"material_id":"a"},{"material_id":"a"},{"material_id":"a"}]})", true},
      {R"({"type":"text","segments":[{"material_id":"a"},{"material_id":"b"},{"material_id":"t"}]})", false},
      {R"({"type":"Text","segments":[{"material_id":"a"},{"material_id":"a"},{"material_id":"a"}]})", false},
      {R"({"type":"text","segments":{"0":{"material_id":"a"}}})", false},
      {R"({"segments":[{"material_id":"a"},{"material_id":"a"},{"material_id":"a"}]})", false},
      {R"({"type":"text","segments":[{"material_id":"a"},{},{"material_id":"b"},{"material_id":"x"},{"material_id":"b"}]})", true},
  };
  const Json draft = json_of("{" + materials + "}");
  const MaterialIndex index = MaterialIndex::build(draft);
  for (const auto& [track, expected] : cases) {
    EXPECT_EQ(is_standard_subtitle_track(json_of(track), index), expected) << track;
  }
}

// Applies the order of sources to templates as well, whose members may sit in either bucket. In
// the cycle row T lists itself and then U; U links back to T, which is already visited, so U falls
// to its own content.
TEST(MaterialText, KeyOrderAndTextTemplateMembers) {
  struct Case {
    const char* name;
    const char* materials;  // the `materials` object; the material read is texts[0] or text_templates[0]
    const char* bucket;
    std::string expected;
  };
  // Members are tried as listed and the first text wins: m1 is empty, the entry without an id and
  // the missing one are skipped, and m2 gives "word" before m3 is reached.
  const std::vector<Case> cases = {
      {"json without text falls to text key",
       R"({"texts":[{"id":"t","content":"{\"styles\":[]}","text":"last"}]})", "texts", "last"},
      {"plain content beats base_content",
       R"({"texts":[{"id":"t","content":"first","base_content":"second"}]})", "texts", "first"},
      {"white space only and non-text keys",
       R"({"texts":[{"id":"t","content":"\u3000 ","base_content":5,"text":null}]})", "texts", ""},
      {"first member with text wins over own content",
       R"({"text_templates":[{"id":"T","content":"own","text_info_resources":[
            {"text_material_id":"m1"},{"no_id":1},{"text_material_id":"missing"},
            {"text_material_id":"m2"},{"text_material_id":"m3"}]}],
          "texts":[{"id":"m1"},{"id":"m2","content":"word"},{"id":"m3","content":"later"}]})",
       "text_templates", "word"},
      {"own content when no member has text",
       R"({"text_templates":[{"id":"T","content":"own","text_info_resources":[
            {"text_material_id":"m1"}]}],"texts":[{"id":"m1","content":" "}]})",
       "text_templates", "own"},
      {"member cycle still reaches later text",
       R"({"text_templates":[{"id":"T","text_info_resources":[{"text_material_id":"T"},
            {"text_material_id":"U"}]},
            {"id":"U","text_info_resources":[{"text_material_id":"T"}],"content":"u text"}]})",
       "text_templates", "u text"},
  };
  for (const auto& c : cases) {
    const Json draft = json_of(fmt::format(R"({{"materials":{}}})", c.materials));
    const MaterialIndex index = MaterialIndex::build(draft);
    const Json& material = draft["materials"][c.bucket][0];
    EXPECT_EQ(material_text(material, index), c.expected) << c.name;
  }
}

// Links 200,000 templates in one chain with text in the last one alone. A walk that spent a stack
// frame on each member could overflow, so the depth of the chain must not become depth of
// recursion.
TEST(MaterialText, LongMemberChainDoesNotExhaustTheStack) {
  Json draft = json_of(R"({"materials":{"text_templates":[]}})");
  constexpr int kDepth = 200'000;
  auto& bucket = draft["materials"]["text_templates"];
  for (int i = 0; i < kDepth; ++i) {
    Json m = {{"id", fmt::format("m{}", i)}};
    if (i + 1 < kDepth) {
      m["text_info_resources"] = Json::array({Json{{"text_material_id", fmt::format("m{}", i + 1)}}});
    } else {
      m["content"] = "deep";
    }
    bucket.push_back(std::move(m));
  }
  // Built after the loop so that it covers the whole chain; growing the array can also move its
  // elements.
  const MaterialIndex index = MaterialIndex::build(draft);
  EXPECT_EQ(material_text(bucket[0], index), "deep");
}

// A draft with a standard subtitle track (three subtitle segments) and the element E on a
// track of its own.
Json classification_draft(std::string_view duration, std::string_view subtitle_ranges,
                          std::string_view element_segments) {
  // The arguments are pasted in as raw JSON. E is a text material too, but its track has one
  // segment in these cases, too few to pass as a standard subtitle track itself.
  return json_of(fmt::format(
      R"({{"duration":{},"materials":{{"texts":[{{"id":"s"}},{{"id":"E"}}]}},
          "tracks":[{{"type":"text","segments":{}}},{{"type":"text","segments":{}}}]}})",
      duration, subtitle_ranges, element_segments));
}

// Takes an end but writes a duration, so end must not be below start or the unsigned difference
// wraps. The two extra segments bring the track to the three it needs to be standard.
std::string subtitle_segments(std::uint64_t start, std::uint64_t end) {
  // Three subtitles: the given range and two far beyond every element of the cases.
  return fmt::format(
      R"([{{"material_id":"s","target_timerange":{{"start":{},"duration":{}}}}},
          {{"material_id":"s","target_timerange":{{"start":90000000,"duration":1000}}}},
          {{"material_id":"s","target_timerange":{{"start":91000000,"duration":1000}}}}])",
      start, end - start);
}

// y is pasted without quotes, so a row can pass the number 0.5 or, by adding quotes itself, a
// string.
std::string element(std::string_view range, std::string_view y) {
  return fmt::format(R"([{{"material_id":"E","target_timerange":{},"clip":{{"transform":{{"y":{}}}}}}}])",
                     range, y);
}

// The rows also show which rule goes first. Subtitle overlap beats the title rule, and so does
// full coverage: the element at 100,000 with y 0.5 would otherwise pass as a title, which needs a
// start of at most 5,000,000 and a y of at least 0.15.
TEST(ClassifyTextElement, Rules) {
  const TextClassification title{"title", "original", "medium",
                                 "元素位于画面上方且在片头出现，按视频标题处理。"};
  const TextClassification emphasis{"emphasis", "bound_subtitle", "high",
                                    "元素时间与标准字幕重合，按重点文字处理。"};
  // The first value is empty because, as the sentence says, structure alone cannot tell a video
  // title from a fixed sticker.
  const TextClassification full{"", "full_timeline", "unknown",
                                "元素覆盖完整草稿，但无法仅凭结构区分视频标题与固定贴片。"};
  const TextClassification undecided{"", "", "unknown",
                                     "仅凭时间线无法可靠判断用途，等待 Agent 或用户确认。"};
  // Lies after every element range in the table, so the draft has a standard subtitle track but no
  // overlap.
  const std::string far_subtitles = subtitle_segments(80'000'000, 81'000'000);
  struct Case {
    const char* name;
    std::string duration;
    std::string subtitles;
    std::string element_segments;
    TextClassification expected;
  };
  // Ranges are half-open: an element ending at 3,000,000 misses a subtitle starting there but
  // overlaps one starting at 2,999,999. Coverage tolerates 100,000 at either end, so in a draft of
  // 10,000,000 an element must start by 100,000 and end at 9,900,000 or later. An element without
  // a range counts as 0 to 0, which covers a draft of 100,000 but not one of 100,001.
  const std::vector<Case> cases = {
      {"title at 5,000,000 with y 0.15", "100000000", far_subtitles,
       element(R"({"start":5000000,"duration":1000000})", "0.15"), title},
      {"start 5,000,001 is undecided", "100000000", far_subtitles,
       element(R"({"start":5000001,"duration":1000000})", "0.15"), undecided},
      {"y below 0.15", "100000000", far_subtitles,
       element(R"({"start":0,"duration":1000000})", "0.1499"), undecided},
      {"integer y 1 counts", "100000000", far_subtitles,
       element(R"({"start":0,"duration":1000000})", "1"), title},
      {"y as text gives no evidence", "100000000", far_subtitles,
       element(R"({"start":0,"duration":1000000})", "\"0.5\""), undecided},
      {"duration 0 gives no evidence", "100000000", far_subtitles,
       element(R"({"start":0,"duration":0})", "0.5"), undecided},
      {"touching subtitle does not overlap", "100000000", subtitle_segments(3'000'000, 4'000'000),
       element(R"({"start":2000000,"duration":1000000})", "0"), undecided},
      {"one microsecond of overlap", "100000000", subtitle_segments(2'999'999, 4'000'000),
       element(R"({"start":2000000,"duration":1000000})", "0"), emphasis},
      {"subtitle ending at the element start does not overlap", "100000000",
       subtitle_segments(1'000'000, 2'000'000), element(R"({"start":2000000,"duration":1000000})", "0"),
       undecided},
      {"emphasis wins over title", "100000000", subtitle_segments(2'999'999, 4'000'000),
       element(R"({"start":2000000,"duration":1000000})", "0.5"), emphasis},
      {"full timeline at 100,000", "10000000", far_subtitles,
       element(R"({"start":100000,"duration":9800000})", "0.5"), full},
      {"start 100,001 is not full timeline", "10000000", far_subtitles,
       element(R"({"start":100001,"duration":9799999})", "0.5"), title},
      {"end short of the tolerance", "10000000", far_subtitles,
       element(R"({"start":0,"duration":9899999})", "0"), undecided},
      {"float draft duration skips the test", "10000000.0", far_subtitles,
       element(R"({"start":0,"duration":10000000})", "0.5"), title},
      {"element without range covers a short draft", "100000", far_subtitles,
       R"([{"material_id":"E"}])", full},
      {"element without range and a longer draft", "100001", far_subtitles,
       R"([{"material_id":"E"}])", undecided},
  };
  for (const auto& c : cases) {
    const Json draft = classification_draft(c.duration, c.subtitles, c.element_segments);
    const MaterialIndex index = MaterialIndex::build(draft);
    EXPECT_EQ(classify_text_element(draft, index, "E"), c.expected) << c.name;
  }
}

// In the second row the end, 10,000,001, is far enough, so the start alone makes it fail. In the
// saturating row 1 + 18446744073709551615 would wrap to 0 and look too short; the end has to stay
// at the 64-bit maximum.
TEST(MaterialCoversTimeline, Boundaries) {
  struct Case {
    const char* name;
    const char* segment;
    std::uint64_t duration;
    bool covers;
  };
  const std::vector<Case> cases = {
      {"start at tolerance", R"({"material_id":"E","target_timerange":{"start":100000,"duration":9800000}})",
       10'000'000, true},
      {"start past tolerance", R"({"material_id":"E","target_timerange":{"start":100001,"duration":9900000}})",
       10'000'000, false},
      {"duration missing ends at start",
       R"({"material_id":"E","target_timerange":{"start":0}})", 100'000, true},
      {"saturating end", R"({"material_id":"E","target_timerange":{"start":1,"duration":18446744073709551615}})",
       10'000'000, true},
      {"other material", R"({"material_id":"F","target_timerange":{"start":0,"duration":10000000}})",
       10'000'000, false},
  };
  for (const auto& c : cases) {
    const Json draft = json_of(fmt::format(R"({{"tracks":[{{"segments":[{}]}}]}})", c.segment));
    EXPECT_EQ(material_covers_timeline(draft, "E", c.duration), c.covers) << c.name;
  }
}

// Classes go by visible characters, not by weight: "abcdefg" is a short_phrase with 7, though it
// weighs 3.5, and the space in the row of 6 is not counted. The long_text maximum is 40 for 17
// characters but 50 for 50, so a longer text raises it.
TEST(AnnotateTextUsage, CapacityClasses) {
  struct Case {
    const char* name;
    std::string text;
    const char* capacity;
    std::uint64_t min;
    std::uint64_t max;
    const char* note;
  };
  const std::vector<Case> cases = {
      {"no text", "", "none", 0, 0, "没有可编辑文字，仅按视觉元素使用。"},
      {"6 visible", "一二三 四五六", "keyword", 1, 6, "只适合展示关键词或短标签，不要复制完整字幕。"},
      {"7 visible", "abcdefg", "short_phrase", 2, 18, "适合展示简短短语，优先压缩原句。"},
      {"16 visible", std::string(16, 'x'), "short_phrase", 2, 18, "适合展示简短短语，优先压缩原句。"},
      {"17 visible", std::string(17, 'x'), "long_text", 4, 40,
       "可展示较长文本；使用完整句时可接管普通字幕。"},
      {"50 visible", std::string(50, 'x'), "long_text", 4, 50,
       "可展示较长文本；使用完整句时可接管普通字幕。"},
  };
  for (const auto& c : cases) {
    Json draft = json_of(R"({"materials":{"texts":[{"id":"t"}]}})");
    draft["materials"]["texts"][0]["content"] = c.text;
    const MaterialIndex index = MaterialIndex::build(draft);
    // The stale text_capacity has to be overwritten, not kept.
    Json asset = {{"material_id", "t"}, {"name", "x"}, {"text_capacity", "stale"}};
    annotate_text_usage(asset, index);
    EXPECT_EQ(asset["text_capacity"], c.capacity) << c.name;
    EXPECT_EQ(asset["recommended_min_chars"], c.min) << c.name;
    EXPECT_EQ(asset["recommended_max_chars"], c.max) << c.name;
    EXPECT_EQ(asset["usage_note"], c.note) << c.name;
    EXPECT_EQ(asset["example_text"], std::string(trim_unicode(c.text))) << c.name;
    EXPECT_EQ(asset["text_usage_auto_inferred"], true) << c.name;
    EXPECT_TRUE(asset["max_chars"].is_number_float()) << c.name;
  }
}

// The text weighs 4 + 4 × 0.5 = 6, while its 8 visible characters make it a short_phrase with the
// integer maximum 18.
TEST(AnnotateTextUsage, WritesMaxCharsAsAFloat) {
  const Json draft = json_of(R"({"materials":{"texts":[{"id":"t","content":"你好世界abcd"}]}})");
  const MaterialIndex index = MaterialIndex::build(draft);
  Json asset = {{"material_id", "t"}, {"name", "n"}};
  annotate_text_usage(asset, index);
  // Serialized text is compared because Json treats 6 and 6.0 as equal, so a plain comparison
  // would miss a change of number type.
  EXPECT_EQ(to_compact(asset["max_chars"]), "6.0");
  EXPECT_EQ(to_compact(asset["recommended_max_chars"]), "18");
}

// display_name comes from the material's text when the asset's name is absent, empty, not a string
// or shaped like an id. Without text the member is left out, even for an id-like name.
TEST(AnnotateTextUsage, DisplayName) {
  struct Case {
    const char* name;
    Json asset_name;  // null: no name member
    const char* content;
    std::optional<std::string> display_name;
  };
  // An id-like name is 32 hex digits, or 36 bytes of hex digits where dashes may, but need not,
  // stand at the UUID offsets 8, 13, 18 and 23. A dash at offset 9 makes it an ordinary name.
  const std::vector<Case> cases = {
      {"canonical uuid", "123e4567-e89b-12d3-a456-426614174000", "标题", "标题"},
      {"upper-case uuid", "123E4567-E89B-12D3-A456-426614174000", "标题", "标题"},
      {"32 hex digits", "123e4567e89b12d3a456426614174000", "标题", "标题"},
      {"36 hex digits", "123e4567e89b12d3a456426614174000abcd", "标题", "标题"},
      {"dashes at uuid positions only", "123e4567-e89b-12d3a456426614174000ab", "标题", "标题"},
      {"dash elsewhere in 36 bytes", "123e4567e-89b12d3a456426614174000abc", "标题", std::nullopt},
      {"person's chinese name", "片头大标题", "标题", std::nullopt},
      {"31 hex digits", "123e4567e89b12d3a45642661417400", "标题", std::nullopt},
      {"non-hex letter", "123e4567-e89b-12d3-a456-42661417400g", "标题", std::nullopt},
      {"empty name", "", "标题", "标题"},
      {"missing name", nullptr, "标题", "标题"},
      {"name not a text", 7, "标题", "标题"},
      {"uuid name but no text", "123e4567-e89b-12d3-a456-426614174000", "", std::nullopt},
  };
  for (const auto& c : cases) {
    Json draft = json_of(R"({"materials":{"texts":[{"id":"t"}]}})");
    draft["materials"]["texts"][0]["content"] = c.content;
    const MaterialIndex index = MaterialIndex::build(draft);
    Json asset = {{"material_id", "t"}};
    if (!c.asset_name.is_null()) asset["name"] = c.asset_name;
    annotate_text_usage(asset, index);
    if (c.display_name) {
      EXPECT_EQ(asset.value("display_name", ""), *c.display_name) << c.name;
    } else {
      EXPECT_FALSE(asset.contains("display_name")) << c.name;
    }
    // The original name must survive unchanged, whether it is an id or the number 7.
    if (!c.asset_name.is_null()) {
      EXPECT_EQ(asset["name"], c.asset_name) << c.name;
    }
  }
}

// A value that is no object stays as it is, while an object with an unknown material_id is
// annotated like one without text instead of being skipped.
TEST(AnnotateTextUsage, NonObjectAndUnknownMaterial) {
  const Json draft = json_of(R"({"materials":{"texts":[{"id":"t","content":"abc"}]}})");
  const MaterialIndex index = MaterialIndex::build(draft);
  Json not_object = Json::array({"t"});
  annotate_text_usage(not_object, index);
  EXPECT_EQ(not_object, Json::array({"t"}));

  Json unknown = {{"material_id", "missing"}};
  annotate_text_usage(unknown, index);
  EXPECT_EQ(unknown["text_capacity"], "none");
  EXPECT_EQ(unknown["example_text"], "");
  EXPECT_EQ(to_compact(unknown["max_chars"]), "0.0");
}

}  // namespace
}  // namespace kanvo::draft_reading

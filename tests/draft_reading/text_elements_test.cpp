#include "draft_reading/text_elements.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "draft_reading/material_index.h"
#include "json_fixture.h"

namespace kanvo::draft_reading {
namespace {

using testing::json_of;

struct TextCase {
  std::string name;
  std::string draft;  // materials of the index; the material under test is texts[0]
  std::string expected;
};

TEST(MaterialText, TakesTheFirstSourceThatYieldsText) {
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
      {"a cycle does not hide a later member",
       R"({"materials":{"texts":[{"id":"a","text_info_resources":[{"text_material_id":"b"},{"text_material_id":"c"}]},)"
       R"({"id":"b","text_info_resources":[{"text_material_id":"a"}]},{"id":"c","content":"found"}]}})",
       "found"},
  };
  for (const auto& c : cases) {
    const Json draft = json_of(c.draft);
    const MaterialIndex index = MaterialIndex::build(draft);
    EXPECT_EQ(material_text(draft["materials"]["texts"][0], index), c.expected) << c.name;
  }
  // Members are only followed through a non-empty index.
  const Json lone = json_of(R"({"content":"own","text_info_resources":[{"text_material_id":"m"}]})");
  EXPECT_EQ(material_text(lone, MaterialIndex()), "own");
}

TEST(SubtitleCharCount, WeighsAsciiHalfAndSkipsWhiteSpace) {
  const std::vector<std::pair<std::string, double>> cases = {
      {"", 0.0},        {"ab 中文", 3.0}, {"\u3000", 0.0},         {"\u1680\u00a0\u2028 \t", 0.0},
      {"Hello", 2.5},   {"é", 1.0},        {"一二三四五六七八九十", 10.0},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(subtitle_char_count(text), expected) << text;
}

TEST(SubtitleCharCount, CountsEachLine) {
  const std::vector<std::pair<std::string, std::vector<double>>> cases = {
      {"", {}},
      {"ab\ncd", {1.0, 1.0}},
      {"ab\r\n中\n", {1.0, 1.0}},
      {"\n\nx", {0.0, 0.0, 0.5}},
      {"中文", {2.0}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(subtitle_line_char_counts(text), expected) << text;
}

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

}  // namespace
}  // namespace kanvo::draft_reading

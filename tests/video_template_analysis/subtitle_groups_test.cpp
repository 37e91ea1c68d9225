/*
 * Pins down the JSON that subtitle tracks turn into: one group for the main track with secondary
 * cues attached to its variants, one disabled group per extra track, and a separate description of
 * the secondary layer. Tracks are built in memory by the fixture helpers, handed to the builders,
 * and compared as compact text or as short summaries. The builders also accept tracks by move, and
 * one test checks that giving tracks up yields the same JSON as keeping them.
 */
#include "video_template_analysis/subtitle_groups.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/inline_json.h"
#include "video_template_analysis/text_fixtures.h"

namespace kanvo::video_template_analysis {
namespace {

using testing::json;
using test::make_slot;
using test::make_track;
using test::SlotSpec;

// Wrapping the list in one Json array lets a whole set of groups be compared as a single string,
// so an unexpected extra member fails the test too.
std::string compact(const std::vector<Json>& values) { return to_compact(Json(values)); }

TEST(SubtitleVariantTest, WritesTheSlotWithItsLabel) {
  VideoTemplateTextSlot slot = make_slot(3, {.segment_index = 2, .start_ms = 1200, .duration_ms = 800, .text = "Hi 中文"});
  slot.y = -0.5;
  slot.base_style = json(R"({"size":8})");
  slot.highlight_style = json(R"({"size":12})");
  // Position 1 of 3 is written as index 2 with the label "medium". The sample counts 3: "Hi" is
  // two ASCII halves, making 1, the two Chinese characters add 2, and the space adds nothing.
  EXPECT_EQ(to_compact(subtitle_variant_slot_json(1, 3, slot)),
            to_compact(json(R"({"base_style":{"size":8},"draft_path":"root","duration_ms":800,
              "highlight_style":{"size":12},"index":2,"material_id":"m3_2","original_text":"Hi 中文",
              "sample_chars":3,"sample_text":"Hi 中文","segment_index":2,"start_ms":1200,
              "suggest_chars":"2-3字","track_index":3,"variant":"medium","y":-0.5})")));

  // Absent styles must leave their members out, whereas an unusable y stays present as null.
  slot.base_style.reset();
  slot.highlight_style.reset();
  // JSON has no number for infinity or NaN, so both have to come out as null.
  for (const double y : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    slot.y = y;
    const Json variant = subtitle_variant_slot_json(0, 1, slot);
    EXPECT_TRUE(variant.at("y").is_null());
    EXPECT_FALSE(variant.contains("base_style"));
    EXPECT_FALSE(variant.contains("highlight_style"));
  }
  slot.y.reset();
  EXPECT_TRUE(subtitle_variant_slot_json(0, 1, slot).at("y").is_null());
}

TEST(SubtitleVariantTest, LabelsFollowTheGroupSize) {
  const VideoTemplateTextSlot slot = make_slot(0, {});
  // The same slot is passed each time, so nothing but the position and the group size can change
  // the label.
  const auto labels = [&](std::size_t total) {
    std::string out;
    for (std::size_t i = 0; i < total; ++i) {
      out += subtitle_variant_slot_json(i, total, slot).at("variant").get<std::string>() + " ";
    }
    return out;
  };
  EXPECT_EQ(labels(1), "default ");
  EXPECT_EQ(labels(2), "short long ");
  EXPECT_EQ(labels(3), "short medium long ");
  // From four variants on, the words give way to numbers that start at 1.
  EXPECT_EQ(labels(4), "variant_1 variant_2 variant_3 variant_4 ");
  EXPECT_EQ(labels(5), "variant_1 variant_2 variant_3 variant_4 variant_5 ");
}

// Only the members a case looks at: index, label, text and the secondary text.
std::string variant_summary(const Json& group) {
  // An entry reads index:label:text, then "+" and the same three parts of the secondary variant if
  // there is one, then a space, as in "2:variant_2:hello+2:variant_2:hi ".
  std::string out;
  for (const Json& v : group.at("variants")) {
    out += std::to_string(v.at("index").get<std::size_t>()) + ":" + v.at("variant").get<std::string>() + ":" +
           v.at("original_text").get<std::string>();
    if (v.contains("secondary_variant")) {
      const Json& s = v.at("secondary_variant");
      out += "+" + std::to_string(s.at("index").get<std::size_t>()) + ":" + s.at("variant").get<std::string>() +
             ":" + s.at("original_text").get<std::string>();
    }
    out += " ";
  }
  return out;
}

TEST(SubtitleGroupsTest, MainGroupOrdersByVisibleLengthAndCarriesSecondaryCues) {
  // "hello" counts 2 (five ASCII halves, rounded down) and ties with 一二, so the earlier start,
  // 2000 against 4000, goes first. 甲乙丙 and 中文字 tie on both length and start, so segment 3 must
  // precede segment 4 although it is listed after it.
  const auto main = make_track(2, {{.segment_index = 0, .start_ms = 0, .text = "一二三四五六"},
                                   {.segment_index = 1, .start_ms = 2000, .text = "一二"},
                                   {.segment_index = 2, .start_ms = 4000, .text = "hello"},
                                   {.segment_index = 4, .start_ms = 6000, .text = "中文字"},
                                   {.segment_index = 3, .start_ms = 6000, .text = "甲乙丙"}});
  // "six" starts 100 ms after the first main cue and "hi" exactly 150 ms after "hello"; the other
  // three main cues have no partner.
  const std::vector<VideoTemplateTextTrack> secondary = {
      make_track(5, {{.segment_index = 0, .start_ms = 100, .text = "six"},
                     {.segment_index = 1, .start_ms = 4150, .text = "hi"}})};
  const auto groups = build_main_subtitle_groups(main, secondary);
  ASSERT_EQ(groups.size(), 1u);
  // A secondary variant takes the index and label of its main cue, not its place in its own track:
  // "six" is the first cue of track 5 but is written as 5:variant_5.
  EXPECT_EQ(variant_summary(groups[0]),
            "1:variant_1:一二 2:variant_2:hello+2:variant_2:hi 3:variant_3:甲乙丙 4:variant_4:中文字 "
            "5:variant_5:一二三四五六+5:variant_5:six ");
  EXPECT_EQ(groups[0].at("name"), "普通字幕");
  EXPECT_EQ(groups[0].at("style_level"), "01");
  EXPECT_EQ(groups[0].at("track_index"), 2);
  EXPECT_FALSE(groups[0].contains("enabled"));
  EXPECT_FALSE(groups[0].contains("exclude_reason"));
  EXPECT_FALSE(groups[0].at("variants")[0].contains("enabled"));
  EXPECT_FALSE(groups[0].at("variants")[1].at("secondary_variant").contains("enabled"));

  // The shorter cue leads although it starts nine seconds later, so length outranks time.
  const auto two = build_main_subtitle_groups(
      make_track(0, {{.segment_index = 0, .start_ms = 0, .text = "一二三四五六"},
                     {.segment_index = 1, .start_ms = 9000, .text = "一二"}}),
      {});
  EXPECT_EQ(variant_summary(two[0]), "1:short:一二 2:long:一二三四五六 ");
  EXPECT_EQ(variant_summary(build_main_subtitle_groups(make_track(0, {{.text = "只"}}), {})[0]), "1:default:只 ");
  // Secondary cues hang on main variants, so without a main track they produce no group.
  EXPECT_TRUE(build_main_subtitle_groups(std::nullopt, secondary).empty());
}

TEST(SubtitleGroupsTest, ExtraGroupsAreNumberedOnAndDisabled) {
  const std::vector<VideoTemplateTextTrack> extra = {make_track(4, {{.segment_index = 0, .text = "甲"}}),
                                                     make_track(6, {{.segment_index = 1, .start_ms = 500, .text = "乙"}})};
  // The second argument shifts the numbering past the groups already made: with 1, the first extra
  // track becomes 字幕样式2 with level "02".
  const auto groups = build_extra_subtitle_groups(extra, 1);
  // The exclusion is repeated on the group and on its variant, so either can be read without the
  // other.
  EXPECT_EQ(compact(groups), to_compact(json(R"([
    {"enabled":false,"exclude_reason":"extra_subtitle_track","name":"字幕样式2","style_level":"02",
     "track_index":4,"variants":[{"draft_path":"root","duration_ms":1000,"enabled":false,
       "exclude_reason":"extra_subtitle_track","index":1,"material_id":"m4_0","original_text":"甲",
       "sample_chars":1,"sample_text":"甲","segment_index":0,"start_ms":0,"suggest_chars":"1-1字",
       "track_index":4,"variant":"default","y":null}]},
    {"enabled":false,"exclude_reason":"extra_subtitle_track","name":"字幕样式3","style_level":"03",
     "track_index":6,"variants":[{"draft_path":"root","duration_ms":1000,"enabled":false,
       "exclude_reason":"extra_subtitle_track","index":1,"material_id":"m6_1","original_text":"乙",
       "sample_chars":1,"sample_text":"乙","segment_index":1,"start_ms":500,"suggest_chars":"1-1字",
       "track_index":6,"variant":"default","y":null}]}])")));

  // The ninth group is number 1 + 9 = 10, where the two-digit level needs no leading zero. A track
  // without slots still gets its group, with an empty variants array.
  std::vector<VideoTemplateTextTrack> nine(9, make_track(1, {}));
  const auto many = build_extra_subtitle_groups(nine, 1);
  EXPECT_EQ(many[8].at("name"), "字幕样式10");
  EXPECT_EQ(many[8].at("style_level"), "10");
  EXPECT_EQ(many[8].at("variants"), Json::array());
  EXPECT_TRUE(build_extra_subtitle_groups({}, 1).empty());
}

TEST(SubtitleGroupsTest, TracksGivenUpGiveTheGroupsOfTracksKept) {
  // Highlight styles go on even positions only, so slots with and without one are both compared.
  const auto styled = [](VideoTemplateTextTrack track) {
    for (std::size_t i = 0; i < track.slots.size(); ++i) {
      track.slots[i].base_style = json(R"({"size":8,"fill":{"content":{"solid":{"color":[1,1,1]}}}})");
      if (i % 2 == 0) track.slots[i].highlight_style = Json{{"size", 10 + i}};
    }
    return track;
  };
  const std::optional<VideoTemplateTextTrack> main = styled(make_track(
      2, {{.segment_index = 0, .start_ms = 0, .text = "一二三"}, {.segment_index = 1, .start_ms = 4000, .text = "一"}}));
  const std::vector<VideoTemplateTextTrack> secondary = {styled(make_track(
      5, {{.segment_index = 0, .start_ms = 100, .text = "one two"}, {.segment_index = 1, .start_ms = 4050, .text = "one"}}))};
  const std::vector<VideoTemplateTextTrack> extra = {styled(make_track(7, {{.text = "甲"}, {.segment_index = 1, .text = "乙"}}))};

  auto main_copy = main;
  auto secondary_copy = secondary;
  auto extra_copy = extra;
  // secondary_copy is only read here; it is moved from in the last comparison, which therefore has
  // to stay after this one.
  EXPECT_EQ(compact(build_main_subtitle_groups(std::move(main_copy), secondary_copy)),
            compact(build_main_subtitle_groups(main, secondary)));
  EXPECT_EQ(compact(build_extra_subtitle_groups(std::move(extra_copy), 1)), compact(build_extra_subtitle_groups(extra, 1)));
  EXPECT_EQ(to_compact(video_template_secondary_subtitle_json(std::move(secondary_copy))),
            to_compact(video_template_secondary_subtitle_json(secondary)));
  // The kept tracks still hold their styles, and they were written.
  EXPECT_TRUE(main->slots[0].base_style.has_value());
  // Variant 0 is the shorter cue 一 at 4000 ms, whose partner is "one" at 4050 ms, slot 1 of the
  // secondary track.
  EXPECT_EQ(build_main_subtitle_groups(main, secondary)[0].at("variants")[0].at("secondary_variant").at("base_style"),
            *secondary[0].slots[1].base_style);
}

TEST(SecondarySubtitleTest, DescribesTheSecondaryLayer) {
  const std::string rule =
      "仅当 enabled=true 时，Agent 为每条主字幕生成简洁副字幕；工作台不展示该字段，生成草稿时写入模板副字幕层。";
  const std::string empty = R"({"enabled":false,"field":"secondary_text","generation_rule":")" + rule +
                            R"(","language_hint":"en","language_name":"英语","sample_texts":[],"track_indexes":[],"variants":[]})";
  EXPECT_EQ(to_compact(video_template_secondary_subtitle_json({})), to_compact(json(empty)));

  // A track without slots is listed in track_indexes but does not enable the layer.
  const std::string slotless = R"({"enabled":false,"field":"secondary_text","generation_rule":")" + rule +
                               R"(","language_hint":"en","language_name":"英语","sample_texts":[],"track_indexes":[7],"variants":[]})";
  EXPECT_EQ(to_compact(video_template_secondary_subtitle_json({make_track(7, {})})), to_compact(json(slotless)));

  // Tracks keep the order they are passed in, 3 before 1, and the kana makes the language
  // Japanese.
  const Json two = video_template_secondary_subtitle_json(
      {make_track(3, {{.segment_index = 0, .start_ms = 0, .text = "ありがとう"},
                      {.segment_index = 1, .start_ms = 900, .text = "はい"},
                      {.segment_index = 2, .start_ms = 500, .text = "いいえ"}}),
       make_track(1, {{.segment_index = 0, .text = "12"}})});
  EXPECT_EQ(two.at("enabled"), true);
  EXPECT_EQ(two.at("language_hint"), "ja");
  EXPECT_EQ(two.at("language_name"), "日语");
  EXPECT_EQ(two.at("track_indexes"), json("[3,1]"));
  // Samples are sorted by length within a track, not across tracks: "12" counts 1 but still comes
  // last.
  EXPECT_EQ(two.at("sample_texts"), json(R"(["はい","いいえ","ありがとう","12"])"));
  std::string labels;
  for (const Json& v : two.at("variants")) {
    labels += std::to_string(v.at("index").get<int>()) + v.at("variant").get<std::string>() + " ";
  }
  // Index and label start over for each track, hence the final "1default".
  EXPECT_EQ(labels, "1short 2medium 3long 1default ");
  EXPECT_FALSE(two.at("variants")[0].contains("enabled"));
}

}  // namespace
}  // namespace kanvo::video_template_analysis

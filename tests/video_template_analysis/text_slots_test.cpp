/*
 * Checks how the text segments of a draft become slots, how a text's style entries yield a base
 * and a highlight style, and how slots are grouped into tracks. Drafts are JSON literals that
 * collect_direct_video_template_text_slots reads, and the slots are mostly compared as compact
 * JSON text. The style tests hand one material straight to
 * text_material_base_and_highlight_styles, while some collector cases show the same styles
 * arriving in a slot. The track tests build their slots by hand, since video_template_text_tracks
 * needs no draft.
 */
#include "video_template_analysis/text_slots.h"

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "support/inline_json.h"
#include "support/older_markup.h"

namespace kanvo::video_template_analysis {
namespace {

using testing::json;

Json optional_json(const std::optional<Json>& value) { return value ? *value : Json(); }

// The slot as JSON in field order; absent optionals as null.
OrderedJson slot_json(const VideoTemplateTextSlot& slot) {
  // The assignments below fix the member order of the printed slot. The comparison is between
  // strings, so expected slots that list the same members in another order fail.
  OrderedJson out = OrderedJson::object();
  out["material_id"] = slot.material_id;
  out["track_index"] = slot.track_index;
  out["segment_index"] = slot.segment_index;
  out["draft_path"] = slot.draft_path;
  out["start_ms"] = slot.start_ms;
  out["duration_ms"] = slot.duration_ms;
  out["y"] = slot.y ? OrderedJson(*slot.y) : OrderedJson();
  out["material_type"] = slot.material_type;
  out["text"] = slot.text;
  // Styles are held as Json, so they are printed and parsed again to become OrderedJson; an absent
  // style turns into null on the way.
  out["base_style"] = OrderedJson::parse(to_compact(optional_json(slot.base_style)));
  out["highlight_style"] = OrderedJson::parse(to_compact(optional_json(slot.highlight_style)));
  return out;
}

std::string slots_text(const std::vector<VideoTemplateTextSlot>& slots) {
  OrderedJson list = OrderedJson::array();
  for (const auto& slot : slots) list.push_back(slot_json(slot));
  return to_compact(list);
}

// Printing the parsed text again removes the spaces and line breaks of the raw literals. Text that
// does not parse records a failure and returns an empty string, which no slot list equals, since
// even an empty list prints as [].
std::string expected_text(std::string_view text) {
  auto parsed = parse_ordered_json(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? to_compact(*parsed) : std::string();
}

struct SlotCase {
  const char* name;
  const char* draft;
  const char* slots;
};

// In the case on track kinds, indices are positions in the draft, not a count of the slots found.
// Track 0 matches as TEXT; its segment 0 names an unknown material, so the first slot is segment
// 1, found through a padded id. Tracks 1 and 2 fail on their type, the latter because of a
// trailing space. Track 3 is left out for the integer attribute 4, while 4.0 and the text "4"
// exclude nothing. The same holds for track_attribute, so track 5 gives segments 1 and 2.
TEST(TextSlotsTest, ReadsTheTextSegmentsOfOneDraft) {
  // Draft times are divided by 1000 with halves rounded up: 1500 gives 2 ms and 2500 gives 3,
  // where rounding halves to even would give 2. Negative and fractional numbers read 0. For y, the
  // segment's clip wins (-0.8 over the material's 0.5); a segment without one takes the material's
  // y or that of its transform, where the text "0.25" is read as a number.
  const SlotCase cases[] = {
      {"no materials", R"({"tracks":[{"type":"text","segments":[{"material_id":"t1"}]}]})", "[]"},
      {"no text materials",
       R"({"materials":{"texts":[]},"tracks":[{"type":"text","segments":[{"material_id":"t1"}]}]})",
       "[]"},
      {"track kinds, attributes and skipped segments still counted",
       R"({"materials":{"texts":[{"id":"t1","content":"One"}]},"tracks":[
            {"type":"TEXT","segments":[{"material_id":"unknown"},{"material_id":" t1 "}]},
            {"type":"subtitle","segments":[{"material_id":"t1"}]},
            {"type":"text ","segments":[{"material_id":"t1"}]},
            {"type":"text","attribute":4,"segments":[{"material_id":"t1"}]},
            {"type":"text","attribute":4.0,"segments":[{"material_id":"t1"}]},
            {"type":"text","attribute":"4","segments":[
              {"material_id":"t1","track_attribute":4},{"material_id":"t1","track_attribute":4.0},
              {"material_id":"t1","track_attribute":"4"}]}]})",
       R"([{"material_id":"t1","track_index":0,"segment_index":1,"draft_path":"root","start_ms":0,
            "duration_ms":0,"y":null,"material_type":"text","text":"One","base_style":null,
            "highlight_style":null},
           {"material_id":"t1","track_index":4,"segment_index":0,"draft_path":"root","start_ms":0,
            "duration_ms":0,"y":null,"material_type":"text","text":"One","base_style":null,
            "highlight_style":null},
           {"material_id":"t1","track_index":5,"segment_index":1,"draft_path":"root","start_ms":0,
            "duration_ms":0,"y":null,"material_type":"text","text":"One","base_style":null,
            "highlight_style":null},
           {"material_id":"t1","track_index":5,"segment_index":2,"draft_path":"root","start_ms":0,
            "duration_ms":0,"y":null,"material_type":"text","text":"One","base_style":null,
            "highlight_style":null}])"},
      {"blank texts add nothing",
       R"({"materials":{"texts":[{"id":"a","content":"{\"text\":\"\"}"},{"id":"b","content":"  "},
                                 {"id":"c","translate_original_text":" \u3000 "},{"id":"d"}]},
          "tracks":[{"type":"text","segments":[{"material_id":"a"},{"material_id":"b"},
                                               {"material_id":"c"},{"material_id":"d"}]}]})",
       "[]"},
      {"timing, positions and types",
       R"({"materials":{"texts":[
            {"id":"a","type":"Subtitle","content":"{\"text\":\" A \"}","y":0.5},
            {"id":"b","content":"B","transform":{"y":"0.25"}}]},
          "tracks":[{"type":"text","segments":[
            {"material_id":"a","target_timerange":{"start":1500,"duration":2500},
             "clip":{"transform":{"y":-0.8}}},
            {"material_id":"a","target_timerange":{"start":-1500,"duration":1500.5}},
            {"material_id":"b","target_timerange":{"start":2500.5}},
            {"material_id":"b"}]}]})",
       R"([{"material_id":"a","track_index":0,"segment_index":0,"draft_path":"root","start_ms":2,
            "duration_ms":3,"y":-0.8,"material_type":"subtitle","text":" A ","base_style":null,
            "highlight_style":null},
           {"material_id":"a","track_index":0,"segment_index":1,"draft_path":"root","start_ms":0,
            "duration_ms":0,"y":0.5,"material_type":"subtitle","text":" A ","base_style":null,
            "highlight_style":null},
           {"material_id":"b","track_index":0,"segment_index":2,"draft_path":"root","start_ms":0,
            "duration_ms":0,"y":0.25,"material_type":"text","text":"B","base_style":null,
            "highlight_style":null},
           {"material_id":"b","track_index":0,"segment_index":3,"draft_path":"root","start_ms":0,
            "duration_ms":0,"y":0.25,"material_type":"text","text":"B","base_style":null,
            "highlight_style":null}])"},
      {"segments of many members or none",
       R"({"materials":{"texts":[{"id":"t1","content":"One"}]},"tracks":[{"type":"text","segments":[
            {"a":0,"b":0,"c":0,"d":0,"e":0,"f":0,"g":0,"h":0,"i":0,"j":0,"k":0,"l":0,"m":0,"n":0,
             "o":0,"p":0,"material_id":"t1","target_timerange":{"start":1000,"duration":2000}},
            {"a":0,"b":0,"c":0,"d":0,"e":0,"f":0,"g":0,"h":0,"i":0,"j":0,"k":0,"l":0,"m":0,"n":0,
             "o":0,"p":0,"material_id":"t1","track_attribute":4},
            ["material_id","t1"],"t1",null]}]})",
       R"([{"material_id":"t1","track_index":0,"segment_index":0,"draft_path":"root","start_ms":1,
            "duration_ms":2,"y":null,"material_type":"text","text":"One","base_style":null,
            "highlight_style":null}])"},
      {"styles come with the slot",
       R"({"materials":{"texts":[{"id":"s","content":
            "{\"text\":\"abcd\",\"styles\":[{\"range\":[0,4],\"size\":8},{\"range\":[1,2],\"size\":9}]}"}]},
          "tracks":[{"type":"text","segments":[{"material_id":"s"}]}]})",
       R"([{"material_id":"s","track_index":0,"segment_index":0,"draft_path":"root","start_ms":0,
            "duration_ms":0,"y":null,"material_type":"text","text":"abcd","base_style":{"size":8},
            "highlight_style":{"size":9}}])"},
      {"materials in another order than their segments, blank ones among them, one shared with styles",
       R"({"materials":{"texts":[{"id":"c","content":"C"},{"id":"b","content":" "},
            {"id":"s","content":"{\"text\":\"ab\",\"styles\":[{\"range\":[0,2],\"size\":8}]}"},
            {"id":"a","content":"A"}]},
          "tracks":[{"type":"text","segments":[{"material_id":"a"},{"material_id":"b"},{"material_id":"s"}]},
                    {"type":"text","segments":[{"material_id":"c"},{"material_id":"s"},{"material_id":"b"},
                                               {"material_id":"a"}]}]})",
       R"([{"material_id":"a","track_index":0,"segment_index":0,"draft_path":"root","start_ms":0,
            "duration_ms":0,"y":null,"material_type":"text","text":"A","base_style":null,
            "highlight_style":null},
           {"material_id":"s","track_index":0,"segment_index":2,"draft_path":"root","start_ms":0,
            "duration_ms":0,"y":null,"material_type":"text","text":"ab","base_style":{"size":8},
            "highlight_style":null},
           {"material_id":"c","track_index":1,"segment_index":0,"draft_path":"root","start_ms":0,
            "duration_ms":0,"y":null,"material_type":"text","text":"C","base_style":null,
            "highlight_style":null},
           {"material_id":"s","track_index":1,"segment_index":1,"draft_path":"root","start_ms":0,
            "duration_ms":0,"y":null,"material_type":"text","text":"ab","base_style":{"size":8},
            "highlight_style":null},
           {"material_id":"a","track_index":1,"segment_index":3,"draft_path":"root","start_ms":0,
            "duration_ms":0,"y":null,"material_type":"text","text":"A","base_style":null,
            "highlight_style":null}])"},
  };
  // A text made of blanks, U+3000 included, gives no slot, but a text with words keeps its outer
  // spaces. Segments that are not objects are passed over, and a track_attribute behind sixteen
  // other members still excludes its segment. With shuffled materials the slots follow the order
  // of the segments, and a material used on two tracks gives a slot on both.
  for (const SlotCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The vector must be new for each case, because the collector appends to what it is given.
    std::vector<VideoTemplateTextSlot> slots;
    collect_direct_video_template_text_slots(json(c.draft), slots, "root");
    EXPECT_EQ(slots_text(slots), expected_text(c.slots));
  }
}

// The markup forms share one draft, each as a material and a segment of its own. Slots come in
// segment order, so the texts line up with the order in which the forms were added.
TEST(TextSlotsTest, ReadsTheWordsOfOlderMarkup) {
  Json draft = json(R"({"materials":{"texts":[]},"tracks":[{"type":"text","segments":[]}]})");
  std::vector<std::string> expected;
  const auto add = [&](std::string_view content) {
    // The id is the number of expected texts so far, so expected must grow by one entry after each
    // call of add. Otherwise the next material would repeat the id: with two entries it is m2, and
    // it stays m2 until a third is added.
    const std::string id = "m" + std::to_string(expected.size());
    draft["materials"]["texts"].push_back(Json{{"id", id}, {"type", "subtitle"}, {"content", std::string(content)}});
    draft["tracks"][0]["segments"].push_back(Json{{"material_id", id}});
  };
  for (const auto& form : kanvo::testing::kOlderMarkupForms) {
    add(form.content);
    expected.emplace_back(form.words);
  }
  // Runs without words give no slot, as blank texts do.
  for (const std::string_view content : kanvo::testing::kEmptyOlderMarkup) {
    add(content);
    expected.emplace_back();
  }
  std::vector<VideoTemplateTextSlot> slots;
  collect_direct_video_template_text_slots(draft, slots, "root");
  std::vector<std::string> texts;
  for (const auto& slot : slots) texts.push_back(slot.text);
  // The empty entries kept the ids distinct while the draft was built. They have no slot to match,
  // so they must go before the lists are compared.
  std::erase(expected, std::string());
  EXPECT_EQ(texts, expected);
}

// The words come from content and the styles from base_content, as the markup is not JSON. Lengths
// are in characters, not UTF-8 bytes: the five characters take 15 bytes, so by bytes the range 5
// to 400 would be cut to length 10 and beat the 5 of the first style. By characters it is cut to
// 0.
TEST(TextSlotsTest, StylesOfOlderMarkupAreMeasuredAgainstTheWords) {
  // The styles' ranges count the words' characters: the first style covers all five, so it is
  // the base; measured against the markup the long tail range would win instead.
  Json draft = json(R"({"materials":{"texts":[{"id":"s","base_content":
            "{\"text\":\"我的新身份\",\"styles\":[{\"range\":[0,5],\"size\":8},{\"range\":[5,400],\"size\":6}]}"}]},
          "tracks":[{"type":"text","segments":[{"material_id":"s"}]}]})");
  draft["materials"]["texts"][0]["content"] =
      R"(<font id="67" path="C:/Users/editor/Font/x.ttf"><size=8.000000>[我的新身份]</size></font>)";
  std::vector<VideoTemplateTextSlot> slots;
  collect_direct_video_template_text_slots(draft, slots, "root");
  ASSERT_EQ(slots.size(), 1u);
  EXPECT_EQ(slots[0].text, "我的新身份");
  EXPECT_EQ(optional_json(slots[0].base_style), json(R"({"size":8})"));
}

// The nested draft has a text track of its own, which must give no slot: the collector reads the
// tracks and texts of the draft it is handed and does not descend into materials.drafts.
TEST(TextSlotsTest, LeavesNestedDraftsAloneAndAppends) {
  const Json draft = json(R"({"materials":{"texts":[{"id":"a","content":"A"}],"drafts":[
      {"draft":{"materials":{"texts":[{"id":"n","content":"N"}]},
                "tracks":[{"type":"text","segments":[{"material_id":"n"}]}]}}]},
      "tracks":[{"type":"text","segments":[{"material_id":"a"}]}]})");
  // One default slot stands in the vector beforehand, so a collector that cleared its output would
  // leave one slot instead of two.
  std::vector<VideoTemplateTextSlot> slots(1);
  collect_direct_video_template_text_slots(draft, slots, "root.drafts[2]");
  ASSERT_EQ(slots.size(), 2u);
  EXPECT_EQ(slots[1].material_id, "a");
  EXPECT_EQ(slots[1].draft_path, "root.drafts[2]");
}

// The expected choice for one material. The text is passed apart from the material and sets the
// length that the ranges are measured against.
struct StyleCase {
  const char* name;
  const char* material;
  const char* text;
  const char* base;       // JSON, or null
  const char* highlight;  // JSON, or null
};

// Builds a material around a list of styles. A material's content is JSON stored in a string, so
// the inner object is printed first and the printing of the material then adds the escapes.
std::string content_with(const char* text, const char* styles) {
  Json content = Json::object();
  content["text"] = text;
  content["styles"] = json(styles);
  Json material = Json::object();
  material["content"] = to_compact(content);
  return to_compact(material);
}

// The base is the first entry covering the whole text or, if none does, the longest. Ranges are
// cut at the end of the text first: with ten characters, 5 to 20 has length 5 and beats 0 to 4,
// while 12 to 20 has length 0 but stays a candidate. An entry is no candidate when its range is
// missing, is not a pair or does not rise, such as 3 to 3 or 4 to 2.
TEST(TextStylesTest, ChoosesTheBaseAndTheStrongestHighlight) {
  const std::string ten = "0123456789";
  // The highlight is the best scored of the remaining candidates. On equal scores the shorter
  // range wins (6 to 7 over 1 to 5), then the later start (5 to 7 over 1 to 3), then the later
  // entry. Colour counts beside size: against a white base, a black entry beats one with a
  // font_size of 0.1. The first of each pair is the material as JSON text, held in a std::string
  // because content_with builds it at run time.
  const std::vector<std::pair<std::string, StyleCase>> raw = {
      {content_with("abcd", R"([{"range":[0,4],"size":8}])"),
       {"one entry covering all", nullptr, "abcd", R"({"size":8})", "null"}},
      {content_with("0123456789", R"([{"range":[0,10],"size":8,"id":"a"},{"range":[2,4],"size":12,"id":"b"}])"),
       {"the 41-point highlight", nullptr, "0123456789", R"({"id":"a","size":8})",
        R"({"id":"b","size":12})"}},
      {content_with("0123456789", R"([{"range":[0,3],"id":"a"},{"range":[3,10],"id":"b"}])"),
       {"longer base when none covers", nullptr, "0123456789", R"({"id":"b"})", R"({"id":"a"})"}},
      {content_with("0123456789", R"([{"range":[0,4],"id":"a"},{"range":[5,20],"id":"b"}])"),
       {"a clipped range is shorter and covers nothing", nullptr, "0123456789", R"({"id":"b"})",
        R"({"id":"a"})"}},
      {content_with("0123456789", R"([{"range":[12,20],"id":"a"},{"range":[0,1],"id":"b"}])"),
       {"a range past the end has length 0", nullptr, "0123456789", R"({"id":"b"})",
        R"({"id":"a"})"}},
      {content_with("0123456789", R"([{"range":[3,3]},{"range":[4,2]},{"range":[7]},{"range":"0,9"},{"size":1}])"),
       {"no candidates at all", nullptr, "0123456789", "null", "null"}},
      {content_with("0123456789",
                    R"([{"range":[0,10],"size":8,"id":"base"},{"range":[1,3],"size":8,"id":"early"},
                        {"range":[5,7],"size":8,"id":"late"},{"range":[3,3],"size":99}])"),
       {"equal scores and lengths: the later start", nullptr, "0123456789", R"({"id":"base","size":8})",
        R"({"id":"late","size":8})"}},
      {content_with("0123456789",
                    R"([{"range":[0,10],"id":"base"},{"range":[2,4],"id":"first"},{"range":[2,4],"id":"second"}])"),
       {"equal starts too: the later entry", nullptr, "0123456789", R"({"id":"base"})",
        R"({"id":"second"})"}},
      {content_with("0123456789",
                    R"([{"range":[0,10],"id":"base"},{"range":[1,5],"id":"long"},{"range":[6,7],"id":"short"}])"),
       {"equal scores: the shorter", nullptr, "0123456789", R"({"id":"base"})", R"({"id":"short"})"}},
      {content_with("0123456789",
                    R"([{"range":[0,10],"id":"base"},{"range":[2,3],"id":"one"},{"range":[12,20],"id":"zero"}])"),
       {"length 0 counts as 1 in ties", nullptr, "0123456789", R"({"id":"base"})", R"({"id":"zero"})"}},
      {content_with("0123456789",
                    R"([{"range":[0,10],"fill":{"content":{"solid":{"color":[1,1,1]}}},"id":"base"},
                        {"range":[0,10],"fill":{"content":{"solid":{"color":[0,0,0]}}},"id":"dark"},
                        {"range":[2,4],"font_size":0.1,"id":"bigger"}])"),
       {"colour against size", nullptr, "0123456789",
        R"({"fill":{"content":{"solid":{"color":[1,1,1]}}},"id":"base"})",
        R"({"fill":{"content":{"solid":{"color":[0,0,0]}}},"id":"dark"})"}},
      {content_with("0123456789",
                    R"([{"range":[0,10],"size":10,"font_size":99,"id":"base"},
                        {"range":[0,10],"size":"big","font_size":99,"id":"text size"},
                        {"range":[0,10],"font_size":9,"id":"font size"}])"),
       {"size before font_size, a non-number size 0", nullptr, "0123456789",
        R"({"font_size":99,"id":"base","size":10})", R"({"font_size":9,"id":"font size"})"}},
      {R"({"content":"not json","base_content":"{\"styles\":[{\"range\":[0,2],\"id\":\"b\"}]}"})",
       {"base_content when content is not JSON", nullptr, "ab", R"({"id":"b"})", "null"}},
      {R"({"content":"{\"text\":\"ab\"}","base_content":"{\"styles\":[{\"range\":[0,2],\"id\":\"b\"}]}"})",
       {"base_content when content has no styles", nullptr, "ab", R"({"id":"b"})", "null"}},
      {R"({"content":"{\"text\":\"ab\",\"styles\":[{\"range\":[1,1]}]}","base_content":"{\"styles\":[{\"range\":[0,2],\"id\":\"b\"}]}"})",
       {"base_content when content has no candidate", nullptr, "ab", R"({"id":"b"})", "null"}},
      {R"({"content":"{\"text\":\"ab\",\"styles\":[{\"range\":[0,1],\"id\":\"c\"}]}","base_content":"{\"styles\":[{\"range\":[0,2],\"id\":\"b\"}]}"})",
       {"content with a candidate wins", nullptr, "ab", R"({"id":"c"})", "null"}},
      {content_with("", R"([{"range":[0,2]}])"), {"an empty text has no styles", nullptr, "", "null", "null"}},
      {content_with("中文字", R"([{"range":[0,3],"id":"all"},{"range":[0,2],"id":"part"}])"),
       {"ranges count characters", nullptr, "中文字", R"({"id":"all"})", R"({"id":"part"})"}},
  };
  // The last cases fall back to base_content when content is not JSON, has no styles or has no
  // candidate. A single candidate in content prevents this: the entry over 0 to 1 becomes the base
  // although base_content has one covering both characters. The two lists are not merged, so no
  // highlight appears.
  for (const auto& [material, c] : raw) {
    SCOPED_TRACE(c.name);
    const TextStyles styles = text_material_base_and_highlight_styles(json(material), c.text);
    // Both sides pass through Json here, so the order in which a case lists the members does not
    // matter, unlike in the slot cases.
    EXPECT_EQ(to_compact(optional_json(styles.base)), to_compact(json(c.base)));
    EXPECT_EQ(to_compact(optional_json(styles.highlight)), to_compact(json(c.highlight)));
  }
}

TEST(TextStylesTest, ColourAndRangeHelpers) {
  // The first three components are taken as they stand: 2 is not clamped to 1, a component that is
  // not a number reads 0 and a fourth is ignored.
  EXPECT_EQ(text_style_color(json(R"({"fill":{"content":{"solid":{"color":[0.1,2,"x",9]}}}})")),
            (std::array<double, 3>{0.1, 2.0, 0.0}));
  EXPECT_FALSE(text_style_color(json(R"({"fill":{"content":{"solid":{"color":[1,1]}}}})")));
  EXPECT_FALSE(text_style_color(json(R"({"fill":{"content":{"solid":{}}}})")));
  EXPECT_FALSE(text_style_color(json(R"({"fill":[1,2,3]})")));

  // The range is removed from an object's own members. A style that is not an object comes back
  // unchanged, even with a range further inside.
  EXPECT_EQ(to_compact(text_style_without_range(json(R"({"range":[0,1],"size":3})"))), R"({"size":3})");
  EXPECT_EQ(to_compact(text_style_without_range(json(R"([1,{"range":2}])"))), R"([1,{"range":2}])");
}

VideoTemplateTextSlot slot_at(std::size_t track, std::size_t segment, std::uint64_t start) {
  VideoTemplateTextSlot slot;
  slot.track_index = track;
  slot.segment_index = segment;
  slot.start_ms = start;
  slot.material_id = std::to_string(track) + "/" + std::to_string(segment);
  return slot;
}

TEST(TextTracksTest, GroupsByTrackAndOrdersByStartThenSegment) {
  // Track 3 is listed first but comes out second. Within it the start decides before the segment,
  // so segment 0 at 500 ms follows segments 2 and 4 at 0. The two slots with equal keys both stay.
  const auto tracks = video_template_text_tracks(
      {slot_at(3, 0, 500), slot_at(1, 0, 0), slot_at(3, 4, 0), slot_at(3, 2, 0), slot_at(3, 2, 0)});
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].track_index, 1u);
  ASSERT_EQ(tracks[0].slots.size(), 1u);
  EXPECT_EQ(tracks[1].track_index, 3u);
  std::vector<std::pair<std::size_t, std::uint64_t>> order;
  for (const auto& slot : tracks[1].slots) order.emplace_back(slot.segment_index, slot.start_ms);
  EXPECT_EQ(order, (std::vector<std::pair<std::size_t, std::uint64_t>>{{2, 0}, {2, 0}, {4, 0}, {0, 500}}));
  EXPECT_TRUE(video_template_text_tracks({}).empty());
}

// The ordering must be stable. At start 0, b, d and f share segment 2 and keep their order; at
// start 100, e with segment 1 goes before a and c, which share segment 5. A sort free to swap
// equal elements could fail here.
TEST(TextTracksTest, EqualKeysKeepTheirListOrder) {
  std::vector<VideoTemplateTextSlot> slots;
  for (const auto& [segment, start, text] : std::vector<std::tuple<std::size_t, std::uint64_t, std::string>>{
           {5, 100, "a"}, {2, 0, "b"}, {5, 100, "c"}, {2, 0, "d"}, {1, 100, "e"}, {2, 0, "f"}}) {
    slots.push_back(slot_at(0, segment, start));
    slots.back().text = text;
  }
  const auto tracks = video_template_text_tracks(std::move(slots));
  ASSERT_EQ(tracks.size(), 1u);
  std::string texts;
  for (const auto& slot : tracks[0].slots) texts += slot.text;
  EXPECT_EQ(texts, "bdfeac");
}

TEST(TextTracksTest, SlotsListedTrackByTrackGroupAsMixedOnes) {
  // {track, segment, start, text}: listed track by track, as a draft is read.
  const std::vector<std::tuple<std::size_t, std::size_t, std::uint64_t, std::string>> listed{
      {0, 1, 300, "a"}, {0, 0, 300, "b"}, {2, 0, 0, "c"}, {2, 3, 0, "d"}, {2, 1, 900, "e"}, {7, 0, 5, "f"}};
  const auto slots_of = [](const auto& rows) {
    std::vector<VideoTemplateTextSlot> slots;
    for (const auto& [track, segment, start, text] : rows) {
      slots.push_back(slot_at(track, segment, start));
      slots.back().text = text;
    }
    return slots;
  };
  // Prints a track as its index and the texts of its slots, so "0:ba;" says that b comes before a
  // in track 0.
  const auto summary = [](const std::vector<VideoTemplateTextTrack>& tracks) {
    std::string out;
    for (const auto& track : tracks) {
      out += std::to_string(track.track_index) + ":";
      for (const auto& slot : track.slots) out += slot.text;
      out += ";";
    }
    return out;
  };
  EXPECT_EQ(summary(video_template_text_tracks(slots_of(listed))), "0:ba;2:cde;7:f;");
  // The swaps put f of track 7 first, a of track 0 last and d before c, so the slots of track 0
  // are no longer neighbours. No two rows share track, start and segment, so the input order
  // cannot show in the result.
  auto mixed = listed;
  std::swap(mixed[0], mixed[5]);
  std::swap(mixed[2], mixed[3]);
  EXPECT_EQ(summary(video_template_text_tracks(slots_of(mixed))), "0:ba;2:cde;7:f;");
}

}  // namespace
}  // namespace kanvo::video_template_analysis

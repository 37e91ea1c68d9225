/*
 * Checks build_slots, which sorts a draft's segments into video, title, subtitle and voice-over
 * slots and gathers subtitle lines of equal look into style groups. Helpers write materials,
 * segments and tracks as JSON text, and each test then builds the slots from the parsed draft and
 * its material index. A fixture with stored output covers the whole result; the other tests each
 * vary one rule, such as dispatch, signature, role, capacity, keyword colours or animations. One
 * test calls the signature functions directly, because grouping relies on their text and tree
 * forms agreeing.
 */
#include "draft_semantics/slots.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "semantics_test_support.h"

namespace kanvo::draft_semantics {
namespace {

using kanvo::testing::index_of;
using kanvo::testing::json_of;
using kanvo::testing::read_fixture;

// Puts both results into one compact text, so that two builds, or a build and a stored file, can
// be compared whole, including order and number format.
std::string built_text(const BuiltSlots& built) {
  Json both = Json::object();
  both["slots"] = built.slots;
  both["subtitle_style_groups"] = built.subtitle_style_groups;
  return to_compact(both);
}

// The index must come from the same draft as the segments, because material ids are looked up in
// it.
BuiltSlots build(const Json& draft) { return build_slots(draft, index_of(draft)); }

// A text material whose content holds `text` and `styles` style elements.
std::string text_material(const std::string& id, const std::string& text, int styles = 1,
                          const std::string& extra = "") {
  // `extra` is added after the fixed members, so an extra "font_size" or "text_color" repeats a
  // key. The cases that override these values count on the last one being kept. The number of
  // styles matters on its own: two or more make the line's colour a keyword colour.
  std::string style_list;
  for (int i = 0; i < styles; ++i) {
    // Style i covers the range [i, i+1]; the escaped quotes are needed because the list sits
    // inside the `content` string.
    style_list += fmt::format(R"({}{{\"range\":[{},{}],\"size\":8.0}})", i ? "," : "", i, i + 1);
  }
  return fmt::format(
      R"({{"id":"{}","content":"{{\"text\":\"{}\",\"styles\":[{}]}}","font_size":8.0,"text_color":"#FFFFFF"{}}})",
      id, text, style_list, extra.empty() ? "" : "," + extra);
}

std::string segment(const std::string& id, const std::string& material, long start = 0,
                    const std::string& extra = R"("clip":{"transform":{"x":0.0,"y":-0.8}})") {
  // A given `extra` replaces the default clip instead of adding to it, so a caller that wants the
  // usual position along with other members must repeat the clip.
  return fmt::format(
      R"({{"id":"{}","material_id":"{}","target_timerange":{{"start":{},"duration":1000000}}{}}})", id,
      material, start, extra.empty() ? "" : "," + extra);
}

std::string draft_of(const std::string& materials, const std::string& tracks) {
  return fmt::format(R"({{"materials":{{{}}},"tracks":[{}]}})", materials, tracks);
}

// A standard subtitle track of lines t0, t1, ... with the given texts and material members.
Json subtitle_draft(const std::vector<std::string>& texts,
                    const std::vector<std::string>& material_extras = {},
                    const std::vector<std::string>& segment_extras = {}) {
  // At least three texts are needed for the lines to become subtitles; with fewer they would be
  // titles and give no style group.
  std::string materials;
  std::string segments;
  // Both lists of extras may be shorter than `texts`. A missing or empty segment extra falls back
  // to the default clip, so lines share a look unless a case says otherwise. Line i starts at i *
  // 1000000.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string id = fmt::format("t{}", i);
    const std::string m_extra = i < material_extras.size() ? material_extras[i] : "";
    materials += (i ? "," : "") + text_material(id, texts[i], 1, m_extra);
    segments += (i ? "," : "") +
                (i < segment_extras.size() && !segment_extras[i].empty()
                     ? segment(fmt::format("s{}", i), id, static_cast<long>(i) * 1000000,
                               segment_extras[i])
                     : segment(fmt::format("s{}", i), id, static_cast<long>(i) * 1000000));
  }
  return json_of(draft_of(R"("texts":[)" + materials + "]",
                          R"({"type":"text","segments":[)" + segments + "]}"));
}

TEST(BuildSlots, FixtureMatchesIndependentComputation) {
  const Json draft = json_of(read_fixture("subtitles_draft.json"));
  // The stored file may end in newlines that the compact text does not have, so they are stripped
  // before comparing.
  std::string expected = read_fixture("expected_slots.json");
  while (!expected.empty() && expected.back() == '\n') expected.pop_back();

  const BuiltSlots first = build(draft);
  const std::string first_text = built_text(first);
  EXPECT_EQ(first_text, expected);
  // A second build from the same draft must match byte for byte.
  EXPECT_EQ(built_text(build(draft)), first_text);

  // Groups are listed in ascending order of reference, so the indexes used further down depend on
  // this list: 0 is the translated look, 1 the animated one and 4 the main one.
  const std::vector<std::string> refs = {
      "subtitle_style:2292972928b6c151", "subtitle_style:bb72ae89e727f3bd",
      "subtitle_style:bbfb83c406ae8afa", "subtitle_style:d0710d98b102a61e",
      "subtitle_style:ee7897cbdd2d7057"};
  ASSERT_EQ(first.subtitle_style_groups.size(), refs.size());
  for (std::size_t i = 0; i < refs.size(); ++i) {
    EXPECT_EQ(first.subtitle_style_groups[i]["style_ref"], refs[i]);
    // Computing the reference again from the stored signature shows that a group can be identified
    // from its own record.
    EXPECT_EQ(style_ref_of(first.subtitle_style_groups[i]["style_signature"]), refs[i]);
  }

  const Json& slots = first.slots;
  // The fifteen lines are the ten primary and five secondary lines that the catalog test pairs up.
  EXPECT_EQ(slots["subtitle"].size(), 15u);
  EXPECT_EQ(slots["video"].size(), 2u);
  EXPECT_EQ(slots["title"].size(), 3u);
  ASSERT_EQ(slots["voiceover"].size(), 2u);
  EXPECT_EQ(slots["voiceover"][0]["material_id"], "aud-voice");
  // An audio material without a type counts as voice-over.
  EXPECT_EQ(slots["voiceover"][1]["material_id"], "aud-untyped");
  // A slot id is made of the track index, the segment index and the material id, here track 1,
  // segment 2.
  EXPECT_EQ(slots["subtitle"][2]["slot_id"], "slot:1:2:txt-p3");
  // This line is secondary although its language is empty, so the role cannot be worked out from
  // the language alone.
  EXPECT_EQ(slots["subtitle"][14]["subtitle_role"], "secondary");
  EXPECT_EQ(slots["subtitle"][14]["language"], "");

  const Json& main_look = first.subtitle_style_groups[4];
  EXPECT_EQ(main_look["sample_count"], 8u);
  EXPECT_EQ(to_compact(main_look["keyword_highlight_colors"]), R"(["#FFFFFF","#FFDD00"])");
  // The capacity stays a floating value even when it is whole, hence "4.0" and not "4".
  EXPECT_EQ(to_compact(main_look["recommended_min_chars"]), "4.0");
  const Json& animated = first.subtitle_style_groups[1];
  EXPECT_EQ(animated["animation_label"], "带动画");
  EXPECT_EQ(to_compact(animated["style_signature"]["animations"]),
            R"([{"name":"渐显","resource_id":"6798320778182922760","type":"in"},)"
            R"({"name":"渐隐","resource_id":"6798320902548230669","type":"out"}])");
  const Json& translated = first.subtitle_style_groups[0];
  EXPECT_EQ(translated["sample_count"], 4u);
  // The language is not part of the signature, so lines in two languages can share one group and
  // are told apart only by these variants.
  ASSERT_EQ(translated["language_variants"].size(), 2u);
  EXPECT_EQ(translated["language_variants"][1]["language"], "ja");
  EXPECT_EQ(translated["language_variants"][1]["material_id"], "txt-s4");
}

// Each list holds the ids expected for one kind of slot, in track and segment order; an empty list
// means that no slot of that kind may appear.
struct DispatchCase {
  std::string name;
  std::string draft;
  std::vector<std::string> video, title, subtitle, voiceover;  // slot ids
};

std::vector<std::string> slot_ids(const Json& list) {
  std::vector<std::string> ids;
  for (const Json& slot : list) ids.push_back(slot["slot_id"].get<std::string>());
  return ids;
}

TEST(BuildSlots, DispatchesSegmentsByBucketAndTrack) {
  const std::string two_texts = text_material("a", "一") + "," + text_material("b", "二");
  const std::string three_texts = two_texts + "," + text_material("c", "三");
  // Lines become subtitles only on a track whose type is exactly "text" and that has at least
  // three segments from the texts bucket. Two texts and a template make three segments but only
  // two lines, so all three are titles. Where enough lines exist, a template among them is still a
  // title. Skipped entries keep their numbers: in the video case two tracks without usable
  // segments and two segments of other materials come first, so the video is slot:2:2:v.
  const std::vector<DispatchCase> cases = {
      {"two text lines are titles",
       draft_of(R"("texts":[)" + two_texts + "]",
                R"({"type":"text","segments":[)" + segment("s0", "a") + "," + segment("s1", "b") + "]}"),
       {}, {"slot:0:0:a", "slot:0:1:b"}, {}, {}},
      {"three text lines are subtitles",
       draft_of(R"("texts":[)" + three_texts + "]",
                R"({"type":"text","segments":[)" + segment("s0", "a") + "," + segment("s1", "b") + "," +
                    segment("s2", "c") + "]}"),
       {}, {}, {"slot:0:0:a", "slot:0:1:b", "slot:0:2:c"}, {}},
      {"text template neither counts nor becomes a subtitle",
       draft_of(R"("texts":[)" + two_texts + R"(],"text_templates":[{"id":"tp"}])",
                R"({"type":"text","segments":[)" + segment("s0", "a") + "," + segment("s1", "b") + "," +
                    segment("s2", "tp") + "]}"),
       {}, {"slot:0:0:a", "slot:0:1:b", "slot:0:2:tp"}, {}, {}},
      {"template on a standard track is a title",
       draft_of(R"("texts":[)" + three_texts + R"(],"text_templates":[{"id":"tp"}])",
                R"({"type":"text","segments":[)" + segment("s0", "a") + "," + segment("s1", "tp") + "," +
                    segment("s2", "b") + "," + segment("s3", "c") + "]}"),
       {}, {"slot:0:1:tp"}, {"slot:0:0:a", "slot:0:2:b", "slot:0:3:c"}, {}},
      {"three lines on a track of another type are titles",
       draft_of(R"("texts":[)" + three_texts + "]",
                R"({"type":"Text","segments":[)" + segment("s0", "a") + "," + segment("s1", "b") + "," +
                    segment("s2", "c") + "]}"),
       {}, {"slot:0:0:a", "slot:0:1:b", "slot:0:2:c"}, {}, {}},
      {"music and sound give no slot, other audio is voice-over",
       draft_of(R"("audios":[{"id":"m","type":"music"},{"id":"s","type":"sound"},{"id":"r","type":"record"},{"id":"n"},{"id":"x","type":7}])",
                R"({"type":"audio","segments":[)" + segment("a0", "m") + "," + segment("a1", "s") + "," +
                    segment("a2", "r") + "," + segment("a3", "n") + "," + segment("a4", "x") + "]}"),
       {}, {}, {}, {"slot:0:2:r", "slot:0:3:n", "slot:0:4:x"}},
      {"videos and images; tracks without segments still count",
       draft_of(R"("videos":[{"id":"v"}],"images":[{"id":"i"}],"stickers":[{"id":"k"}])",
                R"({"type":"video"},{"type":"video","segments":{}},{"type":"video","segments":[)" +
                    segment("a", "k") + "," + segment("b", "nobody") + "," + segment("c", "v") + "," +
                    segment("d", "i") + R"(,{"material_id":3}]})"),
       {"slot:2:2:v", "slot:2:3:i"}, {}, {}, {}},
      {"no tracks", R"({"materials":{"videos":[{"id":"v"}]}})", {}, {}, {}, {}},
      {"tracks not an array", R"({"materials":{"videos":[{"id":"v"}]},"tracks":{"0":1}})", {}, {}, {}, {}},
      {"empty material index", R"({"tracks":[{"type":"video","segments":[{"material_id":"v"}]}]})", {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    const BuiltSlots built = build(json_of(c.draft));
    EXPECT_EQ(slot_ids(built.slots["video"]), c.video) << c.name;
    EXPECT_EQ(slot_ids(built.slots["title"]), c.title) << c.name;
    EXPECT_EQ(slot_ids(built.slots["subtitle"]), c.subtitle) << c.name;
    EXPECT_EQ(slot_ids(built.slots["voiceover"]), c.voiceover) << c.name;
    // All four lists must be present even when empty, so a reader can index them without checking.
    EXPECT_EQ(built.slots.size(), 4u) << c.name;
    // Style groups come from subtitle lines alone, so titles must not leave any behind.
    if (c.subtitle.empty()) {
      EXPECT_TRUE(built.subtitle_style_groups.empty()) << c.name;
    }
  }
}

TEST(BuildSlots, SlotRecordCarriesPositionAndCopies) {
  // The three segments test how values are carried over. A missing id and the numeric id 7 both
  // become empty text. The timerange is copied as it stands: absent gives null, while the array
  // [1,2] and the fractional start pass through unchanged.
  const Json draft = json_of(draft_of(
      R"("videos":[{"id":"v"}])",
      R"({"type":"video","segments":[{"material_id":"v"},{"id":7,"material_id":"v","target_timerange":[1,2]},)"
      R"({"id":"x","material_id":"v","target_timerange":{"start":1.5}}]})"));
  const Json slots = build(draft).slots["video"];
  EXPECT_EQ(to_compact(slots),
            R"([{"material_id":"v","replaceable":true,"segment_id":"","segment_index":0,"slot_id":"slot:0:0:v","target_timerange":null,"track_index":0},)"
            R"({"material_id":"v","replaceable":true,"segment_id":"","segment_index":1,"slot_id":"slot:0:1:v","target_timerange":[1,2],"track_index":0},)"
            R"({"material_id":"v","replaceable":true,"segment_id":"x","segment_index":2,"slot_id":"slot:0:2:v","target_timerange":{"start":1.5},"track_index":0}])");
}

// The group numbers are labels local to a case, not indexes into the group list, which is sorted
// by reference.
struct GroupingCase {
  std::string name;
  Json draft;
  std::vector<std::size_t> group_of_line;  // lines with equal numbers share a style reference
};

TEST(BuildSlots, GroupsLinesBySignature) {
  const std::string same_clip = R"("clip":{"transform":{"x":0.0,"y":-0.8}})";
  // In the font case the first two lines match because "f1" counts the same from either font
  // member. The last line has no "f1", so it stands apart from them whatever its colour. The
  // language case splits because a language makes the line secondary and the role is part of the
  // signature. A reference to an unknown material leaves the signature as it was.
  const std::vector<GroupingCase> cases = {
      {"words ranges and ids differ only",
       subtitle_draft({"一二三", "完全不同的字", "abc"}), {0, 0, 0}},
      {"a different transform starts a group",
       subtitle_draft({"一", "二", "三"}, {}, {same_clip, R"("clip":{"transform":{"x":0.0,"y":-0.6}})", same_clip}),
       {0, 1, 0}},
      {"scale and rotation count",
       subtitle_draft({"一", "二", "三"}, {},
                      {R"("clip":{"scale":{"x":1.0,"y":1.0}})", R"("clip":{"scale":{"x":1.5,"y":1.0}})",
                       R"("clip":{"rotation":0.0})"}),
       {0, 1, 2}},
      {"language makes a secondary line",
       subtitle_draft({"一", "two", "三"}, {"", R"("language":"en")", ""}), {0, 1, 0}},
      {"font, size and border count; text colour does not",
       subtitle_draft({"一", "二", "三", "四", "五"},
                      {R"("font_resource_id":"f1")", R"("font_id":"f1")", R"("font_size":9.0)",
                       R"("border_width":0.08)", R"("text_color":"#000000")"}),
       {0, 0, 1, 2, 3}},
      {"an unknown extra reference is no animation",
       subtitle_draft({"一", "二", "三"}, {}, {same_clip, same_clip + R"(,"extra_material_refs":["ghost"])", same_clip}),
       {0, 0, 0}},
  };
  for (const auto& c : cases) {
    const BuiltSlots built = build(c.draft);
    const Json& lines = built.slots["subtitle"];
    ASSERT_EQ(lines.size(), c.group_of_line.size()) << c.name;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Each pair of lines is compared for sharing or not sharing a reference, so the test does
      // not depend on the hash values themselves.
      for (std::size_t j = 0; j < i; ++j) {
        EXPECT_EQ(lines[i]["style_ref"] == lines[j]["style_ref"], c.group_of_line[i] == c.group_of_line[j])
            << c.name << " lines " << j << " and " << i;
      }
    }
  }
}

// `material_extra` is added to the text material; the other two fields are what the resulting slot
// must say.
struct RoleCase {
  std::string name;
  std::string material_extra;
  std::string role;
  std::string language;
};

TEST(BuildSlots, SubtitleRoleFromLanguageAndSubType) {
  // A line is secondary when its language is non-empty text or its sub_type is the integer 5.
  // Values of another JSON kind, such as 5.0 or "5", do not count, and a language that is no
  // string reads as empty. The largest unsigned 64-bit value has to be handled without being taken
  // for 5.
  const std::vector<RoleCase> cases = {
      {"nothing", "", "primary", ""},
      {"language", R"("language":"en")", "secondary", "en"},
      {"empty language with sub type 5", R"("language":"","sub_type":5)", "secondary", ""},
      {"sub type 4", R"("sub_type":4)", "primary", ""},
      {"sub type 5.0 is no sub type", R"("sub_type":5.0)", "primary", ""},
      {"sub type text is no sub type", R"("sub_type":"5")", "primary", ""},
      {"sub type above signed range", R"("sub_type":18446744073709551615)", "primary", ""},
      {"language not a string", R"("language":5)", "primary", ""},
  };
  for (const auto& c : cases) {
    // The same extra goes on all three lines, which are needed only to make the track a subtitle
    // track; the first slot then stands for all.
    const Json draft = subtitle_draft({"一", "二", "三"}, {c.material_extra, c.material_extra, c.material_extra});
    const Json slot = build(draft).slots["subtitle"][0];
    EXPECT_EQ(slot["subtitle_role"], c.role) << c.name;
    EXPECT_EQ(slot["language"], c.language) << c.name;
  }
}

TEST(BuildSlots, GroupCapacitiesFollowTheLines) {
  struct Case {
    std::string name;
    std::vector<std::string> texts;
    std::string min, max, display_name;
  };
  // CJK characters count 1 and the Latin letters here count 0.5, so "abc" is 1.5 and, next to the
  // two characters of 一二, gives a minimum of 1.5 and a maximum of 2.0. An empty first line sets
  // the minimum to 0.0 and later lines cannot raise it, while a later empty line does not lower
  // it.
  const std::vector<Case> cases = {
      {"10, 4 and 16 CJK characters", {"一二三四五六七八九十", "一二三四", "一二三四五六七八九十一二三四五六"},
       "4.0", "16.0", "一二三四五六七八九十"},
      {"first line empty keeps min at 0.0", {"", "一二三", "一二三四五"}, "0.0", "5.0", "未命名字幕"},
      {"later empty line changes nothing", {"一二", "", "abc"}, "1.5", "2.0", "一二"},
  };
  for (const auto& c : cases) {
    const Json groups = build(subtitle_draft(c.texts)).subtitle_style_groups;
    // All lines share one look, so a second group would mean that the text had leaked into the
    // signature.
    ASSERT_EQ(groups.size(), 1u) << c.name;
    EXPECT_EQ(to_compact(groups[0]["recommended_min_chars"]), c.min) << c.name;
    EXPECT_EQ(to_compact(groups[0]["recommended_max_chars"]), c.max) << c.name;
    EXPECT_EQ(to_compact(groups[0]["max_chars"]), c.max) << c.name;
    // The name comes from the first line, with a fixed label when that line is empty.
    EXPECT_EQ(groups[0]["display_name"], c.display_name) << c.name;
    EXPECT_EQ(groups[0]["sample_text"], c.texts[0]) << c.name;
    // Empty lines are still counted as samples, even where they do not affect the capacities.
    EXPECT_EQ(groups[0]["sample_count"], c.texts.size()) << c.name;
  }
}

TEST(BuildSlots, LanguageVariantsInOrderOfFirstAppearance) {
  // All three lines are secondary and look alike, so they form one group despite their two
  // languages. The second "en" line raises the sample count but adds no variant, so the variants
  // point at t0 and t2.
  const Json draft = subtitle_draft({"one", "two", "drei"},
                                    {R"("language":"en")", R"("language":"en")", R"("language":"de")"});
  const Json groups = build(draft).subtitle_style_groups;
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]["sample_count"], 3u);
  const Json& variants = groups[0]["language_variants"];
  ASSERT_EQ(variants.size(), 2u);
  EXPECT_EQ(variants[0]["language"], "en");
  EXPECT_EQ(variants[0]["material_id"], "t0");
  EXPECT_EQ(variants[0]["segment_id"], "s0");
  EXPECT_EQ(variants[1]["language"], "de");
  EXPECT_EQ(variants[1]["subtitle_role"], "secondary");
  EXPECT_EQ(variants[1]["material_id"], "t2");
  EXPECT_EQ(variants[1]["segment_id"], "s2");
  // The snapshot describes a look to be reused, so the id of the sample material must not be in
  // it.
  EXPECT_EQ(variants[1]["style_snapshot"]["material"].count("id"), 0u);
}

TEST(BuildSlots, KeywordColoursNeedTwoStylesAndAColour) {
  struct Case {
    std::string name;
    std::vector<std::string> materials;  // all on one standard track
    std::string colors;
    bool supports;
  };
  // A line adds its text_color when its content has at least two styles and the colour is not
  // empty; a repeated colour is listed once. In the last case only a and b qualify: a has two
  // elements, and b's last list has two. The others fail in turn: c's own list has one element,
  // d's last list has one, e's styles are an object, f's content is an array, and g has text after
  // the JSON.
  const std::vector<Case> cases = {
      {"two styles with a colour",
       {text_material("a", "一", 2, R"("text_color":"#FF0000")"), text_material("b", "二", 2, R"("text_color":"#FF0000")"),
        text_material("c", "三", 1, R"("text_color":"#00FF00")")},
       R"(["#FF0000"])", true},
      {"colours in order of first appearance",
       {text_material("a", "一", 1), text_material("b", "二", 3, R"("text_color":"#00FF00")"),
        text_material("c", "三", 2, R"("text_color":"#FF0000")")},
       R"(["#00FF00","#FF0000"])", true},
      {"empty colour or one style gives none",
       {text_material("a", "一", 2, R"("text_color":"")"), text_material("b", "二", 1),
        R"({"id":"c","content":"{bad","text_color":"#FF0000","font_size":8.0})"},
       "[]", false},
      // Only the content's own list counts, elements of any kind, the last of a repeated one.
      {"styles of any kind, the content's own and last",
       {R"({"id":"a","content":"{\"styles\":[1,\"x\"]}","font_size":8.0,"text_color":"#FF0000"})",
        R"({"id":"b","content":"{\"styles\":[{}],\"styles\":[[],null]}","font_size":8.0,"text_color":"#00FF00"})",
        R"({"id":"c","content":"{\"styles\":[{}],\"x\":{\"styles\":[1,2]}}","font_size":8.0,"text_color":"#0000FF"})",
        R"({"id":"d","content":"{\"styles\":[1,2],\"styles\":[3]}","font_size":8.0,"text_color":"#FFFF00"})",
        R"({"id":"e","content":"{\"styles\":{\"a\":1,\"b\":2}}","font_size":8.0,"text_color":"#00FFFF"})",
        R"({"id":"f","content":"[{\"styles\":[1,2]}]","font_size":8.0,"text_color":"#FF00FF"})",
        R"({"id":"g","content":"{\"styles\":[1,2]} x","font_size":8.0,"text_color":"#FFFFFF"})"},
       R"(["#FF0000","#00FF00"])", true},
  };
  for (const auto& c : cases) {
    // Materials written with the key order of text_material keep one signature.
    std::string materials, segments;
    for (std::size_t i = 0; i < c.materials.size(); ++i) {
      // Parsed only to read the id, so that each segment points at its material; the text itself
      // goes into the draft unchanged.
      const Json m = json_of(c.materials[i]);
      materials += (i ? "," : "") + c.materials[i];
      segments += (i ? "," : "") + segment(fmt::format("s{}", i), m["id"].get<std::string>());
    }
    const Json groups = build(json_of(draft_of(R"("texts":[)" + materials + "]",
                                               R"({"type":"text","segments":[)" + segments + "]}")))
                            .subtitle_style_groups;
    // Lines of different colours must end in one group, which shows that text_color is not part of
    // the signature.
    ASSERT_EQ(groups.size(), 1u) << c.name;
    EXPECT_EQ(to_compact(groups[0]["keyword_highlight_colors"]), c.colors) << c.name;
    EXPECT_EQ(groups[0]["supports_keyword_highlight"], c.supports) << c.name;
  }
}

TEST(BuildSlots, AnimationsComeFromAnimationMaterialsSortedByText) {
  // The three lines need different looks to give three groups: the first has animations, the
  // second has neither animation nor clip, and the third is rotated by 90.0. Only references to
  // animation materials count, so the sticker and the number 5 are passed over.
  const Json draft = json_of(draft_of(
      R"("texts":[)" + text_material("a", "一") + "," + text_material("b", "二") + "," + text_material("c", "三") +
          R"(],"material_animations":[{"id":"an2","animations":[{"type":"out","name":"B","resource_id":"2"}]},)"
          R"({"id":"an1","animations":[{"type":"in","name":"A","resource_id":9},"odd"]}],"stickers":[{"id":"st"}])",
      R"({"type":"text","segments":[)" +
          segment("s0", "a", 0, R"("extra_material_refs":["an2","st",5,"an1","an2"])") + "," +
          segment("s1", "b", 1, R"("extra_material_refs":null)") + "," + segment("s2", "c", 2, R"("clip":{"rotation":90.0})") + "]}"));
  const BuiltSlots built = build(draft);
  const Json& subtitle = built.slots["subtitle"];
  // Groups are sorted by reference, not by line, so each is found by the material of its first
  // line.
  Json animated, plain_null, plain_absent;
  for (const Json& group : built.subtitle_style_groups) {
    if (group["material_id"] == "a") animated = group;
    if (group["material_id"] == "b") plain_null = group;
    if (group["material_id"] == "c") plain_absent = group;
  }
  ASSERT_EQ(subtitle.size(), 3u);
  // "an2" is referenced twice and its entry appears twice. The entry "odd" is no object and gives
  // three empty members, and the numeric resource_id 9 becomes empty text. Sorting puts the empty
  // name first, then A, then B, whatever the order of the references.
  EXPECT_EQ(to_compact(animated["style_signature"]["animations"]),
            R"([{"name":"","resource_id":"","type":""},{"name":"A","resource_id":"","type":"in"},)"
            R"({"name":"B","resource_id":"2","type":"out"},{"name":"B","resource_id":"2","type":"out"}])");
  EXPECT_EQ(animated["has_animation"], true);
  EXPECT_EQ(animated["animation_label"], "带动画");
  // Unlike the signature, dependency_ids keeps the segment's list as written, with its order,
  // repeats and non-string entries.
  EXPECT_EQ(to_compact(animated["dependency_ids"]), R"(["an2","st",5,"an1","an2"])");
  EXPECT_EQ(plain_null["has_animation"], false);
  EXPECT_EQ(plain_null["animation_label"], "无动画");
  // An explicit null stays null, while a segment without the member gives an empty list.
  EXPECT_TRUE(plain_null["dependency_ids"].is_null());
  EXPECT_EQ(to_compact(plain_absent["dependency_ids"]), "[]");
  EXPECT_EQ(to_compact(plain_absent["style_signature"]["animations"]), "[]");
}

// Groups are keyed by the signature's text written without its tree: the text must be the tree's
// compact text for every shape of material and clip.
TEST(SubtitleStyleGroupSignature, TextIsTheTreesCompactText) {
  // The animations test sorting and escaping: two entries share a name and resource id and differ
  // only in type, one name has a quote and a non-ASCII letter, one entry is no object, and "an3"
  // has no list at all.
  const Json draft = json_of(R"({"materials":{
      "material_animations":[{"id":"an2","animations":[{"type":"out","name":"B","resource_id":"2"},
                                                       {"type":"in","name":"B","resource_id":"2"}]},
                             {"id":"an1","animations":[{"type":"in","name":"A\"\u00e9","resource_id":9},"odd",
                                                       {"type":"out","name":"B","resource_id":"2"}]},
                             {"id":"an3","animations":5}],
      "stickers":[{"id":"st"}]}})");
  const auto index = index_of(draft);
  // The shapes cover both font members at once, numbers and text in each other's place, empty ids,
  // a nested object as a border width, the largest unsigned value, and a material that is an
  // array.
  const std::vector<const char*> materials = {
      R"({})",
      R"({"font_resource_id":"f1","font_id":"f2","font_title":"Title \"q\"","font_size":8.5,
          "line_max_width":0.82,"background_color":"#000","background_style":1,"border_color":"#fff",
          "border_width":0.08})",
      R"({"font_resource_id":7,"font_id":"f2","font_size":"8","background_style":null,"border_width":{"w":[1,2]}})",
      R"({"font_resource_id":"","font_id":"","font_size":-3,"line_max_width":18446744073709551615})",
      R"([1,2])",
  };
  // These cover a missing clip, a clip that is no object, full and partly null clips, and
  // references given as an object instead of a list.
  const std::vector<const char*> segments = {
      R"({})",
      R"({"clip":5})",
      R"({"clip":{"rotation":90.0,"scale":{"x":1.0,"y":1.5},"transform":{"x":0.0,"y":-0.8}}})",
      R"({"clip":{"rotation":null,"transform":"t"},"extra_material_refs":["an2","st",5,"an1","an2","an3","none"]})",
      R"({"extra_material_refs":{"an1":1}})",
  };
  // Every material meets every segment in both roles, 5 * 5 * 2 = 50 combinations, because the
  // text is put together from all three.
  for (const char* material_text : materials) {
    for (const char* segment_text : segments) {
      for (const std::string_view role : {"primary", "secondary"}) {
        const Json material = json_of(material_text);
        const Json segment_value = json_of(segment_text);
        const Json tree = subtitle_style_group_signature(segment_value, material, role, index);
        const std::string text = subtitle_style_group_signature_text(segment_value, material, role, index);
        EXPECT_EQ(text, to_compact(tree)) << material_text << " " << segment_text;
        // The reference taken from the text must equal the one taken from the tree, or a group's
        // style_ref would no longer match its stored style_signature.
        EXPECT_EQ(style_ref_of_text(text), style_ref_of(tree));
      }
    }
  }
}

TEST(BuildSlots, GroupRecordMembersAndOrder) {
  // Met in the order y = -0.8, -0.6, -0.4; listed by reference whatever that order is.
  const Json draft = subtitle_draft(
      {"一", "二", "三"}, {},
      {R"("clip":{"transform":{"x":0.0,"y":-0.8}})", R"("clip":{"transform":{"x":0.0,"y":-0.6}})",
       R"("clip":{"transform":{"x":0.0,"y":-0.4}})"});
  const BuiltSlots built = build(draft);
  const Json& groups = built.subtitle_style_groups;
  ASSERT_EQ(groups.size(), 3u);
  for (std::size_t i = 1; i < groups.size(); ++i) {
    // Strictly less, so this checks both the sorting and that no two groups share a reference.
    EXPECT_LT(groups[i - 1]["style_ref"].get<std::string>(), groups[i]["style_ref"].get<std::string>());
  }
  const Json& group = groups[0];
  const std::string ref = group["style_ref"].get<std::string>();
  EXPECT_EQ(ref.rfind("subtitle_style:", 0), 0u);
  // The prefix is followed by exactly 16 characters, giving 15 + 16 = 31 in all.
  EXPECT_EQ(ref.size(), std::string("subtitle_style:").size() + 16);
  EXPECT_EQ(group["asset_ref"], ref);
  EXPECT_EQ(group["kind"], "subtitle_style");
  EXPECT_EQ(group["clone_strategy"], "clone_text_style");
  EXPECT_EQ(group["subtitle_usage_type"], "normal");
  EXPECT_EQ(group["identity"]["bucket"], "texts");
  // Each group here has one line, so the list holds just the sample material's id.
  EXPECT_EQ(group["editable_text_material_ids"], Json::array({group["material_id"]}));
  // The two sizes pin the shape of the record and of the signature. A field added to the signature
  // also changes the references of existing looks, including those written out in the fixture
  // tests.
  EXPECT_EQ(group.size(), 22u);
  EXPECT_EQ(group["style_signature"].size(), 13u);
  EXPECT_EQ(built_text(build(draft)), built_text(built));
}

}  // namespace
}  // namespace kanvo::draft_semantics

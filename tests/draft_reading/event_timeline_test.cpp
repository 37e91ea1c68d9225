/*
 * Checks the list of events built from a draft's tracks, segments and materials. Most tests write
 * a small draft, send it through events_of, which builds the events as text and parses that text
 * back, and then compare whole events, single members or just the references in order. The last
 * test sets the events against the asset catalog made from the same material index, since each
 * event must name an asset found there. read_event_refs is tested alone first, because events_of
 * uses it to check the references that build_events returns beside the text.
 */
#include "draft_reading/event_timeline.h"

#include <set>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "draft_reading/asset_catalog.h"
#include "json_fixture.h"

namespace kanvo::draft_reading {
namespace {

using testing::json_of;
using Refs = std::vector<std::string>;

// Runs build_events and returns its text as a tree, checking the result on the way, so each test
// calling it repeats these checks on its own draft. A failed parse is reported but does not stop
// the run: value_or puts a null in place of the events, and the comparisons that follow report
// mismatches instead of reading a missing value.
Json events_of(const Json& draft, const MaterialIndex& index) {
  const EventsText built = build_events(draft, index, "demo");
  const std::string& text = built.text;
  auto events = parse_json(text);
  EXPECT_TRUE(events.has_value()) << text;
  // The text is the writer's own: what it reads back as is written back the same.
  EXPECT_EQ(to_compact(events.value_or(Json())), text);
  // The references handed over beside the text are those the text holds.
  EXPECT_TRUE(built.refs == read_event_refs(events.value_or(Json()))) << text;
  return events.value_or(Json());
}

Json events_of(const Json& draft) { return events_of(draft, MaterialIndex::build(draft)); }

// Reduces events to their references in list order, so one comparison covers which events exist,
// their order and any duplicates.
Refs event_refs(const Json& events) {
  Refs out;
  for (const Json& e : events) out.push_back(e["event_ref"]);
  return out;
}

// A list gives one entry per element, even for 3 or "e", so index i in the refs is index i in the
// list. What is not a string reads as empty. event_id is used when event_ref is absent, not when
// it is unusable: with 5 under event_ref the result is empty and not i.
TEST(EventRefs, ReadFromATree) {
  struct Case {
    const char* name;
    const char* events;
    std::vector<std::pair<std::string, std::string>> refs;  // event_ref, asset_ref
  };
  const std::vector<Case> cases = {
      {"not a list", R"({"event_ref":"e"})", {}},
      {"empty", "[]", {}},
      {"both", R"([{"event_ref":"e1","asset_ref":"a"},{"event_ref":"e2","asset_ref":"b"}])", {{"e1", "a"}, {"e2", "b"}}},
      {"event_id when no event_ref", R"([{"event_id":"i","asset_ref":"a"}])", {{"i", "a"}}},
      {"event_ref of another kind hides event_id", R"([{"event_ref":5,"event_id":"i"}])", {{"", ""}}},
      {"not strings", R"([{"event_ref":null,"asset_ref":["a"]}])", {{"", ""}}},
      {"element no object", R"([3,"e",{"asset_ref":"a"}])", {{"", ""}, {"", ""}, {"", "a"}}},
      {"empty texts between others", R"([{"event_ref":"","asset_ref":"a"},{"event_ref":"e","asset_ref":""}])",
       {{"", "a"}, {"e", ""}}},
  };
  for (const auto& c : cases) {
    const EventRefs refs = read_event_refs(json_of(c.events));
    std::vector<std::pair<std::string, std::string>> got;
    for (std::size_t i = 0; i < refs.size(); ++i) got.emplace_back(refs.event_ref(i), refs.asset_ref(i));
    EXPECT_EQ(got, c.refs) << c.name;
  }
}

// The id is made of kind, track index, segment index and material id. Both video tracks count, the
// empty one too, so the audio track is number 2 and the id is bgm:2:0:A. The attached refs are
// copied as written, including the 5 that is not a text, and a segment without volume gets 1.0.
TEST(BuildEvents, MusicEvent) {
  const Json draft = json_of(R"({"materials":{"audios":[{"id":"A","type":"music"}],"videos":[{"id":"v"}]},
    "tracks":[{"type":"video","segments":[{"material_id":"v"}]},{"type":"video","segments":[]},
              {"type":"audio","segments":[{"id":"seg","material_id":"A","extra_material_refs":["x",5],
                                           "target_timerange":{"start":1,"duration":2}}]}]})");
  const Json events = events_of(draft);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(to_compact(events[0]),
            R"({"asset_material_id":"A","asset_ref":"bgm:demo:A","dependency_ids":["x",5],)"
            R"("editable_text_material_ids":[],"enabled":true,"event_id":"bgm:2:0:A",)"
            R"("event_ref":"event:bgm:2:0:A","kind":"bgm","original_volume":1.0,"segment_id":"seg",)"
            R"("segment_index":0,"target_timerange":{"duration":2,"start":1},"track_index":2,)"
            R"("volume":1.0})");
}

// Members that are present keep their value and type: scale x given as 2 comes out as 2 and not
// 2.0, while the absent scale y falls back to 1.0. A null volume counts as present, but a clip
// that is not an object counts as absent.
TEST(BuildEvents, VolumeAndTransformValues) {
  struct Case {
    const char* name;
    const char* segment_extra;  // members added to the segment
    const char* bucket;
    const char* type;
    const char* member;
    const char* expected;  // compact JSON
  };
  const std::vector<Case> cases = {
      {"volume copied", R"("volume":0.5)", "audios", "sound", "volume", "0.5"},
      {"null volume copied", R"("volume":null)", "audios", "x", "original_volume", "null"},
      {"integer volume copied", R"("volume":2)", "audios", "music", "volume", "2"},
      {"no clip", "", "stickers", "", "transform",
       R"({"alpha":1.0,"rotation":0.0,"scale_x":1.0,"scale_y":1.0,"x":0.0,"y":0.0})"},
      {"clip values copied whatever their type",
       R"("clip":{"alpha":0.5,"rotation":"r","scale":{"x":2},"transform":{"y":1}})", "video_effects", "",
       "transform", R"({"alpha":0.5,"rotation":"r","scale_x":2,"scale_y":1.0,"x":0.0,"y":1})"},
      {"clip not an object", R"("clip":[1])", "effects", "effect", "transform",
       R"({"alpha":1.0,"rotation":0.0,"scale_x":1.0,"scale_y":1.0,"x":0.0,"y":0.0})"},
  };
  for (const auto& c : cases) {
    // The comma comes with the extra members; added for an empty text it would leave invalid JSON
    // and make json_of throw.
    const std::string extra = *c.segment_extra ? fmt::format(",{}", c.segment_extra) : "";
    // Doubled braces are fmt's way to write one literal brace. The first case becomes a material m
    // of type sound in audios and a segment {"material_id":"m","volume":0.5}.
    const Json draft = json_of(fmt::format(
        R"({{"materials":{{"{}":[{{"id":"m","type":"{}"}}]}},"tracks":[{{"segments":[{{"material_id":"m"{}}}]}}]}})",
        c.bucket, c.type, extra));
    const Json events = events_of(draft);
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(to_compact(events[0].at(c.member)), c.expected) << c.name;
  }
}

// One segment with thousands of attached materials, then thousands of segments: every later
// segment still gives its own events (and the set of the large one is not carried along).
TEST(BuildEvents, ManyAttachedMaterialsOnOneSegment) {
  // The first segment lists each of the 3000 masks twice and gives 3000 events; the 3000 segments
  // after it list one mask twice and give one event each, 6000 in all.
  constexpr int kMany = 3000;
  std::string masks, refs, segments;
  for (int i = 0; i < kMany; ++i) {
    masks += fmt::format(R"({}{{"id":"k{}"}})", i ? "," : "", i);
    refs += fmt::format(R"({}"k{}","k{}")", i ? "," : "", i, i);
    // Starts with a comma in each round because these segments follow the large one in the same
    // array.
    segments += fmt::format(R"(,{{"material_id":"none","extra_material_refs":["k{}","k{}"]}})", i, i);
  }
  const Json draft = json_of(fmt::format(
      R"({{"materials":{{"masks":[{}]}},"tracks":[{{"segments":[{{"material_id":"none","extra_material_refs":[{}]}}{}]}}]}})",
      masks, refs, segments));
  const Json events = events_of(draft);
  ASSERT_EQ(events.size(), std::size_t{2 * kMany});
  // Events 0 to 2999 belong to segment 0. Event 3000 is k0 again, now on segment 1, so repeats are
  // dropped within a segment and not across segments. The last one, 5999, is k2999 on segment
  // 3000.
  EXPECT_EQ(events[kMany - 1]["event_id"], fmt::format("mask:0:0:k{}", kMany - 1));
  EXPECT_EQ(events[kMany]["event_id"], "mask:0:1:k0");
  EXPECT_EQ(events[2 * kMany - 1]["event_id"], fmt::format("mask:0:{}:k{}", kMany, kMany - 1));
}

// Type x in effects still gives an effect, and an audio without a type gives the kind audio. The
// material none is in no bucket, so the fourth segment adds nothing for itself, but its three refs
// still give events in the order listed.
TEST(BuildEvents, KindsAndExtraMembers) {
  const Json draft = json_of(R"({"materials":{
      "effects":[{"id":"f","type":"filter"},{"id":"e","type":"x"}],"audios":[{"id":"a"}],
      "masks":[{"id":"mk"}],"beats":[{"id":"b"}],"transitions":[{"id":"t"}]},
    "tracks":[{"segments":[{"material_id":"f"},{"material_id":"e"},{"material_id":"a"},
                           {"material_id":"none","extra_material_refs":["mk","b","t"]}]}]})");
  const Json events = events_of(draft);
  struct Expect {
    const char* kind;
    bool volume;
    bool transform;
  };
  const std::vector<Expect> expected = {{"filter", false, false}, {"effect", false, true},
                                        {"audio", true, false},   {"mask", false, false},
                                        {"beat", false, false},   {"transition", false, false}};
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(events[i]["kind"], expected[i].kind) << i;
    EXPECT_EQ(events[i].contains("volume"), expected[i].volume) << i;
    EXPECT_EQ(events[i].contains("original_volume"), expected[i].volume) << i;
    EXPECT_EQ(events[i].contains("transform"), expected[i].transform) << i;
  }
}

// References carry the positions, so these cases pin down counting as well as choice: two video
// segments give no event but still use up indexes 0 and 1, and the sticker after them becomes
// sticker:0:2. A track of three plain texts is treated as subtitles, unlike the single text in
// TitleTextDependsOnItself, which gives a text_template event.
TEST(BuildEvents, OrderAndSelection) {
  struct Case {
    const char* name;
    const char* draft;
    Refs refs;
  };
  const std::vector<Case> cases = {
      {"subtitle gives no event but its attached effect does",
       R"({"materials":{"texts":[{"id":"s"}],"effects":[{"id":"e"}]},
           "tracks":[{"type":"text","segments":[{"material_id":"s","extra_material_refs":["e"]},
                                                {"material_id":"s"},{"material_id":"s"}]}]})",
       {"event:effect:0:0:e"}},
      {"text template segment gives only its own event",
       R"({"materials":{"text_templates":[{"id":"T"}],"effects":[{"id":"e"}],"material_animations":[{"id":"n"}]},
           "tracks":[{"type":"text","segments":[{"material_id":"T","extra_material_refs":["n","e"]}]}]})",
       {"event:text_template:0:0:T"}},
      {"segment index counts every segment",
       R"({"materials":{"videos":[{"id":"v"}],"stickers":[{"id":"st"}]},
           "tracks":[{"segments":[{"material_id":"v"},{"material_id":"v"},{"material_id":"st"}]}]})",
       {"event:sticker:0:2:st"}},
      {"main first, then attached in order; unknown and non-text refs passed over",
       R"({"materials":{"stickers":[{"id":"st"}],"transitions":[{"id":"tr"}],"audio_fades":[{"id":"fd"}],
                        "videos":[{"id":"v"}]},
           "tracks":[{"segments":[{"material_id":"st","extra_material_refs":["fd",3,"zz","v","tr"]}]},
                     {"segments":[{"material_id":"v","extra_material_refs":["tr"]}]}]})",
       {"event:sticker:0:0:st", "event:audio_fade:0:0:fd", "event:transition:0:0:tr",
        "event:transition:1:0:tr"}},
      {"attached material listed twice gives one event",
       R"({"materials":{"transitions":[{"id":"tr"}],"videos":[{"id":"v"}]},
           "tracks":[{"segments":[{"material_id":"v","extra_material_refs":["tr","tr"]}]}]})",
       {"event:transition:0:0:tr"}},
      {"sticker attached to its own segment gives one event",
       R"({"materials":{"stickers":[{"id":"st"}]},
           "tracks":[{"segments":[{"material_id":"st","extra_material_refs":["st"]}]}]})",
       {"event:sticker:0:0:st"}},
      {"text material on a track that is not a text track gives no event",
       R"({"materials":{"texts":[{"id":"x"}]},"tracks":[{"type":"sticker","segments":[{"material_id":"x"}]}]})",
       {}},
      {"empty material index", R"({"tracks":[{"segments":[{"material_id":"x"}]}]})", {}},
      {"tracks not an array", R"({"materials":{"stickers":[{"id":"st"}]},"tracks":{"a":1}})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(event_refs(events_of(json_of(c.draft))), c.refs) << c.name;
}

TEST(BuildEvents, TitleTextDependsOnItself) {
  const Json draft = json_of(R"({"materials":{"texts":[{"id":"E"},{"id":"a"}],"stickers":[{"id":"b"}]},
    "tracks":[{"type":"text","segments":[{"material_id":"E","extra_material_refs":["b","a"]}]}]})");
  const Json events = events_of(draft);
  // The attached sticker follows as an event of its own.
  EXPECT_EQ(event_refs(events), (Refs{"event:text_template:0:0:E", "event:sticker:0:0:b"}));
  ASSERT_FALSE(events.empty());
  // The refs were written b, a but come out as a, b, followed by the segment's own id. In byte
  // order E sorts before a, so its last place shows that it is added after the sorting.
  EXPECT_EQ(events[0]["dependency_ids"], Json::array({"a", "b", "E"}));
  // The sticker b is left out here because it is not a text material.
  EXPECT_EQ(events[0]["editable_text_material_ids"], Json::array({"a", "E"}));
  EXPECT_EQ(events[0]["asset_ref"], "text_template:demo:E");
}

// Every event names an asset of the catalog, and references are unique, also for the drafts
// on which the two builders could disagree.
TEST(BuildEvents, AgreesWithTheAssetCatalog) {
  // The id m sits in two mask buckets, e and m are attached twice, and a is attached to its own
  // segment: places where a builder that did not drop repeats would give a reference twice.
  const Json draft = json_of(R"({"materials":{
      "texts":[{"id":"title"},{"id":"odd"},{"id":"sub"}],"text_templates":[{"id":"T"}],
      "common_mask":[{"id":"m"}],"masks":[{"id":"m"}],"effects":[{"id":"e","type":"filter"}],
      "stickers":[{"id":"st"}],"audios":[{"id":"a","type":"sound"}],"videos":[{"id":"v"}]},
    "tracks":[
      {"type":"text","segments":[{"material_id":"sub"},{"material_id":"sub"},{"material_id":"sub"}]},
      {"type":"text","segments":[{"material_id":"title","extra_material_refs":["e","e"]},{"material_id":"T"}]},
      {"type":"video","segments":[{"material_id":"odd"},{"material_id":"v","extra_material_refs":["m","st","m"]}]},
      {"type":"audio","segments":[{"material_id":"a","extra_material_refs":["a"]}]}]})");
  // Both builders get this one index, so a disagreement comes from them and not from two separate
  // indexes.
  const MaterialIndex index = MaterialIndex::build(draft);
  const auto catalog = build_assets(draft, draft["materials"], index, Json::array(), "demo");
  ASSERT_TRUE(catalog) << catalog.error();
  std::set<std::string> assets;
  for (const auto& [list, items] : catalog->items()) {
    // insert reports false in second when the reference was already there, so filling the set also
    // checks that it is unique across the lists.
    for (const Json& asset : items) EXPECT_TRUE(assets.insert(asset["asset_ref"]).second) << asset;
  }
  const Json events = events_of(draft, index);
  std::set<std::string> refs;
  for (const Json& event : events) {
    EXPECT_TRUE(refs.insert(event["event_ref"]).second) << event["event_ref"];
    EXPECT_TRUE(assets.contains(event["asset_ref"])) << event["asset_ref"];
  }
  // Track 0 holds three plain texts and gives nothing. Track 1 gives the title, its filter e once,
  // and T. On track 2 the text odd and the video v give nothing themselves, and m counts once
  // beside st. On track 3 the sound gives one event although it is also attached to itself.
  EXPECT_EQ(event_refs(events), (Refs{"event:text_template:1:0:title", "event:filter:1:0:e",
                                      "event:text_template:1:1:T", "event:mask:2:1:m",
                                      "event:sticker:2:1:st", "event:sound_effect:3:0:a"}));
}

}  // namespace
}  // namespace kanvo::draft_reading

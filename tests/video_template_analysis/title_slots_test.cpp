/*
 * Checks how the opening title of a video is found, first among the slots of a draft and then
 * inside nested drafts. The first tests follow a title from the candidate list through the choice
 * of a group to its sort key and JSON object. The later ones find where a nested draft is placed
 * in the main draft and move its text records into the list of titles, with times shifted to that
 * placement. Most results are compared as strings of material ids, which show both the selection
 * and its order.
 */
#include "video_template_analysis/title_slots.h"

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/inline_json.h"
#include "video_template_analysis/run_sort.h"
#include "video_template_analysis/text_fixtures.h"

namespace kanvo::video_template_analysis {
namespace {

using testing::json;
using test::make_slot;
using test::make_track;
using test::SlotSpec;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The default text and path are the same for each slot, so a case that leaves them out ties on
// these and is decided by its times or positions.
VideoTemplateTextSlot title(std::size_t track, std::size_t segment, std::uint64_t start, std::uint64_t duration,
                            std::string text = "标题", std::string path = "root") {
  return make_slot(track, {.segment_index = segment, .start_ms = start, .duration_ms = duration,
                           .text = std::move(text), .material_type = "text", .draft_path = std::move(path)});
}

// Each id is followed by a space, so expected strings end in one and an empty selection is the
// empty string.
std::string ids(const std::vector<VideoTemplateTextSlot>& slots) {
  std::string out;
  for (const auto& s : slots) out += s.material_id + " ";
  return out;
}

TEST(TitleCandidatesTest, LeadingTitleThenTracksOutsideTheSubtitleSet) {
  const std::vector<VideoTemplateTextTrack> tracks = {make_track(0, {{.segment_index = 0}, {.segment_index = 1}}),
                                                      make_track(1, {{.segment_index = 0}}),
                                                      make_track(3, {{.segment_index = 2}})};
  // The leading title stays in front although its track 1 is in the excluded set; the set filters
  // the slots that are added from the tracks.
  EXPECT_EQ(ids(video_template_title_candidates(title(1, 9, 0, 3000), tracks, {1})), "m1_9 m0_0 m0_1 m3_2 ");
  EXPECT_EQ(ids(video_template_title_candidates(std::nullopt, tracks, {0, 3})), "m1_0 ");
}

struct GroupCase {
  const char* name;
  std::vector<VideoTemplateTextSlot> candidates;
  const char* expected;
};

// A group is up to three slots of the same draft that end within 100 ms of its anchor. More slots
// win first, then more texts with a line feed, then more visible characters, then the longest
// slot. In the second case track 0 has eight characters against three, but track 1 has the line
// feed and wins. Slots may start up to 500 ms: a start of 501 is dropped, which leaves three slots
// where four would have given no group.
TEST(OpeningTitleGroupTest, ChoosesTheBestGroupOfOneToThree) {
  const std::vector<GroupCase> cases = {
      {"more slots win", {title(0, 0, 0, 5000), title(1, 0, 0, 1000), title(1, 1, 50, 950)}, "m1_0 m1_1 "},
      {"then texts holding a line feed",
       {title(0, 0, 0, 1000, "甲乙丙丁"), title(0, 1, 0, 1000, "甲乙丙丁"), title(1, 0, 0, 3000, "一\n二"),
        title(1, 1, 0, 3000, "三")},
       "m1_0 m1_1 "},
      {"then visible characters",
       {title(0, 0, 0, 1000, "甲"), title(0, 1, 0, 1000, "乙"), title(1, 0, 0, 3000, "甲乙"), title(1, 1, 0, 3000, "丙")},
       "m1_0 m1_1 "},
      {"then the longest slot",
       {title(0, 0, 0, 1000), title(0, 1, 100, 900), title(1, 0, 0, 3000), title(1, 1, 0, 3000)}, "m1_0 m1_1 "},
      {"then the earlier anchor",
       {title(1, 0, 0, 3000), title(1, 1, 0, 3000), title(0, 0, 0, 1000), title(0, 1, 0, 1000)}, "m1_0 m1_1 "},
      {"four ending together are never a group",
       {title(0, 0, 0, 1000), title(0, 1, 0, 1000), title(0, 2, 0, 1000), title(0, 3, 0, 1000)}, ""},
      {"500 ms joins while 501 ms would make four",
       {title(0, 0, 0, 1000), title(0, 1, 0, 1000), title(0, 2, 500, 500), title(0, 3, 501, 499)},
       "m0_0 m0_1 m0_2 "},
      {"a zero duration never counts", {title(0, 0, 100, 0)}, ""},
      {"other drafts never share a group",
       {title(0, 0, 0, 1000, "甲"), title(0, 1, 0, 1000, "甲乙", "root.drafts[0]")}, "m0_1 "},
      {"ends 100 ms apart join", {title(0, 0, 0, 1000), title(0, 1, 0, 1100)}, "m0_1 m0_0 "},
      {"ends 101 ms apart do not", {title(0, 0, 0, 1000, "甲乙"), title(0, 1, 0, 1101, "甲")}, "m0_0 "},
      {"a chain of ends groups only what is within reach of each anchor",
       {title(0, 0, 0, 1000), title(0, 1, 0, 1080), title(0, 2, 0, 1160), title(0, 3, 0, 1240)},
       "m0_3 m0_2 m0_1 "},
      {"ends saturate", {title(0, 0, 400, kMax), title(0, 1, 300, kMax - 50)}, "m0_1 m0_0 "},
      {"no candidates", {}, ""},
  };
  // In the chain of ends 1000, 1080, 1160 and 1240, the anchors 1080 and 1160 each reach three
  // slots. The group up to 1240 wins because it holds the longest slot, and longer slots are
  // listed first, hence m0_3 m0_2 m0_1. In the saturating case both sums pass the 64-bit limit and
  // stop there, so the ends are equal and the earlier start, 300, leads.
  for (const GroupCase& c : cases) {
    EXPECT_EQ(ids(select_video_template_opening_title_group(c.candidates)), c.expected) << c.name;
  }
}

TEST(OpeningTitleGroupTest, RunSortOrdersAsStdSort) {
  // Pairs (value, position) ordered by value then position: a strict total order, as the title
  // group's keys are. Lists made of 1 to 40 ascending runs, also of many (past the merge's
  // bound), also with runs of equal values.
  struct Item {
    std::uint64_t value;
    std::size_t position;
    bool operator==(const Item&) const = default;
  };
  const auto less = [](const Item& a, const Item& b) {
    return a.value != b.value ? a.value < b.value : a.position < b.position;
  };
  // The fixed seed gives the same lists on each run, so a failure can be repeated.
  std::mt19937_64 random(7);
  for (const std::size_t size : {0u, 1u, 2u, 3u, 17u, 100u, 1000u}) {
    for (const std::size_t runs : {1u, 2u, 3u, 5u, 40u, 500u}) {
      for (const std::uint64_t spread : {3u, 1000u}) {
        std::vector<Item> list;
        for (std::size_t i = 0; i < size; ++i) {
          const std::size_t run = i * runs / std::max<std::size_t>(size, 1);
          // The value climbs by one spread per step within a run, and the random part is below the
          // spread, so a run cannot fall. With 100 items in 5 runs, item 37 is in run 1 at step 17
          // and lies between 17 and 18 spreads. With more runs than items the step is 0 and the
          // value is purely random.
          list.push_back({(random() % spread) + (i % std::max<std::size_t>(size / runs, 1)) * spread, i});
          // Mirroring the value turns the rising run into a falling one. The value is below spread
          // times size, so the unsigned subtraction cannot wrap.
          if (run % 2 == 1) list.back().value = spread * size - list.back().value;  // some runs fall
        }
        // The position breaks ties between equal values, so there is one correct order and
        // std::sort can serve as the reference although it is not stable.
        std::vector<Item> expected = list;
        std::sort(expected.begin(), expected.end(), less);
        sort_by_runs(list, less);
        EXPECT_EQ(list, expected) << size << " items, " << runs << " runs, spread " << spread;
      }
    }
  }
}

TEST(OpeningTitleGroupTest, SortKeyPutsSlotsWithoutYLastAndLongerFirst) {
  auto with_y = [](VideoTemplateTextSlot s, std::optional<double> y) {
    s.y = y;
    return s;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<VideoTemplateTextSlot> slots = {
      with_y(title(0, 0, 0, 1000), std::nullopt),      with_y(title(0, 1, 0, 1000), inf),
      with_y(title(0, 2, 0, 1000), 0.5),               with_y(title(0, 3, 0, 1000), nan),
      with_y(title(0, 4, 0, 1000), -0.0000004),        with_y(title(0, 5, 0, 2000), std::nullopt),
      with_y(title(1, 0, 0, 1000), 0.0),               with_y(title(0, 6, 10, 1000), -1.0),
  };
  // The start decides first, so m0_6 at 10 ms comes last despite the lowest y. At equal starts a
  // smaller y leads; slots with no y or an infinite one follow 0.5, and among them the longer m0_5
  // goes first.
  sort_by_title_key(slots);
  EXPECT_EQ(ids(slots), "m0_3 m0_4 m1_0 m0_2 m0_5 m0_0 m0_1 m0_6 ");
  // The key counts millionths, so -0.75 gives -750000. A y too large for a 64-bit integer must be
  // clamped to its limits, since converting such a double directly is undefined behaviour.
  EXPECT_EQ(video_template_title_sort_key(with_y(title(0, 0, 0, 1), 1e300)).y_key,
            std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(video_template_title_sort_key(with_y(title(0, 0, 0, 1), -1e300)).y_key,
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(video_template_title_sort_key(with_y(title(0, 0, 0, 1), -0.75)).y_key, -750000);
}

TEST(OpeningTitleGroupTest, TitleSlotObject) {
  VideoTemplateTextSlot slot = title(2, 3, 100, 2000, "一\n二");
  // JSON has no infinity, so this y must be written as null. The same object shows that the line
  // feed is not counted among the sample characters, and that the index is the position passed in
  // plus one.
  slot.y = std::numeric_limits<double>::infinity();
  EXPECT_EQ(to_compact(video_title_slot_json(0, slot)),
            to_compact(json(R"({"draft_path":"root","duration_ms":2000,"index":1,"material_id":"m2_3",
              "original_text":"一\n二","sample_chars":2,"sample_text":"一\n二","segment_index":3,
              "start_ms":100,"suggest_chars":"1-2字","track_index":2,"y":null})")));
  slot.y = 0.25;
  EXPECT_EQ(video_title_slot_json(4, slot).at("y"), Json(0.25));
  EXPECT_EQ(video_title_slot_json(4, slot).at("index"), 5);
}

// A placement of a nested draft in a main draft's track.
std::string placement(const char* id, const char* timerange) {
  // A null timerange leaves the member out altogether. The id is pasted in without escaping, so it
  // must not hold quotes or backslashes.
  return std::string(R"({"extra_material_refs":[")") + id + R"("])" +
         (timerange ? std::string(R"(,"target_timerange":)") + timerange : std::string()) + "}";
}

// Placement times are rounded to milliseconds before the limits apply: a start of at most 500 ms
// and a length of at least 500 ms. So 500499 reads 500 and counts, 500500 reads 501 and does not,
// and a length of 499500 just suffices. Of the placements that count the earliest wins, here 200
// over 300, and the one at 0 is ignored for lasting 100 ms. On equal starts the first found stays,
// even if the second is longer.
TEST(NestedOccurrenceTest, TakesTheEarliestPlacementThatCounts) {
  struct Case {
    const char* name;
    std::string segments;
    std::optional<NestedDraftOccurrence> expected;
  };
  const std::vector<Case> cases = {
      {"500 ms lasting 500 ms counts", placement("d", R"({"start":500000,"duration":500000})"),
       NestedDraftOccurrence{500, 500}},
      {"rounded halves count", placement("d", R"({"start":500499,"duration":499500})"), NestedDraftOccurrence{500, 500}},
      {"501 ms does not", placement("d", R"({"start":500500,"duration":900000})"), std::nullopt},
      {"499 ms long does not", placement("d", R"({"start":0,"duration":499499})"), std::nullopt},
      {"without timerange passed over",
       placement("d", nullptr) + "," + placement("d", R"({"start":100000,"duration":900000})"),
       NestedDraftOccurrence{100, 900}},
      {"an earlier short placement does not hide a later one",
       placement("d", R"({"start":0,"duration":100000})") + "," +
           placement("d", R"({"start":300000,"duration":4000000})") + "," +
           placement("d", R"({"start":200000,"duration":600000})"),
       NestedDraftOccurrence{200, 600}},
      {"equal starts: the first found",
       placement("d", R"({"start":0,"duration":700000})") + "," + placement("d", R"({"start":0,"duration":900000})"),
       NestedDraftOccurrence{0, 700}},
      {"negative and fractional times read 0", placement("d", R"({"start":-5,"duration":600000.5})"), std::nullopt},
      {"negative start reads 0", placement("d", R"({"start":-5,"duration":600000})"), NestedDraftOccurrence{0, 600}},
      {"another id or a padded id", placement("e", R"({"start":0,"duration":900000})") + "," +
                                        placement(" d", R"({"start":0,"duration":900000})"),
       std::nullopt},
      {"refs that are not an array",
       R"({"extra_material_refs":"d","target_timerange":{"start":0,"duration":900000}})", std::nullopt},
  };
  for (const Case& c : cases) {
    // The first track holds a text where its segments should be, so each case also shows that such
    // a track is passed over.
    const Json main = json(R"({"tracks":[{"segments":"none"},{"type":"video","segments":[)" + c.segments + "]}]}");
    EXPECT_EQ(nested_draft_opening_occurrence(main, "d"), c.expected) << c.name;
  }
}

TEST(NestedDraftOccurrenceTest, ManyIdsOfEveryLengthKeepTheirOwnPlacement) {
  // Ids of 1 to 40 bytes, some alike but for their length, their first or their last bytes
  // (one of them with a NUL), each placed at its own time, all named by one segment or another.
  std::vector<std::string> ids;
  for (std::size_t length = 1; length <= 40; ++length) {
    ids.push_back(std::string(length, 'x'));
    ids.push_back("y" + std::string(length - 1, 'x'));
    ids.push_back(std::string(length - 1, 'x') + "y");
  }
  // The length is given because a string built from the literal alone would end at the NUL and
  // equal the plain "x".
  ids.push_back(std::string("x\0", 2));
  Json segments = Json::array();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    Json segment = Json::object();
    segment["extra_material_refs"] = Json::array({ids[i], ids[(i + 7) % ids.size()]});
    // Later segments start earlier, so taking the first match found would be wrong. The 121 ids
    // give starts from 121 ms down to 1 ms, within the opening limit. The id "x" at index 0 is
    // named by segment 0 at 121 ms and by segment 114 at 7 ms, so 7 is expected.
    segment["target_timerange"] = Json{{"start", (ids.size() - i) * 1000}, {"duration", 900000}};
    segments.push_back(std::move(segment));
  }
  Json main = Json::object();
  main["tracks"] = Json::array({Json{{"type", "video"}, {"segments", std::move(segments)}}});
  for (const std::string& id : ids) {
    // The earliest of the segments naming it (segment s starts at ids.size() - s).
    std::uint64_t earliest = ids.size();
    for (std::size_t s = 0; s < ids.size(); ++s) {
      // The ids are compared by value and not by index, because length 1 produces "y" twice and
      // both copies share their placements.
      if (ids[s] == id || ids[(s + 7) % ids.size()] == id) earliest = std::min<std::uint64_t>(earliest, ids.size() - s);
    }
    EXPECT_EQ(nested_draft_opening_occurrence(main, id), (NestedDraftOccurrence{earliest, 900}))
        << "id of " << id.size() << " bytes";
  }
  EXPECT_EQ(nested_draft_opening_occurrence(main, "z"), std::nullopt);
  EXPECT_EQ(nested_draft_opening_occurrence(main, std::string(41, 'x')), std::nullopt);
}

// A text record as it stands before promotion, disabled and with a reason for its exclusion. The
// default reason is the one that promotion looks for.
Json record(const char* path, std::uint64_t start, std::uint64_t duration, const char* id,
            const char* reason = "nested_compound", std::size_t track = 0) {
  Json r = Json::object();
  r["draft_path"] = path;
  r["start_ms"] = start;
  r["duration_ms"] = duration;
  r["material_id"] = id;
  r["exclude_reason"] = reason;
  r["enabled"] = false;
  r["track_index"] = track;
  r["segment_index"] = 0;
  return r;
}

std::string material_ids(const std::vector<Json>& records) {
  std::string out;
  for (const Json& r : records) out += r.at("material_id").get<std::string>() + " ";
  return out;
}

// A root draft that is also the main draft, with three nested draft entries and placements.
Json root_with(const std::string& placements) {
  // The clip is entry 2, so its records carry the path root.drafts[2]; d0 and d1 are there to be
  // counted.
  return json(R"({"materials":{"drafts":[{"id":"d0"},{"id":"d1"},{"id":"clip","draft":{}}]},
                  "tracks":[{"type":"video","segments":[)" + placements + "]}]}");
}

// A promoted start is the clip's start plus the member's own, and the duration runs to the end of
// the clip: the member at 1000 in a clip at 300 lasting 4000 starts at 1300 and lasts 3000.
// Promotion also enables the record, drops its exclude_reason and marks it. Records with other
// reasons stay in texts, and the titles come out in slot order although "second" was listed first.
TEST(NestedTitlePromotionTest, PromotesTheTextsOfAnOpeningClip) {
  const Json root = root_with(placement("clip", R"({"start":300000,"duration":4000000})"));
  std::vector<Json> titles;
  std::vector<Json> texts = {record("root", 0, 1000, "fixed", "fixed_content"),
                             record("root.drafts[2]", 1000, 1000, "second", "nested_compound", 1),
                             record("root.drafts[2]", 0, 2000, "first"),
                             record("root.drafts[2]", 150, 10, "late", "rule_excluded")};
  promote_opening_nested_title_slots(root, root, titles, texts);
  EXPECT_EQ(to_compact(Json(titles)), to_compact(json(R"([
    {"draft_path":"root.drafts[2]","duration_ms":4000,"enabled":true,"material_id":"first",
     "nested_compound_title":true,"segment_index":0,"start_ms":300,"track_index":0},
    {"draft_path":"root.drafts[2]","duration_ms":3000,"enabled":true,"material_id":"second",
     "nested_compound_title":true,"segment_index":0,"start_ms":1300,"track_index":1}])")));
  EXPECT_EQ(material_ids(texts), "fixed late ");
}

// The tail starts at 4950 in a clip of 4000 ms, which leaves less than nothing to last. The
// duration is held at 1, where an unsigned subtraction would wrap to a huge number; the start is
// not moved back.
TEST(NestedTitlePromotionTest, AMemberStartingPastTheClipLastsOneMillisecond) {
  const Json root = root_with(placement("clip", R"({"start":0,"duration":4000000})"));
  std::vector<Json> titles;
  std::vector<Json> texts = {record("root.drafts[2]", 0, 5000, "long"), record("root.drafts[2]", 4950, 50, "tail")};
  promote_opening_nested_title_slots(root, root, titles, texts);
  ASSERT_EQ(titles.size(), 2u);
  EXPECT_EQ(titles[1].at("duration_ms"), 1);
  EXPECT_EQ(titles[1].at("start_ms"), 4950);
}

// A plus sign and leading zeros are accepted in the number, but no blank, minus or second sign.
// The number 18446744073709551618 is 2 to the power of 64 plus 2, so a parser that let it overflow
// would read 2 and promote the record wrongly.
TEST(NestedTitlePromotionTest, ReadsTheDraftNumberOfThePath) {
  struct Case {
    const char* path;
    bool promoted;
  };
  const Case cases[] = {
      {"root.drafts[2]", true},  {"root.drafts[+2]", true},  {"root.drafts[02]", true},
      {"root.drafts[+02]", true}, {"root.drafts[]", false},  {"root.drafts[-1]", false},
      {"root.drafts[+]", false},  {"root.drafts[++2]", false}, {"root.drafts[ 2]", false},
      {"root.drafts[18446744073709551618]", false},           {"root.drafts[5]", false},
      {"root.drafts[0]", false},  {"root.drafts[2].drafts[0]", false}, {"root.drafts[2", false},
      {"", false},
  };
  // Entry 0 has an id but is never placed.
  const Json root = root_with(placement("clip", R"({"start":0,"duration":4000000})"));
  for (const Case& c : cases) {
    std::vector<Json> titles;
    std::vector<Json> texts = {record(c.path, 0, 1000, "t")};
    promote_opening_nested_title_slots(root, root, titles, texts);
    EXPECT_EQ(titles.size(), c.promoted ? 1u : 0u) << c.path;
    EXPECT_EQ(texts.size(), c.promoted ? 0u : 1u) << c.path;
  }
  // An entry id must be a text.
  const Json numeric_id = json(R"({"materials":{"drafts":[{"id":7}]},"tracks":[{"segments":[
      {"extra_material_refs":["7"],"target_timerange":{"start":0,"duration":900000}}]}]})");
  std::vector<Json> titles;
  std::vector<Json> texts = {record("root.drafts[0]", 0, 1000, "t")};
  promote_opening_nested_title_slots(numeric_id, numeric_id, titles, texts);
  EXPECT_TRUE(titles.empty());
}

// Records are grouped by the path as written, so root.drafts[+1] and root.drafts[1] are two groups
// although both mean entry 1; they tie on their placement, and the plus sign sorts before the
// digit. Otherwise the clip placed for longest wins, then the one placed earlier.
TEST(NestedTitlePromotionTest, GroupRules) {
  const Json root = json(R"({"materials":{"drafts":[{"id":"a"},{"id":"b"},{"id":"c"}]},
      "tracks":[{"segments":[
        {"extra_material_refs":["a"],"target_timerange":{"start":100000,"duration":3000000}},
        {"extra_material_refs":["b"],"target_timerange":{"start":0,"duration":3000000}},
        {"extra_material_refs":["c"],"target_timerange":{"start":0,"duration":5000000}}]}]})");
  struct Case {
    const char* name;
    std::vector<Json> texts;
    const char* promoted;
  };
  const std::vector<Case> cases = {
      {"the longest occurrence first",
       {record("root.drafts[0]", 0, 100, "a"), record("root.drafts[2]", 0, 100, "c"),
        record("root.drafts[1]", 0, 100, "b")},
       "c "},
      {"then the earlier start", {record("root.drafts[0]", 0, 100, "a"), record("root.drafts[1]", 0, 100, "b")}, "b "},
      {"then the path", {record("root.drafts[+1]", 0, 100, "plus"), record("root.drafts[1]", 0, 100, "plain")},
       "plus "},
      {"four members are too many",
       {record("root.drafts[2]", 0, 100, "1"), record("root.drafts[2]", 0, 100, "2"),
        record("root.drafts[2]", 0, 100, "3"), record("root.drafts[2]", 0, 100, "4"),
        record("root.drafts[1]", 0, 100, "b")},
       "b "},
      {"a first start after 200 ms", {record("root.drafts[2]", 201, 100, "c"), record("root.drafts[1]", 200, 100, "b")},
       "b "},
      {"ends 101 ms apart", {record("root.drafts[2]", 0, 100, "c"), record("root.drafts[2]", 0, 201, "c2"),
                             record("root.drafts[1]", 0, 100, "b"), record("root.drafts[1]", 0, 200, "b2")},
       "b b2 "},
      {"only nested_compound records",
       {record("root.drafts[2]", 0, 100, "c", "fixed_content"), record("root.drafts[2]", 0, 100, "c2", "nested")},
       ""},
      {"promoted titles in slot order",
       {record("root.drafts[2]", 50, 100, "later", "nested_compound", 0),
        record("root.drafts[2]", 0, 150, "track1", "nested_compound", 1),
        record("root.drafts[2]", 0, 150, "track0", "nested_compound", 0)},
       "track0 track1 later "},
  };
  // A group that breaks a rule drops out as a whole and the next one gets its turn. Four members,
  // a first start of 201 ms or ends 101 ms apart rule out entry 2, whose clip is the longest, and
  // entry 1 is promoted instead. A start of 200 and ends 100 apart still pass.
  for (const Case& c : cases) {
    std::vector<Json> titles;
    std::vector<Json> texts = c.texts;
    promote_opening_nested_title_slots(root, root, titles, texts);
    EXPECT_EQ(material_ids(titles), c.promoted) << c.name;
    // Records are moved between the lists, so none may be lost or appear twice.
    EXPECT_EQ(titles.size() + texts.size(), c.texts.size()) << c.name;
  }

  // A title that is already there stops the promotion, and the text record stays where it was.
  std::vector<Json> titles = {json(R"({"material_id":"own"})")};
  std::vector<Json> texts = {record("root.drafts[2]", 0, 100, "c")};
  promote_opening_nested_title_slots(root, root, titles, texts);
  EXPECT_EQ(material_ids(titles), "own ");
  EXPECT_EQ(texts.size(), 1u);
}

TEST(NestedTitlePromotionTest, OccurrenceIsLookedUpInTheMainDraft) {
  const Json root = json(R"({"materials":{"drafts":[{"id":"a","draft":{}}]},"tracks":[]})");
  const Json main = json(R"({"tracks":[{"segments":[
      {"extra_material_refs":["a"],"target_timerange":{"start":0,"duration":900000}}]}]})");
  std::vector<Json> titles;
  std::vector<Json> texts = {record("root.drafts[0]", 0, 100, "a")};
  // The root names the entry but has no tracks, so looking for the placement there finds nothing
  // and leaves both lists as they were. The second call can therefore reuse them with the draft
  // that does place the entry.
  promote_opening_nested_title_slots(root, root, titles, texts);
  EXPECT_TRUE(titles.empty());
  promote_opening_nested_title_slots(root, main, titles, texts);
  EXPECT_EQ(material_ids(titles), "a ");
}

}  // namespace
}  // namespace kanvo::video_template_analysis

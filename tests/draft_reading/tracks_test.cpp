/*
 * Checks the track listing of a draft and the time range read from a segment. The listing is
 * compared as text, first against parsed expected JSON for several shapes of input, then once byte
 * for byte. The ranges have a table of their own and need neither a draft nor an index.
 */
#include "draft_reading/tracks.h"

#include <gtest/gtest.h>

#include "json_fixture.h"

namespace kanvo::draft_reading {
namespace {

using testing::json_of;

// Elements of an odd type still get a record, so positions match the draft: the number 1 takes
// track_index 0 with empty fields.
TEST(BuildTracks, RecordsForEveryTrackAndSegment) {
  struct Case {
    const char* name;
    const char* draft;
    const char* expected;
  };
  // Ids that are missing or not strings become empty strings. The last two segments therefore look
  // up the empty id, and as one text has that id, their bucket is texts. Time ranges are copied as
  // they stand, so "odd" passes through.
  const std::vector<Case> cases = {
      {"no tracks", R"({})", "[]"},
      {"tracks is an object", R"({"tracks":{"a":1}})", "[]"},
      {"elements of any type",
       R"({"tracks":[1,{}]})",
       R"([{"name":"","segments":[],"track_id":"","track_index":0,"type":""},
           {"name":"","segments":[],"track_id":"","track_index":1,"type":""}])"},
      {"segment records",
       R"({"materials":{"videos":[{"id":"v"}],"texts":[{"id":""}]},
           "tracks":[{"id":"t1","name":"main","type":"video","segments":[
             {"id":"s0","material_id":"v","extra_material_refs":["x",3],"volume":0.5,
              "target_timerange":{"start":0,"duration":10},"source_timerange":"odd"},
             {"id":5,"material_id":"unknown"},
             {"material_id":7},
             {}]}]})",
       R"([{"name":"main","track_id":"t1","track_index":0,"type":"video","segments":[
           {"extra_material_refs":["x",3],"material_bucket":"videos","material_id":"v","segment_id":"s0",
            "segment_index":0,"source_timerange":"odd","target_timerange":{"start":0,"duration":10},"volume":0.5},
           {"extra_material_refs":[],"material_bucket":"","material_id":"unknown","segment_id":"",
            "segment_index":1,"source_timerange":null,"target_timerange":null,"volume":null},
           {"extra_material_refs":[],"material_bucket":"texts","material_id":"","segment_id":"",
            "segment_index":2,"source_timerange":null,"target_timerange":null,"volume":null},
           {"extra_material_refs":[],"material_bucket":"texts","material_id":"","segment_id":"",
            "segment_index":3,"source_timerange":null,"target_timerange":null,"volume":null}]}])"},
  };
  for (const auto& c : cases) {
    const Json draft = json_of(c.draft);
    const MaterialIndex index = MaterialIndex::build(draft);
    const std::string tracks = build_tracks_text(draft, index);
    // Parsing and rewriting the expected JSON removes its layout and sorts its keys, so rows may
    // list members in a readable order.
    EXPECT_EQ(tracks, to_compact(json_of(c.expected))) << c.name;
  }
}

// A literal string fixes the key order without relying on Json to produce the expected text.
TEST(BuildTracks, KeysComeOutInAscendingOrder) {
  const Json draft = json_of(R"({"tracks":[{"segments":[{}]}]})");
  EXPECT_EQ(build_tracks_text(draft, MaterialIndex::build(draft)),
            R"([{"name":"","segments":[{"extra_material_refs":[],"material_bucket":"","material_id":"",)"
            R"("segment_id":"","segment_index":0,"source_timerange":null,"target_timerange":null,)"
            R"("volume":null}],"track_id":"","track_index":0,"type":""}])");
}

// A start that is missing, negative or fractional reads as 0 and leaves the duration whole: -3
// with 4 gives 0 to 4, not 0 to 1. Such a duration, or one of 0, gives no range.
TEST(SegmentRange, Table) {
  struct Case {
    const char* segment;
    std::optional<SegmentRange> expected;
  };
  // The maximum start plus 10 would wrap to 9, before the start, so the end stays at the 64-bit
  // maximum.
  const std::vector<Case> cases = {
      {R"({"target_timerange":{"start":1000000,"duration":2000000}})", SegmentRange{1000000, 3000000}},
      {R"({"target_timerange":{"duration":5}})", SegmentRange{0, 5}},
      {R"({"target_timerange":{"start":7,"duration":0}})", std::nullopt},
      {R"({"target_timerange":{"start":7}})", std::nullopt},
      {R"({"target_timerange":{"start":-3,"duration":4}})", SegmentRange{0, 4}},
      {R"({"target_timerange":{"start":1.5,"duration":4}})", SegmentRange{0, 4}},
      {R"({"target_timerange":{"duration":2.5}})", std::nullopt},
      {R"({"target_timerange":{"duration":-4}})", std::nullopt},
      {R"({"target_timerange":{"start":18446744073709551615,"duration":10}})",
       SegmentRange{18446744073709551615ULL, 18446744073709551615ULL}},
      {R"({"target_timerange":[0,5]})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(segment_range(json_of(c.segment)), c.expected) << c.segment;
  }
}

}  // namespace
}  // namespace kanvo::draft_reading

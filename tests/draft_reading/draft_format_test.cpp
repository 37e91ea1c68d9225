/*
 * Pins down how single members of a draft are read and how values are written as text. Fixtures go
 * through json_of, which throws on bad JSON, so a typo in a case shows up as an exception and not
 * as an empty result. What the structure readers have in common is tolerance: a member that is
 * missing or of another type reads as empty text, zero or an empty list. The tests share no state.
 */
#include "draft_reading/draft_format.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "json_fixture.h"

namespace kanvo::draft_reading {
namespace {

using testing::json_of;

// A name matches when it is path itself or ends in _path or _uri, with ASCII letters compared
// without case. The underscore counts: bare uri and mpath do not match. Anything after the ending,
// as in path_x or PATHS, rules a name out.
TEST(IsPathKey, DecidesByMemberNameOnly) {
  struct Case {
    const char* name;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"path", true},       {"PATH", true},        {"cover_path", true}, {"COVER_PATH", true},
      {"_uri", true},       {"_URI", true},        {"cover_uri", true},  {"paths", false},
      {"uri", false},       {"url", false},        {"pat", false},       {"", false},
      {"path_x", false},    {"a_path_b", false},   {"_uri_", false},     {"xuri", false},
      {"file_Path", true},  {"_path", true},       {"mpath", false},     {"a_uri", true},
      // Only ASCII letters fold: other bytes, and look-alike letters, must match as written.
      {"pAtH", true},       {"x_pATh", true},      {"X_URI", true},      {"_Uri", true},
      {"\xC3\xA9_path", true},                     {"\xC3\xA9_uri", true},
      {"\xEF\xBC\xB0" "ATH", false},  // full-width P
      {"x_pat\xC4\xA5", false},     {"_ur\xC4\xB1", false},  // dotless i
      {"x\x7Fpath", false}, {"x_PAT", false},      {"PATHS", false},     {"_URIS", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_path_key(c.name), c.expected) << c.name;
  }
}

// Object members come in the tree's key order, not as written: the text puts b first, yet a is
// seen first, and inside b[1] the member a (ba0, ba3) comes before z (bz). Arrays keep their own
// order, and member names are not visited.
TEST(ForEachString, VisitsEveryTextDepthFirstInDocumentOrder) {
  const Json value = json_of(R"({"b":["b0",{"z":"bz","a":["ba0",[],{},"ba3"]},"b2"],"a":"a","c":{},
                                  "d":[[[["d0"]]],"d1"],"e":[1,null,true,{"k":2}],"f":"f"})");
  std::vector<std::string> seen;
  for_each_string(value, [&](const std::string& text) { seen.push_back(text); });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b0", "ba0", "ba3", "bz", "b2", "d0", "d1", "f"}));
  seen.clear();
  for_each_string(Json("only"), [&](const std::string& text) { seen.push_back(text); });
  EXPECT_EQ(seen, std::vector<std::string>{"only"});
  // seen is not cleared before this loop, so a visit caused by one of these inputs would add an
  // entry and fail the check below.
  for (const char* empty : {"[]", "{}", "5", "null", R"([[],{"a":[]}])"}) {
    for_each_string(json_of(empty), [&](const std::string& text) { seen.push_back(text); });
  }
  EXPECT_EQ(seen, std::vector<std::string>{"only"});
}

// Written in place for scalars, through the writer for the rest: the same text either way.
TEST(AppendValue, WritesWhatTheWriterWrites) {
  const std::vector<Json> values = {
      Json(std::numeric_limits<std::int64_t>::min()), Json(-1), Json(std::uint64_t{0}),
      Json(std::numeric_limits<std::uint64_t>::max()), Json(0.1), Json(-0.0), Json(1e-7), Json(12.0),
      Json(1.5e16), Json(std::numeric_limits<double>::quiet_NaN()), Json(true), Json(false), Json(nullptr),
      Json(""), Json("é\"\\\n\x01\x7F"), Json(std::string("bad \xFF end")), json_of(R"({"b":[1,{"a":null}]})"),
      Json::array(), Json::object(), prewritten_json(R"([1,"x"])"), Json::binary({1, 2})};
  for (const Json& value : values) {
    // Starting from a non-empty text shows that the value is added at the end and nothing before
    // it is lost.
    std::string out = "prefix";
    append_value(out, value);
    EXPECT_EQ(out, "prefix" + to_compact(value)) << to_compact(value);
  }
  for (const std::uint64_t n : {std::uint64_t{0}, std::uint64_t{7}, std::uint64_t{1234567890123},
                                std::numeric_limits<std::uint64_t>::max()}) {
    std::string out = "x";
    append_unsigned(out, n);
    EXPECT_EQ(out, "x" + std::to_string(n));
  }
}

TEST(StringField, ReadsOnlyStringMembersOfObjects) {
  const Json obj = json_of(R"({"a":"x","b":5,"c":null})");
  EXPECT_EQ(string_field(obj, "a"), "x");
  EXPECT_EQ(string_field(obj, "b"), "");
  EXPECT_EQ(string_field(obj, "c"), "");
  EXPECT_EQ(string_field(obj, "missing"), "");
  EXPECT_EQ(string_field(json_of(R"(["a"])"), "a"), "");
}

// What counts is the number's kind after parsing, not its size: 2500000.0 and 2.5e6 equal 2500000
// but parse as floating point, so they read as 0. The largest case is 2^64 - 1, which no signed
// 64-bit integer can hold.
TEST(DraftDuration, CountsOnlyUnsignedIntegers) {
  struct Case {
    const char* name;
    const char* draft;
    std::uint64_t expected;
  };
  const std::vector<Case> cases = {
      {"integer", R"({"duration":2500000})", 2500000},
      {"fraction written", R"({"duration":2500000.0})", 0},
      {"exponent", R"({"duration":2.5e6})", 0},
      {"negative", R"({"duration":-1})", 0},
      {"text", R"({"duration":"2500000"})", 0},
      {"missing", R"({})", 0},
      {"largest", R"({"duration":18446744073709551615})", 18446744073709551615ULL},
      {"not an object", R"([1])", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(draft_duration(json_of(c.draft)), c.expected) << c.name;
  }
}

// The readers fail separately: with materials written as an array, the one track and its one
// segment are still found, giving 1, 1, 0.
TEST(DraftStructure, MissingOrMistypedMembersAreEmpty) {
  struct Case {
    const char* name;
    const char* draft;
    std::size_t tracks;
    std::size_t first_track_segments;
    std::size_t texts;
  };
  const std::vector<Case> cases = {
      {"no tracks", R"({})", 0, 0, 0},
      {"tracks is an object", R"({"tracks":{"a":1}})", 0, 0, 0},
      {"track without segments", R"({"tracks":[{}]})", 1, 0, 0},
      {"segments not an array", R"({"tracks":[{"segments":"x"}]})", 1, 0, 0},
      {"materials not an object", R"({"materials":[],"tracks":[{"segments":[{}]}]})", 1, 1, 0},
      {"bucket not an array", R"({"materials":{"texts":{}}})", 0, 0, 0},
      {"bucket", R"({"materials":{"texts":[{},{}]}})", 0, 0, 2},
  };
  for (const auto& c : cases) {
    const Json draft = json_of(c.draft);
    const auto& tracks = draft_tracks(draft);
    EXPECT_EQ(tracks.size(), c.tracks) << c.name;
    if (!tracks.empty()) {
      EXPECT_EQ(track_segments(tracks[0]).size(), c.first_track_segments) << c.name;
    }
    EXPECT_EQ(bucket_size(draft, "texts"), c.texts) << c.name;
  }
}

// position is the index in the drafts array, not in the result: element 0 has no draft member and
// is left out, so the two results carry 1 and 2. The type of draft is not checked, so a caller
// must be ready for the number 3 where it wants an object.
TEST(NestedDrafts, ElementsWithoutDraftKeepTheirPositions) {
  const Json root = json_of(R"({"materials":{"drafts":[{"id":"a"},{"draft":{}},{"draft":3}]}})");
  const auto nested = nested_drafts(root);
  ASSERT_EQ(nested.size(), 2u);
  EXPECT_EQ(nested[0].position, 1u);
  EXPECT_EQ(nested[1].position, 2u);
  EXPECT_TRUE(nested[1].draft->is_number());
  EXPECT_TRUE(nested_drafts(json_of(R"({"materials":{"drafts":[{"id":"a"}]}})")).empty());
}

// Repeated refs stay, so a caller that wants one result per material has to drop the second A
// itself. The results are views, so segment must outlive them.
TEST(SegmentExtraRefs, KeepsTextsInOrderAndSkipsOthers) {
  const Json segment = json_of(R"({"extra_material_refs":["A","A",5,"Z",null]})");
  EXPECT_EQ(segment_extra_refs(segment), (std::vector<std::string_view>{"A", "A", "Z"}));
  EXPECT_TRUE(segment_extra_refs(json_of(R"({"extra_material_refs":"A"})")).empty());
  EXPECT_EQ(segment_material_id(json_of(R"({"material_id":7})")), "");
}

}  // namespace
}  // namespace kanvo::draft_reading

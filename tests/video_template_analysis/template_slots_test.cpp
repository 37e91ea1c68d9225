/*
 * Checks how a draft's tracks and nested drafts become flat lists of text and media slot records,
 * and the small readers that feed those records. The collector resolves each segment's material by
 * id, reads its words, position and times, and leaves out segments that are blank, unresolved or
 * marked as kept. Records can be produced as JSON, as compact text written directly, or with text
 * readings taken over from an earlier pass, and the tests require these routes to agree. Other
 * tests cover keys, sort order, material lookup, visible length and very deep nesting.
 */
#include "video_template_analysis/template_slots.h"

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "support/small_stack_thread.h"
#include "support/inline_json.h"
#include "support/older_markup.h"
#include "video_template_analysis/analysis_document.h"
#include "video_template_analysis/text_fixtures.h"

namespace kanvo::video_template_analysis {
namespace {

using testing::json;

// One string for the whole list makes a missing, additional or reordered record show up as a
// mismatch.
std::string compact_list(const std::vector<Json>& records) {
  return to_compact(Json(records));
}

// One draft with the two record lists it should give; the drafts and lists are JSON text, parsed
// when the case runs.
struct CollectCase {
  const char* name;
  const char* draft;
  // Keys of the form path|track|segment|material, such as "root|1|0|v", whose slots are left out.
  // Keeping a slot of a nested draft does not stop the walk into the drafts below it: n3 is
  // dropped, n32 is still listed.
  SlotKeySet kept;
  // Given to the slots of the starting draft; slots of nested drafts get "nested_compound"
  // instead.
  const char* reason;
  // Segment indexes count skipped segments as well: with "null_translation" left out at 3, "named"
  // is still segment 4. A y that is text for infinity or a hex number is expected as null.
  const char* text_slots;
  // Times are in microseconds in the draft and rounded to milliseconds in the record, so a start
  // of 1500 becomes 2 and a duration of 2499 becomes 2.
  const char* media_slots;
};

// Media and text materials shared by several cases.
TEST(TemplateSlotCollectorTest, ListsTheSlotsOfEveryDraftAsTheirRecords) {
  // An image replaces a video of the same id. A square, or a material without a height, counts as
  // portrait. A present but unusable material_name gives an empty name, and "name" is consulted
  // only when material_name is missing. Segment ids are trimmed before the lookup, so " wide "
  // finds "wide". In nested paths the number is the position in the drafts array, counting entries
  // without a draft: the second entry is root.drafts[1] although the first holds none.
  const CollectCase cases[] = {
      {"no materials, nested drafts never reached",
       R"({"tracks":[{"type":"text","segments":[{"material_id":"t1"}]}]})",
       {}, "fixed_content", "[]", "[]"},
      {"image replaces a video of the same id",
       R"({"materials":{
            "videos":[{"id":"m1","type":"video","width":100,"height":50,"material_name":"vid"}],
            "images":[{"id":"m1","type":"photo","width":1080,"height":1920,"material_name":"img"}]},
          "tracks":[{"type":"video","segments":[
            {"material_id":"m1","target_timerange":{"start":1500,"duration":2499}}]}]})",
       {}, "fixed_content", "[]",
       R"([{"draft_path":"root","duration_ms":2,"enabled":false,"exclude_reason":"fixed_content",
            "height":1920,"material_id":"m1","material_name":"img","material_type":"photo",
            "min_duration_ms":2,"orientation":"portrait","segment_index":0,"start_ms":2,
            "track_index":0,"width":1080}])"},
      {"orientation, types and names of media",
       R"({"materials":{"videos":[
            {"id":"wide","type":"Photo","width":1920,"height":1080,"material_name":null,"name":"clip"},
            {"id":"tall","width":1080,"height":1920,"name":"clip"},
            {"id":"square","type":"video","width":1080,"height":1080,"material_name":7},
            {"id":"flat","type":"video","width":1920}]},
          "tracks":[{"type":"Video","segments":[
            {"material_id":" wide "},{"material_id":"tall"},{"material_id":"square"},
            {"material_id":"flat"},{"material_id":"missing"},{"material_id":"   "}]}]})",
       {}, "fixed_content", "[]",
       R"([{"draft_path":"root","duration_ms":0,"enabled":false,"exclude_reason":"fixed_content",
            "height":1080,"material_id":"wide","material_name":"","material_type":"Photo",
            "min_duration_ms":0,"orientation":"landscape","segment_index":0,"start_ms":0,
            "track_index":0,"width":1920},
           {"draft_path":"root","duration_ms":0,"enabled":false,"exclude_reason":"fixed_content",
            "height":1920,"material_id":"tall","material_name":"clip","material_type":"video",
            "min_duration_ms":0,"orientation":"portrait","segment_index":1,"start_ms":0,
            "track_index":0,"width":1080},
           {"draft_path":"root","duration_ms":0,"enabled":false,"exclude_reason":"fixed_content",
            "height":1080,"material_id":"square","material_name":"","material_type":"video",
            "min_duration_ms":0,"orientation":"portrait","segment_index":2,"start_ms":0,
            "track_index":0,"width":1080},
           {"draft_path":"root","duration_ms":0,"enabled":false,"exclude_reason":"fixed_content",
            "height":0,"material_id":"flat","material_name":"","material_type":"video",
            "min_duration_ms":0,"orientation":"portrait","segment_index":3,"start_ms":0,
            "track_index":0,"width":1920}])"},
      {"texts from content JSON, plain content and the fallbacks",
       R"({"materials":{"texts":[
            {"id":"json","type":"Subtitle","content":"{\"text\":\"Hello\",\"styles\":[]}"},
            {"id":"plain","content":"plain words","offset_y":5},
            {"id":"translated","translate_original_text":" Hi ","name":"ignored","y":"inf"},
            {"id":"null_translation","translate_original_text":null,"name":"ignored"},
            {"id":"named","name":" Named ","position":{"y":" -0.25 "}},
            {"id":"blank","content":"{\"text\":\"  \"}"},
            {"id":"hex","content":"x","y":"0x1p3"}]},
          "tracks":[
            {"type":"audio","segments":[{"material_id":"json"}]},
            {"type":"text","segments":[
              {"material_id":"json","clip":{"transform":{"y":null}},"y":0.3},
              {"material_id":"plain"},{"material_id":"translated"},
              {"material_id":"null_translation"},{"material_id":"named"},
              {"material_id":"blank"},{"material_id":"hex"}]},
            {"type":"sticker","segments":[{"material_id":"plain"}]},
            {"type":"effect","segments":[{"material_id":"plain"}]}]})",
       {}, "fixed_content",
       R"([{"draft_path":"root","duration_ms":0,"enabled":false,"exclude_reason":"fixed_content",
            "material_id":"json","material_type":"subtitle","original_text":"Hello","sample_chars":2,
            "sample_text":"Hello","segment_index":0,"start_ms":0,"suggest_chars":"1-2字",
            "track_index":1,"y":null},
           {"draft_path":"root","duration_ms":0,"enabled":false,"exclude_reason":"fixed_content",
            "material_id":"plain","material_type":"text","original_text":"plain words",
            "sample_chars":5,"sample_text":"plain words","segment_index":1,"start_ms":0,
            "suggest_chars":"4-5字","track_index":1,"y":5.0},
           {"draft_path":"root","duration_ms":0,"enabled":false,"exclude_reason":"fixed_content",
            "material_id":"translated","material_type":"text","original_text":"Hi","sample_chars":1,
            "sample_text":"Hi","segment_index":2,"start_ms":0,"suggest_chars":"1-1字",
            "track_index":1,"y":null},
           {"draft_path":"root","duration_ms":0,"enabled":false,"exclude_reason":"fixed_content",
            "material_id":"named","material_type":"text","original_text":"Named","sample_chars":2,
            "sample_text":"Named","segment_index":4,"start_ms":0,"suggest_chars":"1-2字",
            "track_index":1,"y":-0.25},
           {"draft_path":"root","duration_ms":0,"enabled":false,"exclude_reason":"fixed_content",
            "material_id":"hex","material_type":"text","original_text":"x","sample_chars":1,
            "sample_text":"x","segment_index":6,"start_ms":0,"suggest_chars":"1-1字",
            "track_index":1,"y":null}])",
       "[]"},
      {"kept keys are left out",
       R"({"materials":{"texts":[{"id":"a","content":"A"},{"id":"b","content":"B"}],
                        "videos":[{"id":"v","type":"video"}]},
          "tracks":[{"type":"text","segments":[{"material_id":"a"},{"material_id":"b"}]},
                    {"type":"video","segments":[{"material_id":"v"}]}]})",
       {"root|0|0|a", "root|1|0|v"}, "rule_excluded",
       R"([{"draft_path":"root","duration_ms":0,"enabled":false,"exclude_reason":"rule_excluded",
            "material_id":"b","material_type":"text","original_text":"B","sample_chars":1,
            "sample_text":"B","segment_index":1,"start_ms":0,"suggest_chars":"1-1字",
            "track_index":0,"y":null}])",
       "[]"},
      {"nested drafts depth first with their paths and reason",
       R"({"materials":{"texts":[{"id":"r","content":"R"}],"drafts":[
            {"id":"no draft here"},
            {"id":"second","draft":{"materials":{"texts":[{"id":"n1","content":"N1"}],"drafts":[
              {"draft":{"materials":{"videos":[{"id":"deep","type":"video"}]},
                        "tracks":[{"type":"video","segments":[{"material_id":"deep"}]}]}}]},
                "tracks":[{"type":"text","segments":[{"material_id":"n1"}]}]}},
            {"draft":{"tracks":[]}},
            {"draft":{"materials":{"texts":[{"id":"n3","content":"N3"}],"drafts":[
              {"draft":null},{"draft":{}},
              {"draft":{"materials":{"texts":[{"id":"n32","content":"N32"}]},
                        "tracks":[{"type":"text","segments":[{"material_id":"n32"}]}]}}]},
              "tracks":[{"type":"text","segments":[{"material_id":"n3"}]}]}}]},
          "tracks":[{"type":"text","segments":[{"material_id":"r"}]}]})",
       {"root.drafts[3]|0|0|n3"}, "fixed_content",
       R"([{"draft_path":"root","duration_ms":0,"enabled":false,"exclude_reason":"fixed_content",
            "material_id":"r","material_type":"text","original_text":"R","sample_chars":1,
            "sample_text":"R","segment_index":0,"start_ms":0,"suggest_chars":"1-1字",
            "track_index":0,"y":null},
           {"draft_path":"root.drafts[1]","duration_ms":0,"enabled":false,
            "exclude_reason":"nested_compound","material_id":"n1","material_type":"text",
            "original_text":"N1","sample_chars":1,"sample_text":"N1","segment_index":0,
            "start_ms":0,"suggest_chars":"1-1字","track_index":0,"y":null},
           {"draft_path":"root.drafts[3].drafts[2]","duration_ms":0,"enabled":false,
            "exclude_reason":"nested_compound","material_id":"n32","material_type":"text",
            "original_text":"N32","sample_chars":1,"sample_text":"N32","segment_index":0,
            "start_ms":0,"suggest_chars":"1-1字","track_index":0,"y":null}])",
       R"([{"draft_path":"root.drafts[1].drafts[0]","duration_ms":0,"enabled":false,
            "exclude_reason":"nested_compound","height":0,"material_id":"deep","material_name":"",
            "material_type":"video","min_duration_ms":0,"orientation":"portrait","segment_index":0,
            "start_ms":0,"track_index":0,"width":0}])"},
  };
  for (const CollectCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh lists for each case, because the collector appends and would otherwise carry records
    // over.
    std::vector<Json> text_slots;
    std::vector<Json> media_slots;
    collect_all_template_slots(json(c.draft), text_slots, media_slots, "root", c.kept, c.reason);
    EXPECT_EQ(compact_list(text_slots), to_compact(json(c.text_slots)));
    EXPECT_EQ(compact_list(media_slots), to_compact(json(c.media_slots)));
  }
}

TEST(TemplateSlotCollectorTest, AppendsAfterWhatTheListsHeld) {
  std::vector<Json> text_slots{Json("earlier")};
  std::vector<Json> media_slots;
  // The path passed in is used as given, so a caller can start from a draft that is itself nested.
  collect_all_template_slots(
      json(R"({"materials":{"texts":[{"id":"a","content":"A"}]},
               "tracks":[{"type":"text","segments":[{"material_id":"a"}]}]})"),
      text_slots, media_slots, "root.drafts[4]", {}, "fixed_content");
  // Fatal, because the checks below index both elements.
  ASSERT_EQ(text_slots.size(), 2u);
  EXPECT_EQ(text_slots[0], Json("earlier"));
  EXPECT_EQ(text_slots[1]["draft_path"], "root.drafts[4]");
}

TEST(SlotKeyTest, NamesARecordByItsPlace) {
  struct Case {
    const char* record;
    const char* key;
  };
  // A missing or non-text draft_path falls back to "root". The two indexes must be non-negative
  // integers, so -1 and 1.0 leave their place empty, as does a numeric material_id. The separators
  // stay in any case, and a text id keeps its spaces. A value that is not an object gives the same
  // key as an empty one.
  const Case cases[] = {
      {R"({"draft_path":"root.drafts[0]","track_index":3,"segment_index":1,"material_id":"A1B2"})",
       "root.drafts[0]|3|1|A1B2"},
      {R"({"material_id":7,"segment_index":0})", "root||0|"},
      {R"({"draft_path":5,"track_index":-1,"segment_index":1.0,"material_id":" x "})", "root||| x "},
      {R"({})", "root|||"},
      {R"([])", "root|||"},
  };
  for (const Case& c : cases) EXPECT_EQ(slot_key_value(json(c.record)), c.key) << c.record;
}

TEST(SlotKeyTest, SortKeyReadsIntegersAndOrdersRecords) {
  // Start time comes first, then track, then segment, so records are ordered by time before place.
  EXPECT_EQ(slot_sort_key(json(R"({"start_ms":5,"track_index":2,"segment_index":9})")),
            (SlotSortKey{5, 2, 9}));
  // A negative number, a number in quotes and a fractional-form 9.0 each fall back to 0 instead of
  // failing.
  EXPECT_EQ(slot_sort_key(json(R"({"start_ms":-5,"track_index":"2","segment_index":9.0})")),
            (SlotSortKey{0, 0, 0}));
}

TEST(SlotPositionTest, TheFirstPresentPlaceDecides) {
  struct Case {
    const char* value;
    std::optional<double> y;
  };
  // The search stops at the first place that has a y, even if its value is unusable: a null under
  // clip.transform hides the 0.3 beside it, and y set to true hides offset_y. An object without a
  // y, or a clip that is an array, is passed over. Numbers may be text with spaces around them or
  // an exponent, so "2e1" gives 20, but hex is refused.
  const Case cases[] = {
      {R"({"clip":{"transform":{"y":null}},"y":0.3})", std::nullopt},
      {R"({"clip":{"transform":{"y":-0.8}},"transform":{"y":0.1}})", -0.8},
      {R"({"clip":{"transform":{}},"transform":{"y":1}})", 1.0},
      {R"({"transform":{"position":{"y":0.4}},"position":{"y":0.9}})", 0.4},
      {R"({"position":{"y":" -0.25 "}})", -0.25},
      {R"({"offset_y":5})", 5.0},
      {R"({"fixed_y":"2e1","z":1})", 20.0},
      {R"({"y":"0x1p3"})", std::nullopt},
      {R"({"y":true,"offset_y":1})", std::nullopt},
      {R"({"clip":[1],"y":0.5})", 0.5},
      {R"({})", std::nullopt},
      {R"("y")", std::nullopt},
      // More members than are walked: searched one by one, with the same order of places.
      {R"({"a0":0,"a1":1,"a2":2,"a3":3,"a4":4,"a5":5,"a6":6,"a7":7,"a8":8,"a9":9,"b0":0,"b1":1,"b2":2,
          "b3":3,"b4":4,"b5":5,"fixed_y":3,"offset_y":2,"position":{"y":0.75}})",
       0.75},
      {R"({"a0":0,"a1":1,"a2":2,"a3":3,"a4":4,"a5":5,"a6":6,"a7":7,"a8":8,"a9":9,"b0":0,"b1":1,"b2":2,
          "b3":3,"b4":4,"b5":5,"fixed_y":3,"y":null})",
       std::nullopt},
  };
  for (const Case& c : cases) {
    const auto y = video_template_slot_y(json(c.value));
    // Fatal on mismatch, since the comparison below dereferences y when a value is expected.
    ASSERT_EQ(y.has_value(), c.y.has_value()) << c.value;
    if (c.y) {
      EXPECT_EQ(*y, *c.y) << c.value;
    }
  }
  // Text may name a non-finite number, and the reader passes it on as it is; it is the record that
  // turns it into null.
  EXPECT_TRUE(std::isinf(*video_template_slot_y(json(R"({"y":"inf"})"))));
  EXPECT_TRUE(std::isnan(*video_template_slot_y(json(R"({"y":"NaN"})"))));
}

TEST(MaterialMapTest, IndexesArrayElementsByTheirIdAsWritten) {
  // Of the seven elements two ids survive: a blank id, a numeric id, a missing id and a non-object
  // are skipped, and the second "a" replaces the first, so its v is 5.
  const Json materials = json(R"([{"id":"a","v":1},{"id":" b ","v":2},{"id":"  "},{"id":3},
                                  {"v":4},7,{"id":"a","v":5}])");
  // The map holds pointers to the array's elements, so materials has to outlive it unchanged.
  const MaterialMap map = material_map(&materials);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ((*map.at("a"))["v"], 5);
  EXPECT_EQ((*map.at(" b "))["v"], 2);
  // Ids are stored untrimmed; " b " is not reachable as "b".
  EXPECT_FALSE(map.contains("b"));
  // A single object or a null pointer is not an array of materials and gives an empty map.
  const Json object = json(R"({"id":"a"})");
  EXPECT_TRUE(material_map(&object).empty());
  EXPECT_TRUE(material_map(nullptr).empty());

  // The flat index holds the same entries.
  const MaterialIndex index{&materials};
  // Hits and misses together: "b" differs from the stored " b " by its spaces, and "3" must not
  // match the numeric id 3.
  for (const std::string_view id : {"a", " b ", "b", "  ", "3", "c", ""}) {
    const auto found = map.find(id);
    // Comparing addresses shows that both lookups reach the same element, which equal contents
    // would not prove when ids repeat.
    EXPECT_EQ(index.find(id), found == map.end() ? nullptr : found->second) << id;
  }
  EXPECT_TRUE((MaterialIndex{&object}).empty());
  EXPECT_TRUE((MaterialIndex{nullptr}).empty());
  EXPECT_EQ((MaterialIndex{&object}).find("a"), nullptr);
}

TEST(MaterialMapTest, FlatIndexOfSeveralBucketsAgreesWithTheMap) {
  // Enough entries to fill many probe runs, ids repeated within and across the buckets, of
  // lengths from 2 to about 45 bytes.
  const auto id_of = [](int i) { return "m" + std::string(static_cast<std::size_t>(i % 41), 'x') + std::to_string(i); };
  // Video ids repeat after 2000, so ids 0 to 999 occur twice and the later element should win: id
  // 1 ends up at n = 2001.
  Json videos = Json::array();
  Json images = Json::array();
  for (int i = 0; i < 3000; ++i) {
    videos.push_back(Json{{"id", id_of(i % 2000)}, {"n", i}});
    // Every third id also gets an image. Below 2000 it competes with a video; from 2000 on the
    // image is the sole holder of the id.
    if (i % 3 == 0) images.push_back(Json{{"id", id_of(i)}, {"n", -i}});
  }
  // Built after both arrays are complete, because growing an array can move its elements and leave
  // the stored pointers dangling.
  MaterialMap map = material_map(&videos);
  // Assigning over existing entries makes images win over videos, the same precedence the flat
  // index must give to its later bucket.
  for (const auto& [id, material] : material_map(&images)) map.insert_or_assign(id, material);
  const MaterialIndex index{&videos, &images};
  // Runs past the last stored id, so from 3000 on each lookup is a miss, which a probe run has to
  // recognise and end.
  for (int i = 0; i < 4000; ++i) {
    const std::string id = id_of(i);
    const auto found = map.find(id);
    ASSERT_EQ(index.find(id), found == map.end() ? nullptr : found->second) << id;
  }
}

TEST(TextMaterialTest, ReadsContentThenTheFallbacks) {
  struct Case {
    const char* material;
    const char* text;
  };
  // Content comes first: if it is JSON with a text string, that string is taken with its padding;
  // otherwise the content itself is the text, so {"text":5} comes back as written. When content is
  // not a string, translate_original_text is tried and then name, both trimmed. A null translation
  // counts as present and gives an empty text instead of passing on to name.
  const Case cases[] = {
      {R"({"content":"{\"text\":\" padded \"}"})", " padded "},
      {R"({"content":"{\"styles\":[]}","name":"n"})", R"({"styles":[]})"},
      {R"({"content":"{\"text\":5}"})", R"({"text":5})"},
      {R"({"content":" not json "})", " not json "},
      {R"({"content":7,"name":" n "})", "n"},
      {R"({"translate_original_text":" Hi ","name":"n"})", "Hi"},
      {R"({"translate_original_text":null,"name":"n"})", ""},
      {R"({"name":5})", ""},
      {R"({})", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(text_material_value(json(c.material)), c.text) << c.material;
}

// A draft with one text segment placing a text material whose `content` is `content`.
Json one_text_draft(std::string_view content) {
  // The content is assigned after parsing, so callers can pass markup with quotes or line breaks
  // without escaping it for JSON.
  Json draft = json(R"({"materials":{"texts":[{"id":"t","type":"subtitle"}]},
                        "tracks":[{"type":"text","segments":[{"material_id":"t"}]}]})");
  draft["materials"]["texts"][0]["content"] = std::string(content);
  return draft;
}

TEST(TextMaterialTest, ReadsTheWordsOfOlderMarkup) {
  for (const auto& form : kanvo::testing::kOlderMarkupForms) {
    SCOPED_TRACE(form.name);
    const Json draft = one_text_draft(form.content);
    // The reader is checked on its own first, so a failure here is told apart from one in the
    // collector below.
    EXPECT_EQ(text_material_value(draft["materials"]["texts"][0]), form.words);
    // The collector's record carries the words in every text field and measures them.
    std::vector<Json> text_slots;
    std::vector<Json> media_slots;
    collect_all_template_slots(draft, text_slots, media_slots, "root", {}, "fixed_content");
    ASSERT_EQ(text_slots.size(), 1u);
    const std::string words(form.words);
    EXPECT_EQ(text_slots[0]["original_text"], words);
    EXPECT_EQ(text_slots[0]["sample_text"], words);
    // Measured on the words alone; had the markup been counted, the number and the suggested range
    // would be too large.
    EXPECT_EQ(text_slots[0]["sample_chars"], visible_char_count(words));
    EXPECT_EQ(text_slots[0]["suggest_chars"], suggest_chars(words));
  }
  // Markup that holds no words reads as an empty text, and the collector then drops the segment as
  // it does other blank ones.
  for (const std::string_view content : kanvo::testing::kEmptyOlderMarkup) {
    const Json draft = one_text_draft(content);
    EXPECT_EQ(text_material_value(draft["materials"]["texts"][0]), "") << content;
    std::vector<Json> text_slots;
    std::vector<Json> media_slots;
    collect_all_template_slots(draft, text_slots, media_slots, "root", {}, "fixed_content");
    EXPECT_TRUE(text_slots.empty()) << content;
  }
  // Brackets are the markup's only inside a tagged run; JSON and plain text keep them as written.
  EXPECT_EQ(text_material_value(json(R"({"content":"{\"text\":\" [第一句] \"}"})")), " [第一句] ");
  // The same brackets in content that is not JSON stay as well, along with the spaces.
  EXPECT_EQ(text_material_value(json(R"({"content":" [第一句] "})")), " [第一句] ");
}

TEST(VisibleLengthTest, CountsHalvesForAsciiAndSuggestsARange) {
  struct Case {
    const char* text;
    std::uint64_t count;
    const char* suggestion;
  };
  // Whitespace counts nothing, including the wide space and U+2028; ASCII counts a half and other
  // characters one. The sum is rounded down but is at least 1 once something is visible: "abc" is
  // 1.5 and gives 1, "a" is 0.5 and gives 1. The range runs from 90% of the count, rounded down
  // and at least 1, up to the count, so 20 gives 18-20. A count of 0 gives the fixed 8-12. In the
  // broken bytes, a cut-off sequence is one replacement character, while an encoded surrogate is
  // three.
  const Case cases[] = {
      {"", 0, "8-12字"},
      {"\u3000 \t", 0, "8-12字"},
      {"a", 1, "1-1字"},
      {"ab", 1, "1-1字"},
      {"abc", 1, "1-1字"},
      {"中文", 2, "1-2字"},
      {"Hi 中文", 3, "2-3字"},
      {"一二三四五六七八九十", 10, "9-10字"},
      {"一二三四五六七八九十一二三四五六七八九十", 20, "18-20字"},
      {"\u00a0é\u2028", 1, "1-1字"},
      {"\t\n\v\f\r x", 1, "1-1字"},
      // A byte that is not UTF-8 counts as one replacement character.
      {"caf\xe9", 2, "1-2字"},
      {"\xe4\xb8 ab\x80", 3, "2-3字"},
      {"中\xe4\xb8", 2, "1-2字"},
      {"\xed\xa0\x80\xef\xbf\xbf", 4, "3-4字"},
      {"一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十"
       "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十",
       100, "90-100字"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(visible_char_count(c.text), c.count) << c.text;
    EXPECT_EQ(suggest_chars(c.text), c.suggestion) << c.text;
  }
}

TEST(TemplateSlotCollectorTest, WalksTheDeepestNestingTheReaderAcceptsOnASmallStack) {
  // Finds the reader's nesting limit by trying instead of naming it, so the test follows if the
  // limit changes.
  std::size_t depth = 0;
  while (parse_json(test::nested_text_chain(depth + 1)).has_value()) ++depth;
  // Guards against a limit so low that the small stack below would prove nothing.
  ASSERT_GE(depth, 120u);
  EXPECT_FALSE(parse_json(test::nested_text_chain(depth + 1)).has_value());

  // One ".drafts[0]" per level, since each draft in the chain holds a single nested one.
  std::string expected_path = "root";
  for (std::size_t i = 0; i < depth; ++i) expected_path += ".drafts[0]";
  // Declared outside the thread so the results are still there when it has ended.
  std::vector<Json> text_slots;
  std::vector<Json> media_slots;
  // Parsing, collecting and destroying the draft all run within 256 KiB, so a step that used a
  // large stack frame per level would overflow here.
  testing::run_with_stack(256 * 1024, [&] {
    auto draft = parse_json(test::nested_text_chain(depth));
    // A fatal failure here leaves just the lambda; the size check after the thread then stops the
    // test itself.
    ASSERT_TRUE(draft.has_value());
    collect_all_template_slots(*draft, text_slots, media_slots, "root", {}, "fixed_content");
  });
  ASSERT_EQ(text_slots.size(), 1u);
  EXPECT_EQ(text_slots[0]["draft_path"], expected_path);
  EXPECT_EQ(text_slots[0]["original_text"], "Deep");
  // The reason passed in was "fixed_content", but the text sits in a nested draft.
  EXPECT_EQ(text_slots[0]["exclude_reason"], "nested_compound");
  EXPECT_TRUE(media_slots.empty());
}

// The records of the collector's findings, numbered and in slot order as the analysis writes them.
std::string numbered_records(TemplateSlotRecords records) {
  // Text and media share one numbering: with seven text records the first media record gets index
  // 8.
  Json::array_t out;
  // The order is a list of positions, so the records stay where they are while they are written.
  for (const std::size_t i : slot_record_order(records.text)) {
    // The text record is given up to its JSON, while the draft entry with its path and reason is
    // still read from records.
    out.push_back(slot_record_json(std::move(records.text[i]), records, {.index = out.size() + 1}));
  }
  for (const std::size_t i : slot_record_order(records.media)) {
    // Media slots are marked enabled; the text slots above keep the default mark.
    out.push_back(slot_record_json(records.media[i], records, {.index = out.size() + 1, .enabled = true}));
  }
  return to_compact(Json(std::move(out)));
}

// The direct writer builds the compact text without going through Json. The Json route serves as
// the reference, so both must agree on escapes, broken bytes, number formats and member order.
TEST(TemplateSlotCollectorTest, RecordTextIsTheCompactTextOfTheRecord) {
  TemplateSlotRecords records;
  // Drafts whose path and reason were found plain, not checked, and needing escapes.
  records.drafts = {{"root", "fixed_content", true}, {"root.drafts[3]", "nested_compound"}, {"r\"o\\ot", "re\nason"}};
  // Each record names its draft by position in records.drafts. The y values include a tiny number,
  // NaN, infinity and none at all. The runs of "a" give visible lengths of 10, 99 and 100, since
  // 20, 198 and 200 ASCII letters count half each.
  const std::vector<TextSlotRecord> texts = {
      {.draft = 0, .material_id = "a", .track_index = 1, .segment_index = 2, .start_ms = 3, .duration_ms = 4,
       .material_type = "subtitle", .text = "Two words", .y = -0.72},
      {.draft = 1, .material_id = "q\"\\\n", .material_type = "text", .text = "\x01 tab\t 中文", .y = 1e-7,
       .nested_title = true},
      {.draft = 0, .material_id = "bad\xff", .start_ms = UINT64_MAX, .text = "caf\xe9", .y = std::nan("")},
      {.draft = 1, .material_id = "inf", .text = "x", .y = HUGE_VAL},
      {.draft = 0, .material_id = "none", .text = "y"},
      // Common characters first, then a quote, a broken byte or a two-byte character with a
      // line break after it.
      {.draft = 0, .material_id = "cjk-quote", .text = "中文\"引号\""},
      {.draft = 0, .material_id = "cjk-broken", .text = "中文\xe4\xb8"},
      {.draft = 0, .material_id = "cjk-mixed", .text = "中é\n文\xef\xbf\xbf"},
      {.draft = 2, .material_id = "escaped-draft", .text = "z"},
      // Numbers around where their digits grow (visible lengths 10, 99 and 100 too).
      {.draft = 0, .material_id = "digits", .track_index = 9, .segment_index = 10, .start_ms = 99,
       .duration_ms = 100, .text = std::string(20, 'a')},
      {.draft = 0, .material_id = "digits-2", .track_index = 100, .segment_index = 99, .start_ms = 1000,
       .duration_ms = 999, .text = std::string(198, 'a')},
      {.draft = 0, .material_id = "digits-3", .track_index = 10, .segment_index = 9, .start_ms = 0,
       .duration_ms = 10, .text = std::string(200, 'a')},
  };
  // Covers landscape, portrait and missing sizes, a name that needs escapes, and a draft whose
  // path and reason need them.
  const std::vector<MediaSlotRecord> media = {
      {.draft = 1, .material_id = "v", .track_index = 2, .start_ms = 5, .duration_ms = 6,
       .material_type = "video", .material_name = "clip \"1\"", .width = 1920, .height = 1080},
      {.draft = 0, .material_id = "p", .material_type = "photo", .width = 1080, .height = 1920},
      {.draft = 0, .material_id = "z", .material_type = "video"},
      {.draft = 2, .material_id = "w", .material_type = "video"},
  };
  // The marks range from none to both, with indexes on either side of a digit change and 0, which
  // must not be confused with no index.
  for (const RecordMarks marks : {RecordMarks{}, RecordMarks{.index = 7, .enabled = true}, RecordMarks{.index = 99},
                                  RecordMarks{.index = 100}, RecordMarks{.index = 0}}) {
    for (const TextSlotRecord& r : texts) {
      std::string text;
      append_slot_record_text(text, r, records, marks);
      EXPECT_EQ(text, to_compact(slot_record_json(r, records, marks))) << r.material_id;
    }
    for (const MediaSlotRecord& r : media) {
      // Starting from a non-empty string shows that the writer appends and leaves what is there.
      std::string text = "[";
      append_slot_record_text(text, r, records, marks);
      EXPECT_EQ(text, "[" + to_compact(slot_record_json(r, records, marks))) << r.material_id;
    }
  }
  // The collector finds a draft's texts plain only when both need no escape.
  const Json draft = json(R"({"materials":{"drafts":[{"draft":{"materials":{}}}]}})");
  // {path, reason, the draft's, its nested draft's ("<path>.drafts[0]", "nested_compound")}
  for (const auto& [path, reason, plain, nested_plain] : std::vector<std::tuple<std::string, std::string, bool, bool>>{
           {"root", "fixed_content", true, true}, {"ro\"ot", "fixed_content", false, false},
           {"root", "fixed\n", false, true}, {"根", "fixed_content", false, false}}) {
    // The kept keys are empty here; path and reason are what decides the flag.
    const TemplateSlotRecords found = collect_template_slot_records(draft, path, {}, reason);
    // An empty nested draft still gets its own entry, which makes its flag testable.
    ASSERT_EQ(found.drafts.size(), 2u);
    EXPECT_EQ(found.drafts[0].plain, plain) << path << " " << reason;
    // A nested draft extends its parent's path but has its own reason: a quote in the path spoils
    // both flags, a line break in the reason spoils the parent's alone. A path outside ASCII is
    // not counted as plain either.
    EXPECT_EQ(found.drafts[1].plain, nested_plain) << path << " " << reason;
  }
}

TEST(TemplateSlotCollectorTest, TakesOverTheReadingsOfKnownTextSlots) {
  // Text tracks whose slots are read ahead and segments they leave out: a skipped track, a
  // skipped segment, blank words, a missing material, a shared material, a kept key, text
  // tracks not in time order, a nested draft, media.
  const Json draft = json(R"({"materials":{
      "texts":[{"id":"a","type":"Subtitle","content":"{\"text\":\"Alpha\",\"styles\":[{\"range\":[0,5],\"size\":8}]}"},
               {"id":"b","content":"Beta","y":0.25},
               {"id":"blank","content":"{\"text\":\"  \"}"},
               {"id":"shared","name":"Shared words"},
               {"id":"kept","content":"Kept"}],
      "videos":[{"id":"v","width":1920,"height":1080}],
      "drafts":[{"id":"n","draft":{"materials":{"texts":[{"id":"a","content":"Nested"}]},
                                   "tracks":[{"type":"text","segments":[{"material_id":"a"}]}]}}]},
    "tracks":[
      {"type":"text","segments":[
        {"material_id":"b","target_timerange":{"start":5000000,"duration":1000000}},
        {"material_id":" a ","target_timerange":{"start":1000000,"duration":2000000},"clip":{"transform":{"y":-0.5}}},
        {"material_id":"blank"},{"material_id":"missing"},
        {"material_id":"shared","track_attribute":4},
        {"material_id":"shared","target_timerange":{"start":0,"duration":500000}},
        {"material_id":"kept"}]},
      {"type":"video","segments":[{"material_id":"v","target_timerange":{"start":0,"duration":3000000}}]},
      {"type":"TEXT","attribute":4,"segments":[{"material_id":"a"},{"material_id":"shared"}]}]})");
  // Segment 6 of track 0. The key is applied by the collector, not by the earlier reading, so that
  // slot is still among the known ones.
  const SlotKeySet kept{"root|0|6|kept"};

  std::vector<VideoTemplateTextSlot> slots;
  // This reading covers the starting draft alone and drops more than the collector does: the track
  // and the segment with attribute 4 are missing from it.
  collect_direct_video_template_text_slots(draft, slots, "root");
  std::vector<VideoTemplateTextTrack> tracks = video_template_text_tracks(std::move(slots));
  ASSERT_EQ(tracks.size(), 1u);
  // Of seven segments, the blank one, the one without a material and the skipped one fall out,
  // leaving b, a, one shared and the kept one.
  ASSERT_EQ(tracks[0].slots.size(), 4u);

  // The reference run, which reads all the words from the draft itself.
  const std::string plain = numbered_records(collect_template_slot_records(draft, "root", kept, "fixed_content"));
  // The known tracks are lent by pointer together with the draft they came from. Segments they
  // lack still have to be read, and the nested draft's "a" is a different material with the same
  // id, so its words must be "Nested" and not "Alpha".
  const std::string taken_over =
      numbered_records(collect_template_slot_records(draft, "root", kept, "fixed_content", {&draft, &tracks}));
  EXPECT_EQ(taken_over, plain);
  // The same records as the JSON collector gives, with the numbering of the analysis.
  std::vector<Json> text_slots;
  std::vector<Json> media_slots;
  collect_all_template_slots(draft, text_slots, media_slots, "root", kept, "fixed_content");
  // The JSON route leaves sorting and marking to the caller, so both are done here to match the
  // order and marks of numbered_records.
  sort_by_slot_key(text_slots);
  sort_by_slot_key(media_slots);
  mark_slot_list(text_slots, false);
  mark_slot_list(media_slots, true);
  std::vector<Json> both = text_slots;
  for (Json& media : media_slots) {
    // Marking numbered the media list by itself; its indexes are replaced so that they continue
    // after the text slots.
    media["index"] = both.size() + 1;
    both.push_back(media);
  }
  EXPECT_EQ(plain, to_compact(Json(both)));
  // Four of the first track (one on a skipped segment), two of the skipped track, one nested.
  EXPECT_EQ(text_slots.size(), 7u);
  EXPECT_EQ(media_slots.size(), 1u);
}

}  // namespace
}  // namespace kanvo::video_template_analysis

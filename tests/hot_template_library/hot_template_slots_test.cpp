/*
 * Feeds inline JSON drafts to the direct slot collector and compares the text and media slots it
 * gives with expected lists. The first test is a table whose rows hold a draft, the path it is
 * collected under and both expected lists. The second builds one draft out of shared markup
 * samples, one material and one segment per sample, so that slot, segment and expected words share
 * an index. Positions matter throughout: a slot reports the track and segment index it had in the
 * draft, even when earlier segments gave no slot.
 */
#include "hot_template_library/hot_template_slots.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/inline_json.h"
#include "support/older_markup.h"
#include "video_template_analysis/template_slots.h"

namespace kanvo::hot_template_library {
namespace {

using testing::json;

struct Case {
  const char* name;
  const char* draft;
  // Copied into the slots as draft_path, and also a switch: a segment attaching a content draft is
  // skipped under "root" but kept under "root.drafts[0]".
  const char* path;
  const char* text_slots;
  const char* media_slots;
};

// Times are divided by 1000 and rounded with halves going up: start 1499 gives 1, duration 1500
// gives 2, start 2500 gives 3, and a missing time gives 0. The integer 4 as attribute skips a
// track or segment, while 4.0 and the string "4" do not. A segment's material_id is trimmed before
// the lookup but the material's own id is not, so " t " finds "t" while " p " becomes "p" and
// finds nothing.
TEST(HotTemplateSlotsTest, CollectsTheDirectSlotsOfOneDraft) {
  // In the compound clip row the trimmed name 复合片段, alone or followed directly by ASCII digits as
  // in 复合片段07, drops the segment; a letter, a space or a full-width digit after it keeps it. The
  // name key is read when material_name is absent, but a null material_name gives an empty name.
  // In the orientation row the images entry wins over a videos entry with the same id, and
  // landscape needs a known height below the width: 1920x1080 is landscape, 1080x1080 and 1920
  // without a height are portrait.
  const Case cases[] = {
      {"no materials", R"({"tracks":[{"type":"text","segments":[{"material_id":"t"}]}]})", "root", "[]", "[]"},
      {"attributes as integers only, skipped segments still counted",
       R"({"materials":{"texts":[{"id":"t","content":"Hi"}]},"tracks":[
            {"type":"text","attribute":4,"segments":[{"material_id":"t"}]},
            {"type":"text","attribute":4.0,"segments":[
              {"material_id":"t","track_attribute":4},{"material_id":" t "},
              {"material_id":"t","track_attribute":"4","target_timerange":{"start":1499,"duration":1500}}]}]})",
       "root",
       R"([{"draft_path":"root","duration_ms":0,"material_id":"t","original_text":"Hi","segment_index":1,
            "start_ms":0,"suggest_chars":"1-1字","track_index":1},
           {"draft_path":"root","duration_ms":2,"material_id":"t","original_text":"Hi","segment_index":2,
            "start_ms":1,"suggest_chars":"1-1字","track_index":1}])",
       "[]"},
      {"padded material ids are never found; empty texts still give slots",
       R"({"materials":{"texts":[{"id":" p ","content":"x"},{"id":"e","content":"{\"text\":\"\"}"}]},
          "tracks":[{"type":"Text","segments":[{"material_id":" p "},{"material_id":"e","target_timerange":{"start":2500}}]}]})",
       "root",
       R"([{"draft_path":"root","duration_ms":0,"material_id":"e","original_text":"","segment_index":1,
            "start_ms":3,"suggest_chars":"8-12字","track_index":0}])",
       "[]"},
      {"compound clip names",
       R"({"materials":{"videos":[
            {"id":"a","material_name":"复合片段"},{"id":"b","material_name":" 复合片段07 "},
            {"id":"c","material_name":"复合片段A"},{"id":"d","material_name":"复合片段 1"},
            {"id":"e","name":"复合片段１","type":""},{"id":"f","material_name":null,"name":"复合片段"}]},
          "tracks":[{"type":"video","segments":[{"material_id":"a"},{"material_id":"b"},{"material_id":"c"},
                                                {"material_id":"d"},{"material_id":"e"},{"material_id":"f"}]}]})",
       "root", "[]",
       R"([{"draft_path":"root","duration_ms":0,"height":0,"material_id":"c","material_name":"复合片段A",
            "material_type":"video","min_duration_ms":0,"orientation":"portrait","segment_index":2,"start_ms":0,
            "track_index":0,"width":0},
           {"draft_path":"root","duration_ms":0,"height":0,"material_id":"d","material_name":"复合片段 1",
            "material_type":"video","min_duration_ms":0,"orientation":"portrait","segment_index":3,"start_ms":0,
            "track_index":0,"width":0},
           {"draft_path":"root","duration_ms":0,"height":0,"material_id":"e","material_name":"复合片段１",
            "material_type":"","min_duration_ms":0,"orientation":"portrait","segment_index":4,"start_ms":0,
            "track_index":0,"width":0},
           {"draft_path":"root","duration_ms":0,"height":0,"material_id":"f","material_name":"",
            "material_type":"video","min_duration_ms":0,"orientation":"portrait","segment_index":5,"start_ms":0,
            "track_index":0,"width":0}])"},
      {"root segments attaching a content draft are skipped",
       R"({"materials":{"videos":[{"id":"v","type":"video"}],"drafts":[{"id":" cd "},{"id":5}]},
          "tracks":[{"type":"video","segments":[
            {"material_id":"v","extra_material_refs":[7,"cd "]},{"material_id":"v","extra_material_refs":["x"]}]}]})",
       "root", "[]",
       R"([{"draft_path":"root","duration_ms":0,"height":0,"material_id":"v","material_name":"",
            "material_type":"video","min_duration_ms":0,"orientation":"portrait","segment_index":1,"start_ms":0,
            "track_index":0,"width":0}])"},
      {"the same segments in a nested draft are kept",
       R"({"materials":{"videos":[{"id":"v","type":"video"}],"drafts":[{"id":"cd"}]},
          "tracks":[{"type":"video","segments":[{"material_id":"v","extra_material_refs":["cd"]}]}]})",
       "root.drafts[0]", "[]",
       R"([{"draft_path":"root.drafts[0]","duration_ms":0,"height":0,"material_id":"v","material_name":"",
            "material_type":"video","min_duration_ms":0,"orientation":"portrait","segment_index":0,"start_ms":0,
            "track_index":0,"width":0}])"},
      {"images over videos, orientation",
       R"({"materials":{"videos":[{"id":"m","type":"video","width":1,"height":1},{"id":"w","width":1920,"height":1080},
                                  {"id":"s","width":1080,"height":1080},{"id":"n","width":1920}],
                        "images":[{"id":"m","type":"photo","width":1080,"height":1920,"name":"img"}]},
          "tracks":[{"type":"audio","segments":[{"material_id":"m"}]},{"type":"text","segments":[{"material_id":"m"}]},
                    {"type":"VIDEO","segments":[{"material_id":"m"},{"material_id":"w"},{"material_id":"s"},
                                                {"material_id":"n"},{"material_id":"unknown"}]}]})",
       "root", "[]",
       R"([{"draft_path":"root","duration_ms":0,"height":1920,"material_id":"m","material_name":"img",
            "material_type":"photo","min_duration_ms":0,"orientation":"portrait","segment_index":0,"start_ms":0,
            "track_index":2,"width":1080},
           {"draft_path":"root","duration_ms":0,"height":1080,"material_id":"w","material_name":"",
            "material_type":"video","min_duration_ms":0,"orientation":"landscape","segment_index":1,"start_ms":0,
            "track_index":2,"width":1920},
           {"draft_path":"root","duration_ms":0,"height":1080,"material_id":"s","material_name":"",
            "material_type":"video","min_duration_ms":0,"orientation":"portrait","segment_index":2,"start_ms":0,
            "track_index":2,"width":1080},
           {"draft_path":"root","duration_ms":0,"height":0,"material_id":"n","material_name":"",
            "material_type":"video","min_duration_ms":0,"orientation":"portrait","segment_index":3,"start_ms":0,
            "track_index":2,"width":1920}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that no row sees slots from the row before it.
    std::vector<Json> texts;
    std::vector<Json> media;
    collect_direct_hot_template_slots(json(c.draft), texts, media, c.path);
    // Both sides pass through the same printer, so spacing in the expected text does not matter,
    // while the order of the slots does.
    EXPECT_EQ(to_compact(Json(texts)), to_compact(json(c.text_slots)));
    EXPECT_EQ(to_compact(Json(media)), to_compact(json(c.media_slots)));
  }
}

// For the shared samples original_text must hold just the words, and suggest_chars must be
// computed from those words and not from the raw content.
TEST(HotTemplateSlotsTest, OlderMarkupGivesItsWords) {
  Json draft = json(R"({"materials":{"texts":[]},"tracks":[{"type":"text","segments":[]}]})");
  std::vector<std::string> expected;
  const auto add = [&](std::string_view content, std::string_view words) {
    // Taken before the pushes below, so the first sample becomes m0 and the number equals the
    // sample's index in expected and in the segments.
    const std::string id = "m" + std::to_string(expected.size());
    draft["materials"]["texts"].push_back(Json{{"id", id}, {"type", "text"}, {"content", std::string(content)}});
    draft["tracks"][0]["segments"].push_back(Json{{"material_id", id}});
    expected.emplace_back(words);
  };
  for (const auto& form : kanvo::testing::kOlderMarkupForms) add(form.content, form.words);
  // A run without words is still a slot, as an empty text is.
  for (const std::string_view content : kanvo::testing::kEmptyOlderMarkup) add(content, "");
  std::vector<Json> text_slots;
  std::vector<Json> media_slots;
  collect_direct_hot_template_slots(draft, text_slots, media_slots, "root");
  // Stops here on a mismatch, since the loop indexes text_slots by the positions of expected.
  ASSERT_EQ(text_slots.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(text_slots[i]["original_text"], expected[i]) << i;
    EXPECT_EQ(text_slots[i]["suggest_chars"], video_template_analysis::suggest_chars(expected[i])) << i;
  }
}

}  // namespace
}  // namespace kanvo::hot_template_library

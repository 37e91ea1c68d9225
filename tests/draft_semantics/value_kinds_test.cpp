// The semantic builders read a draft parsed into either kind of value: a map-based Json or a
// LeanDocument. Both must give the same results, byte for byte.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "draft_reading/draft_format.h"
#include "draft_reading/material_index.h"
#include "draft_semantics/compound_occurrence.h"
#include "draft_semantics/semantic_catalog.h"
#include "draft_semantics/slots.h"
#include "draft_semantics/style_snapshot.h"
#include "draft_semantics/text_members.h"
#include "base/json.h"
#include "base/lean_json.h"
#include "support/draft_generator.h"

namespace kanvo::draft_semantics {
namespace {

using Outputs = std::vector<std::pair<std::string, std::string>>;  // what was built, its compact text

// Every builder over one draft, as the draft-template command runs them: slots and groups of the
// root and of each nested draft, the catalog with the root and with each nested draft as main,
// the text members, the compound placements, and the look of every placed text material.
template <class J>
Outputs build_all(const J& root) {
  // Each draft adds four entries before its compounds and segments are looked at, even when it is
  // empty or not an object. Labels may repeat, as with two elements of the same id, because the
  // lists are compared by position.
  Outputs out;
  // Holds pointers rather than copies of the drafts, so root has to outlive this list.
  std::vector<std::pair<std::string, const J*>> drafts{{"root", &root}};
  for (const auto& nested : draft_reading::nested_drafts(root)) {
    drafts.emplace_back("drafts[" + std::to_string(nested.position) + "]", nested.draft);
  }
  for (const auto& [name, draft] : drafts) {
    // The index covers one draft, so a segment's id is resolved among the materials of its own
    // draft. A nested draft may reuse an id of the root, as st does in the compound case.
    const auto index = draft_reading::BasicMaterialIndex<J>::build(*draft);
    const BuiltSlots built = build_slots(*draft, index);
    out.emplace_back(name + " slots", to_compact(built.slots));
    out.emplace_back(name + " groups", to_compact(built.subtitle_style_groups));
    // A duration for which json_u64 gives no value becomes 0.
    const std::uint64_t duration = json_u64(*draft, "duration").value_or(0);
    // Takes the slots and groups built just above, so these must come from the same draft that is
    // passed as main.
    out.emplace_back(name + " catalog",
                     to_compact(build_semantic_catalog(root, *draft, duration, built.slots,
                                                       built.subtitle_style_groups)));
    out.emplace_back(name + " text members", to_compact(semantic_text_members(*draft)));
    for (const J& element : draft_materials(*draft, "drafts")) {
      const std::string id(draft_reading::string_field(element, "id"));
      const auto placed = nested_compound_occurrences(*draft, {id});
      const auto occurrence = placed.find(id);
      // Start and duration are joined as in 100000+4000000. An unplaced clip is recorded as none
      // instead of being left out, so a placement found for only one value kind shows as a
      // differing text while the lists keep the same length.
      out.emplace_back(name + " occurrence of " + id,
                       occurrence != placed.end()
                           ? std::to_string(occurrence->second.start) + "+" + std::to_string(occurrence->second.duration)
                           : "none");
    }
    for (const J& track : draft_reading::draft_tracks(*draft)) {
      for (const J& segment : draft_reading::track_segments(track)) {
        const auto* found = index.find(draft_reading::segment_material_id(segment));
        // A segment may name an unknown material, so the pointers are tested before the bucket is
        // read. Materials outside the texts bucket are passed over, as only texts have a subtitle
        // look to compare.
        if (found == nullptr || found->material == nullptr || found->bucket != "texts") continue;
        const std::string at = name + " segment " + std::string(draft_reading::segment_material_id(segment));
        out.emplace_back(at + " snapshot", to_compact(subtitle_style_snapshot(segment, *found->material)));
        // The role is an argument of the signature, not read from the draft here, so both are
        // tried on each segment.
        for (const std::string_view role : {"primary", "secondary"}) {
          out.emplace_back(at + " signature",
                           to_compact(subtitle_style_group_signature(segment, *found->material, role, index)));
          out.emplace_back(at + " signature text",
                           subtitle_style_group_signature_text(segment, *found->material, role, index));
        }
      }
    }
  }
  return out;
}

// Has to return void, since the ASSERT macros return from the function they stand in. A failed
// ASSERT therefore ends this draft only, and the caller goes on to the next one.
void expect_same_from_both(const std::string& name, const std::string& text) {
  SCOPED_TRACE(name);
  const auto tree = parse_json(text);
  const auto lean = LeanDocument::parse(text);
  // Both parsers must agree on accepting the text before either result is dereferenced.
  ASSERT_EQ(tree.has_value(), lean.has_value());
  if (!tree) {  // a broken draft among the fixtures: refused alike
    EXPECT_EQ(tree.error(), lean.error());
    return;
  }
  // The template is instantiated once per value kind. The outputs are plain strings, so comparing
  // them no longer depends on either document.
  const Outputs from_tree = build_all(*tree);
  const Outputs from_lean = build_all(lean->root());
  ASSERT_EQ(from_tree.size(), from_lean.size());
  for (std::size_t i = 0; i < from_tree.size(); ++i) {
    // A differing label means the two runs walked different drafts or segments, and the texts
    // after it no longer describe the same thing.
    EXPECT_EQ(from_tree[i].first, from_lean[i].first);
    EXPECT_EQ(from_tree[i].second, from_lean[i].second) << from_tree[i].first;
  }
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // An ASSERT cannot be used in a function that returns a value. After a failure here the caller
  // still gets the text, which is empty if the file did not open.
  EXPECT_TRUE(in.good()) << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SemanticsOverBothValueKinds, PresetDrafts) {
  // Goes up two folders from the fixtures so that the search covers the folders beside them. A
  // trailing slash in the macro would use up one of the two steps.
  const std::filesystem::path tests = std::filesystem::path(KANVO_SEMANTICS_FIXTURES).parent_path().parent_path();
  std::vector<std::filesystem::path> drafts{std::filesystem::path(KANVO_SEMANTICS_FIXTURES) / "subtitles_draft.json"};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tests)) {
    if (entry.path().filename() == "draft_content.json" && entry.path().parent_path().filename() == "preset_draft") {
      drafts.push_back(entry.path());
    }
  }
  // The list starts with one fixture, so more than 1 means the search found something. Without
  // this check a moved folder would leave the test passing on that fixture alone.
  ASSERT_GT(drafts.size(), 1u) << "no preset drafts under " << tests;
  for (const auto& path : drafts) expect_same_from_both(path.string(), read_file(path));
}

// A generated draft of every bucket, with compound clips nested two levels deep.
TEST(SemanticsOverBothValueKinds, GeneratedDraft) {
  const testing::DraftShape shape{.tracks = 6, .segments_per_track = 40, .materials_per_bucket = 30,
                                  .nested_drafts = 4, .nesting_depth = 2, .nested_scale = 0.3};
  // The draft is turned into text first, because both parsers have to start from the same bytes.
  expect_same_from_both("generated", to_compact(testing::generate_draft(shape)));
}

// A subtitle line: a standard subtitle track needs three of them.
constexpr const char* kSubtitleTrack = R"({"type":"text","segments":[
  {"id":"s1","material_id":"t1","target_timerange":{"start":0,"duration":1000000},
   "clip":{"transform":{"x":0.0,"y":-0.8},"scale":{"x":1,"y":1.5e0},"rotation":-0.0},
   "extra_material_refs":["anim","anim",7,"missing"]},
  {"id":"s2","material_id":"t2","target_timerange":{"start":1000000,"duration":1000000},"clip":3},
  {"id":"s3","material_id":"t3","target_timerange":{"start":1000000,"duration":1000000},
   "extra_material_refs":{"anim":1}},
  {"id":"s4","material_id":"t1","target_timerange":[0,1]}]})";

TEST(SemanticsOverBothValueKinds, OddShapes) {
  // Several numbers sit at the edges of 64-bit integers: 18446744073709551615 is the largest
  // unsigned one, 12345678901234567890 fits only unsigned, 99999999999999999999 fits neither kind,
  // and -9223372036854775808 is the lowest signed one. Strings mix unicode escapes, a surrogate
  // pair and quotes inside nested JSON. The first piece is a std::string because two character
  // pointers cannot be joined with +.
  const std::string subtitles = std::string(R"({"duration":18446744073709551615,"materials":{
    "texts":[
      {"id":"t1","content":"{\"text\":\"\u4e2d\\\"\u6587\\n line\",\"styles\":[{\"range\":[0,1]},{\"range\":[1,2]}]}",
       "text_color":"#FFF","font_size":8.0,"font_resource_id":7,"font_id":"f\u00e9","line_max_width":1e-7,
       "border_width":-3,"background_style":null,"language":"","sub_type":5},
      {"id":"t2","content":"<font size=\"8\">[old]</font> words","language":"en","font_size":"big",
       "border_width":12345678901234567890},
      {"id":"t3","text":"  plain  ","content":7,"font_title":"\ud83d\ude00\/\t\\u0041","sub_type":-5,
       "border_width":99999999999999999999,"font_size":-9223372036854775808,"line_max_width":1E+2,
       "id":"t3","text_color":"","text_info_resources":[{"text_material_id":"t1"}]}],
    "material_animations":[{"id":"anim","type":"sticker_animation","animations":[
      {"name":"b","resource_id":"2","type":"in"},{"name":"a","resource_id":2,"type":"out"},"x"]}],
    "text_templates":[{"id":"tt","type":"text_template","text":"{\"text\":\"模板\"}"}],
    "videos":[{"id":"v","type":"video"}],
    "images":[{"id":"i"}],
    "audios":[{"id":"a1","type":"music"},{"id":"a2","type":"sound"},{"id":"a3","type":"record"},
              {"id":"a4"},{"id":"a5","type":5}],
    "stickers":[{"id":"st","name":"\"quoted\""}],
    "effects":[{"id":"fx","name":null}],
    "video_effects":"none",
    "transitions":[{"id":"tr"},{"id":5}]},
   "tracks":[)") + kSubtitleTrack + R"(,
    {"type":"video","segments":[{"id":"vs","material_id":"v"},{"id":"is","material_id":"i"},
      {"id":"ts","material_id":"tt","target_timerange":{"start":-5,"duration":2.5}}]},
    {"type":"audio","segments":[{"material_id":"a1"},{"material_id":"a2"},{"material_id":"a3"},
      {"material_id":"a4"},{"material_id":"a5"}]},
    {"type":"text","segments":[{"id":"lone","material_id":"t2"}]}]})";

  // Compound clips: a title placed near the start, a highlight, one never placed, and elements
  // whose nested draft is missing or not an object.
  const std::string compounds = R"({"duration":30000000,"materials":{
    "drafts":[
      {"id":"C1","name":"片头","draft":{"duration":4000000,"materials":{
         "texts":[{"id":"n1","content":"{\"text\":\"标题\"}"},{"id":"n2","text":"副标题"},{"id":""}],
         "stickers":[{"id":"st"}],"audios":[{"id":"a"}],"effects":[{"id":"e"}],"video_effects":[{"id":"ve"}]},
         "tracks":[{"segments":[{"material_id":"n2","target_timerange":{"start":500}},
                                {"material_id":"x","extra_material_refs":["n1"],"target_timerange":{"start":100}}]}]}},
      {"id":"C2","name":"花字","draft":{"duration":9000000,"materials":{
         "text_templates":[{"id":"h1","content":"<b>高亮</b>"}],"videos":[{"id":"v"}]}}},
      {"id":"C3","draft":{"duration":-1,"materials":{"texts":[{"id":"u"}]}}},
      {"id":"C4"},
      {"id":"C5","draft":[1,2]},
      {"id":"C2","name":"again","draft":{"materials":{"texts":[{"id":"z","content":"{\"text\":1}"}]}}}],
    "stickers":[{"id":"st"},{"id":"own"}],
    "audios":[{"id":"a","type":"sound"},{"id":"b","type":"music"}]},
   "tracks":[{"segments":[
     {"material_id":"c","extra_material_refs":["C1"],"target_timerange":{"start":100000,"duration":4000000}},
     {"material_id":"c","extra_material_refs":["C2","C1"],"target_timerange":{"start":50,"duration":3}},
     {"material_id":"c","extra_material_refs":["C2"],"target_timerange":{"start":9000000,"duration":9000000}}]}]})";

  // Rows after the first two target structure. In the repeated row all of t1 to t3 resolve for the
  // track only if the last materials object and the last id win. Next, objects, strings and
  // numbers stand where arrays or ids are expected. The final two rows have a root that is not an
  // object, which build_all must still get through.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"subtitles, animations and every bucket", subtitles},
      {"compound clips", compounds},
      {"repeated members keep the last", R"({"materials":{"texts":[{"id":"t1"}]},"materials":{"texts":[
         {"id":"a","id":"t1","content":"{\"text\":\"x\",\"text\":\"y\"}"},{"id":"t2"},{"id":"t3"}]},
         "tracks":[)" + std::string(kSubtitleTrack) + "]}"},
      {"mistyped members", R"({"materials":{"texts":{"id":"t1"},"drafts":[{"id":1,"draft":{"tracks":"x"}}]},
         "tracks":[{"segments":"x"},{"type":"text","segments":[1,null,{"material_id":5}]},7]})"},
      {"no materials", R"({"tracks":[{"segments":[{"material_id":"t"}]}]})"},
      {"not an object", R"([{"materials":{}}])"},
      {"a bare number", "-12.5e3"},
  };
  // The two value kinds are compared with each other, not with fixed results, so a change that
  // affects both alike passes here.
  for (const auto& [name, text] : cases) expect_same_from_both(name, text);
}

}  // namespace
}  // namespace kanvo::draft_semantics

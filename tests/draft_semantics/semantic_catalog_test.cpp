/*
 * Checks the catalog that build_semantic_catalog makes from a draft and its slots: title and
 * highlight presets from nested compounds, standalone elements from the main draft's buckets, and
 * subtitle presets from the style groups. Most drafts are written as JSON text from short lists of
 * compounds and placements, then passed as both root and main draft. The slots and style groups
 * must be built first, because the catalog takes them as input. The last test runs the same path
 * on a fixture with real subtitle lines.
 */
#include "draft_semantics/semantic_catalog.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "draft_semantics/slots.h"
#include "semantics_test_support.h"

namespace kanvo::draft_semantics {
namespace {

using kanvo::testing::index_of;
using kanvo::testing::json_of;

// `texts` is a count, not content: it sets how many text materials the compound gets, which
// decides whether it can become a preset at all.
struct Nested {
  std::string id;
  int texts = 1;
  long duration = 3000000;
  std::string extra_materials;  // more buckets of the nested draft, e.g. R"("videos":[{"id":"v"}])"
};

// Where a compound sits on the main track. This duration is separate from the nested draft's own
// duration, and the tests let the two differ.
struct Placement {
  std::string id;
  long start = 0;
  long duration = 3000000;
};

// Doubled braces are fmt's escape for literal ones, and the backslashes keep `content` a JSON
// string that itself holds JSON. The single segment names text 0 even when `texts` is 0, so it
// then points at a material that does not exist.
std::string nested_element(const Nested& n) {
  std::string texts;
  for (int i = 0; i < n.texts; ++i) {
    // For id "T" and i = 0 this gives the material "T-t0" whose content has the text 第0行.
    texts += fmt::format(R"({}{{"id":"{}-t{}","content":"{{\"text\":\"第{}行\"}}"}})", i ? "," : "", n.id, i, i);
  }
  return fmt::format(
      R"({{"id":"{}","name":"{}名","draft":{{"duration":{},"materials":{{"texts":[{}]{}}},)"
      R"("tracks":[{{"type":"text","segments":[{{"material_id":"{}-t0","target_timerange":{{"start":0,"duration":1}}}}]}}]}}}})",
      n.id, n.id, n.duration, texts, n.extra_materials.empty() ? "" : "," + n.extra_materials, n.id);
}

// A root draft that is also the main draft: nested drafts, placements on one track, and
// main-draft buckets.
Json root_of(const std::vector<Nested>& nested, const std::vector<Placement>& placements,
             const std::string& main_materials = "", const std::string& raw_drafts = "") {
  // Raw elements go first and take the lowest indexes, which shifts the draft_path of the
  // compounds after them.
  std::string drafts = raw_drafts;
  for (const Nested& n : nested) drafts += (drafts.empty() ? "" : ",") + nested_element(n);
  std::string segments;
  for (const Placement& p : placements) {
    // The compound is named only in extra_material_refs, after an unrelated "anim"; material_id
    // carries a different id on purpose, so a lookup by material_id would not find the compound.
    segments += fmt::format(
        R"({}{{"material_id":"seg-{}","extra_material_refs":["anim","{}"],"target_timerange":{{"start":{},"duration":{}}}}})",
        segments.empty() ? "" : ",", p.id, p.id, p.start, p.duration);
  }
  return json_of(fmt::format(R"({{"duration":20000000,"materials":{{"drafts":[{}]{}}},"tracks":[{{"type":"video","segments":[{}]}}]}})",
                             drafts, main_materials.empty() ? "" : "," + main_materials, segments));
}

// `main_duration` is passed apart from the draft, whose own text always says 20000000. A case can
// therefore set it to 0 or to an odd number without touching the JSON.
Json catalog_of(const Json& root, std::uint64_t main_duration) {
  const BuiltSlots built = build_slots(root, index_of(root));
  return build_semantic_catalog(root, root, main_duration, built.slots, built.subtitle_style_groups);
}

std::vector<std::string> refs(const Json& presets) {
  std::vector<std::string> out;
  for (const Json& preset : presets) out.push_back(preset["preset_ref"].get<std::string>());
  return out;
}

// Both lists are compared in order, so they also fix the order of the presets in the catalog.
struct ClassifyCase {
  std::string name;
  Json root;
  std::uint64_t main_duration;
  std::vector<std::string> titles;
  std::vector<std::string> highlights;
};

TEST(SemanticCatalog, ClassifiesCompoundsAsTitleOrHighlight) {
  // With placements, one compound wins the title: it must start at 200,000 or earlier, and the
  // longest placement counts, not the longest nested draft. C2 is 4000000 long inside but placed
  // for 2000000, so T's 3000000 wins; F is placed longer still, but its four texts rule it out.
  // Without placements, each compound without videos that lasts at least half the main duration is
  // a title. For 9999999 the half is 4999999.5, so 4999999 falls short and becomes a highlight.
  const std::vector<ClassifyCase> cases = {
      {"longest opening placement is the title",
       root_of({{"T", 2, 3000000}, {"C2", 1, 4000000}, {"H", 1, 2000000}, {"F", 4, 3000000}},
               {{"T", 0, 3000000}, {"C2", 150000, 2000000}, {"H", 5000000, 2000000}, {"F", 0, 9000000}}),
       20000000, {"compound:T"}, {"compound:C2", "compound:H"}},
      {"equal placements: the later element is the title",
       root_of({{"A", 2, 3000000}, {"B", 2, 3000000}}, {{"A", 0, 3000000}, {"B", 150000, 3000000}}), 20000000,
       {"compound:B"}, {"compound:A"}},
      {"start 200,001 is no candidate; 200,000 is",
       root_of({{"late", 1, 3000000}, {"edge", 1, 3000000}}, {{"late", 200001, 9000000}, {"edge", 200000, 1000000}}),
       20000000, {"compound:edge"}, {"compound:late"}},
      {"a compound with videos is no candidate",
       root_of({{"V", 1, 3000000, R"("videos":[{"id":"v1"}])"}}, {{"V", 0, 3000000}}), 20000000, {}, {"compound:V"}},
      {"fallback: half the main duration makes a title",
       root_of({{"half", 1, 5000000}, {"short", 1, 4999999}, {"video", 1, 5000000, R"("videos":[{"id":"v1"}])"}}, {}),
       10000000, {"compound:half"}, {"compound:short", "compound:video"}},
      {"fallback with an odd main duration",
       root_of({{"a", 1, 5000000}, {"b", 1, 4999999}}, {}), 9999999, {"compound:a"}, {"compound:b"}},
      {"fallback with main duration 0: only highlights",
       root_of({{"a", 1, 1}, {"b", 3, 10000000}}, {}), 0, {}, {"compound:a", "compound:b"}},
      {"four texts, none, zero or too long give nothing",
       root_of({{"four", 4, 3000000}, {"none", 0, 3000000}, {"zero", 1, 0}, {"long", 1, 10000001}}, {}), 0, {}, {}},
      {"fallback: several titles",
       root_of({{"a", 1, 8000000}, {"b", 2, 9000000}}, {}), 10000000, {"compound:a", "compound:b"}, {}},
  };
  for (const auto& c : cases) {
    const Json catalog = catalog_of(c.root, c.main_duration);
    EXPECT_EQ(refs(catalog["title_presets"]), c.titles) << c.name;
    EXPECT_EQ(refs(catalog["highlight_presets"]), c.highlights) << c.name;
    // The source depends on highlights alone: the last case has two titles and still says "none".
    EXPECT_EQ(catalog["highlight_source"], c.highlights.empty() ? "none" : "template_only") << c.name;
  }
}

TEST(SemanticCatalog, CompoundPresetRecord) {
  // The two raw elements give no preset, one having no draft and the other a duration of 1.5, but
  // they still use up indexes 0 and 1. That is why T is found at root.drafts[2]. Its effect_count
  // of 2 adds one effect and one video effect.
  const Json root = root_of(
      {{"T", 2, 3000000,
        R"("audios":[{"id":"a1"}],"stickers":[{"id":"s1"},{"id":"s2"}],"effects":[{"id":"e1"}],"video_effects":[{"id":"ve1"}])"}},
      {{"T", 0, 3000000}}, "", R"({"id":"skipped"},{"id":5,"name":7,"draft":{"duration":1.5}})");
  const Json catalog = catalog_of(root, 20000000);
  ASSERT_EQ(catalog["title_presets"].size(), 1u);
  // A copy, so that the members can be checked on their own and then removed, leaving a record
  // short enough to compare as one text.
  Json preset = catalog["title_presets"][0];
  EXPECT_EQ(preset["members"].size(), 2u);
  EXPECT_EQ(preset["members"][0]["material_id"], "T-t0");
  preset.erase("members");
  EXPECT_EQ(to_compact(preset),
            R"({"atomic":true,"audio_count":1,"classification_confidence":"high","classification_source":"compound_structure",)"
            R"("display_name":"T名","draft_path":"root.drafts[2]","duration_us":3000000,"effect_count":2,)"
            R"("preset_ref":"compound:T","sticker_count":2,"text_count":2})");

  // An element without a string id or name, whose duration is no integer: still counted.
  const Json odd = root_of({}, {}, "",
                           R"({"draft":{"duration":2000000.0,"materials":{"texts":[{"id":"x","content":"a"}]}}},)"
                           R"({"id":7,"name":3,"draft":{"duration":2000000,"materials":{"texts":[{"id":"y","content":"b"}]}}})");
  // The first element's 2000000.0 is a floating value and gives no preset, yet it keeps position
  // 0, so the remaining preset has the path root.drafts[1]. The second element's numeric id and
  // name both read as empty text, which leaves the bare "compound:".
  const Json odd_catalog = catalog_of(odd, 0);
  ASSERT_EQ(odd_catalog["highlight_presets"].size(), 1u);
  EXPECT_EQ(odd_catalog["highlight_presets"][0]["preset_ref"], "compound:");
  EXPECT_EQ(odd_catalog["highlight_presets"][0]["display_name"], "");
  EXPECT_EQ(odd_catalog["highlight_presets"][0]["draft_path"], "root.drafts[1]");
}

TEST(SemanticCatalog, StandaloneElementsLeaveOutCompoundMaterialsAndMusic) {
  const std::string main_materials =
      R"("stickers":[{"id":"shared","name":"共享"},{"id":"own","name":"自有"},{"id":"dropped-only"},{}],)"
      R"("effects":[{"id":"fx","name":"闪光"}],"video_effects":[{"id":"vfx"}],"transitions":[{"id":"tr","name":"叠化"},{"id":"tr-owned"}],)"
      R"("audios":[{"id":"bgm","type":"music"},{"id":"ding","type":"sound","name":"叮"},{"id":"vo","type":"voice"},{"id":"raw"},)"
      R"({"id":"owned-audio","type":"sound"}])";
  // T becomes a preset, so its sticker, transition and audio must not be offered a second time.
  // "gone" has four texts and gives no preset, so its "dropped-only" sticker stays available on
  // its own.
  const Json root = root_of(
      {{"T", 1, 3000000, R"("stickers":[{"id":"shared"}],"transitions":[{"id":"tr-owned"}],"audios":[{"id":"owned-audio"}])"},
       {"gone", 4, 3000000, R"("stickers":[{"id":"dropped-only"}])"}},
      {{"T", 0, 3000000}}, main_materials);
  const Json catalog = catalog_of(root, 20000000);
  std::vector<std::string> elements;
  // Each element is flattened to ref|kind|name, so a failure shows the whole list and its order at
  // once.
  for (const Json& e : catalog["standalone_elements"]) {
    elements.push_back(fmt::format("{}|{}|{}", e["element_ref"].get<std::string>(), e["kind"].get<std::string>(),
                                   e["display_name"].get<std::string>()));
    EXPECT_EQ(e["classification_source"], "main_timeline_material");
  }
  // Buckets follow one another in a fixed order, with draft order kept inside each. Audio of type
  // "music" is left out, while other types and a missing type count as sound effects. The empty
  // sticker object still gives an element with an empty id.
  const std::vector<std::string> expected = {
      "sticker:own|sticker|自有", "sticker:dropped-only|sticker|", "sticker:|sticker|", "effect:fx|effect|闪光",
      "video_effect:vfx|video_effect|", "transition:tr|transition|叠化", "sound_effect:ding|sound_effect|叮",
      "sound_effect:vo|sound_effect|", "sound_effect:raw|sound_effect|"};
  EXPECT_EQ(elements, expected);

  // Without materials.drafts nothing is excluded.
  const Json flat = json_of(R"({"materials":{"drafts":{"0":1},"stickers":[{"id":"shared"}]}})");
  // Here `drafts` is an object instead of an array, and the slots and style groups are empty. The
  // sticker must still come through.
  const Json flat_catalog = build_semantic_catalog(flat, flat, 0, json_of("{}"), json_of("[]"));
  EXPECT_EQ(flat_catalog["standalone_elements"].size(), 1u);
  EXPECT_EQ(to_compact(flat_catalog["title_presets"]), "[]");
  EXPECT_EQ(flat_catalog["highlight_source"], "none");
}

TEST(SemanticCatalog, FixedMembersAndSubtitlePresetsOfTheSubtitleFixture) {
  const Json draft = json_of(kanvo::testing::read_fixture("subtitles_draft.json"));
  const Json catalog = catalog_of(draft, 20000000);
  // Guards the set of top-level keys: adding or removing one has to be matched here.
  EXPECT_EQ(catalog.size(), 10u);
  EXPECT_EQ(catalog["schema_version"], 1u);
  EXPECT_EQ(to_compact(catalog["analysis_issues"]), "[]");
  EXPECT_EQ(to_compact(catalog["audio_policy"]),
            R"({"bgm":"loop_or_trim_to_master_duration","exclude_original_voice_when_master_audio_exists":true,)"
            R"("sound_effects":"follow_sample_ratio"})");
  EXPECT_EQ(to_compact(catalog["rules"]),
            R"({"compound_presets_are_atomic":true,"frontend_must_not_regroup_by_timing":true,)"
            R"("media_images_and_videos_share_material_slots":true})");
  EXPECT_EQ(catalog["highlight_source"], "none");

  // Lines at equal (start, duration) pair: p1/s1, p2/s2, p4/s4 (main look with the translated
  // look), p3/s3 (animated look with it) and p10/s5 (main look with the sub type 5 look).
  const std::string main_look = "subtitle_style:ee7897cbdd2d7057";
  const std::string translated = "subtitle_style:2292972928b6c151";
  const std::string animated = "subtitle_style:bb72ae89e727f3bd";
  const std::string sub_type_5 = "subtitle_style:bbfb83c406ae8afa";
  const std::string moved = "subtitle_style:d0710d98b102a61e";
  std::vector<std::string> presets;
  for (const Json& preset : catalog["normal_subtitle_presets"]) {
    // Reference and count are joined, so a preset with the right look but a wrong number of lines
    // also fails.
    presets.push_back(preset["preset_ref"].get<std::string>() + "=" + preset["sample_count"].dump());
  }
  // Presets are sorted by reference text, so "normal:bilingual:" comes before
  // "normal:subtitle_style:". The counts must agree with the policy below: 1 + 3 + 1 = 5 bilingual
  // and 1 + 4 = 5 single lines, out of 10 primary lines, give the ratio 0.5.
  const std::vector<std::string> expected = {
      "normal:bilingual:" + animated + ":" + translated + "=1", "normal:bilingual:" + main_look + ":" + translated + "=3",
      "normal:bilingual:" + main_look + ":" + sub_type_5 + "=1", "normal:" + moved + "=1", "normal:" + main_look + "=4"};
  EXPECT_EQ(presets, expected);
  EXPECT_EQ(to_compact(catalog["subtitle_policy"]),
            R"({"bilingual_count":5,"bilingual_ratio":0.5,"capacity_policy":"smallest_fitting_observed_max",)"
            R"("monolingual_count":5,"overflow_policy":"split_subtitle","total_primary_count":10,"truncate_text":false})");
  // Index 1 is the main look paired with the translated look; its second member is the translated
  // line.
  EXPECT_EQ(to_compact(catalog["normal_subtitle_presets"][1]["members"][1]["language"]), R"("en")");

  // Building again from the same draft must give the same text, so no order may depend on chance.
  EXPECT_EQ(to_compact(catalog_of(draft, 20000000)), to_compact(catalog));
}

}  // namespace
}  // namespace kanvo::draft_semantics

/*
 * Checks the analysis of layout-template folders by comparing the resulting record, its JSON form,
 * the warnings and the files on disk with fixed expectations. Fixture-based tests copy or write a
 * folder below the library directory, analyse it and look at the record, while plain tests call
 * slot collection, JSON reading and JSON writing directly. Tables that rebuild the same folder
 * name for every case delete the library first, so that no file of an earlier case is read again.
 * The test clock and the write-fault hook outlive the call that sets them and must be cleared
 * after use: the fixture does so in its teardown, a plain test by hand.
 */
#include "cover_layout_templates/layout_analysis.h"

#include <chrono>
#include <system_error>

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/text.h"
#include "support/temp_app_dir.h"
#include "support/inline_json.h"

namespace kanvo::cover_layout_templates {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::read_file;
using kanvo::testing::write_file;
using Words = std::vector<std::string>;

using testing::json;

// One A-roll video, two B-roll videos and one text material; segments come from the caller.
std::string base_draft(std::string_view segments = "") {
  // Doubled braces come out of fmt::format as single ones; the lone pair inside the segments array
  // is the placeholder. An empty argument therefore gives a valid empty array. Several segments
  // are passed as one string with their own commas between them.
  return fmt::format(R"({{
    "materials": {{
      "texts": [{{"id": "t1", "content": "{{\"text\":\"标题\"}}"}}],
      "videos": [
        {{"id": "a1", "name": "KANVO_AROLL 口播", "type": "video"}},
        {{"id": "b1", "name": "KANVO_BROLL 1", "type": "video"}},
        {{"id": "b2", "name": "KANVO_BROLL 2", "type": "video"}}
      ]
    }},
    "tracks": [{{"type": "video", "segments": [{}]}}]
  }})",
                     segments);
}

// Two B-roll videos and no A-roll.
constexpr std::string_view kBrollOnlyDraft = R"({
  "materials": {"videos": [{"id": "b1", "name": "KANVO_BROLL"}, {"id": "b2", "name": "KANVO_BROLL"}]},
  "tracks": []
})";

// Gives each test a library directory below the temporary app data, and helpers that fill it and
// analyse one template folder. The folder name matters to the results: the default id, the default
// name, the manifest and the cover and preview files are all derived from it.
class LayoutAnalysisTest : public kanvo::testing::TempAppDirTest {
 protected:
  // Passing an empty function removes the hook. Both hooks are cleared before the base teardown,
  // so a fault or a fixed clock installed by one test, even one that ended early on an ASSERT,
  // does not reach the next.
  void TearDown() override {
    set_atomic_write_fault_for_testing({});
    set_clock_for_testing({});
    TempAppDirTest::TearDown();
  }

  fs::path library() const { return app_data() / "layout"; }

  // Copies a fixture template folder into the library.
  fs::path copy_fixture(std::string_view name) {
    // The fixture keeps its own name in the library, because the analysis derives defaults and
    // file names from it.
    const fs::path target = library() / name;
    // A recursive fs::copy creates the target folder itself but not its missing parents, so the
    // library has to exist first.
    fs::create_directories(library());
    fs::copy(fs::path(KANVO_LAYOUT_FIXTURES) / name, target, fs::copy_options::recursive);
    return target;
  }

  // Writes a template folder: its draft, and layout.json and the folder manifest when given.
  fs::path make_template(std::string_view name, std::string_view draft, const char* layout = nullptr,
                         const char* manifest = nullptr) {
    // A null pointer leaves the file out, while an empty string writes an empty file; the cases
    // for a missing and for an empty layout.json depend on that difference. Existing files are not
    // removed, so reusing a name without clearing the library would keep an old layout.json.
    const fs::path folder = library() / name;
    write_file(folder / "preset_draft" / "draft_content.json", draft);
    if (layout != nullptr) write_file(folder / "layout.json", layout);
    if (manifest != nullptr) write_file(folder / (std::string(name) + ".json"), manifest);
    return folder;
  }

  // Analyses a folder that is expected to succeed without warnings. Tests that expect a warning or
  // no record call analyze_layout_template_dir themselves.
  LayoutTemplateRecord analyze(const fs::path& folder, bool write_back = false) {
    std::vector<std::string> warnings;
    auto record = analyze_layout_template_dir(folder, warnings, write_back);
    // The streamed message is evaluated only when the expectation fails, that is when the list has
    // an element, so front() is not reached on an empty vector.
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    if (!record) {
      // ASSERT macros return without a value and cannot be used in a function that returns a
      // record. The failure is recorded here and an empty record lets the caller go on.
      ADD_FAILURE() << "no record for " << folder;
      return {};
    }
    return *record;
  }
};

// Reduces slots to their ids, so that count, order and numbering are compared in one expectation.
Words slot_ids(const std::vector<LayoutTemplateSlot>& slots) {
  Words out;
  for (const auto& s : slots) out.push_back(s.slot_id);
  return out;
}

// With neither layout.json nor manifest values to read, the folder name supplies both the id and
// the name: "my-layout" becomes the id "my_layout" with the hyphen replaced, while the name keeps
// it. The overrides and the cover and preview paths are null rather than missing.
TEST_F(LayoutAnalysisTest, FolderWithoutMetadataTakesEveryDefault) {
  const fs::path folder = copy_fixture("my-layout");
  const Json r = to_json(analyze(folder));
  const Json expected = json(R"({
    "layout_id": "my_layout", "name": "my-layout", "enabled": true, "ai_auto_use": false,
    "ai_usage_priority": "occasional", "material_fit_note": "", "material_orientation_requirement": "any",
    "template_mode": "visual_only", "standard_subtitle_mode": "keep", "scene_type": "broll_only",
    "orientation": "portrait", "layout_kind": "no_broll", "slot_count": 0, "is_default": false,
    "ai_description": "", "cover_path": null, "preview_path": null,
    "recommended_subtitle_position": "top", "fallback_subtitle_position": "middle",
    "detected_aroll_occupied_positions": [], "detected_layout_text_occupied_positions": [],
    "aroll_occupied_positions": [], "layout_text_occupied_positions": [],
    "aroll_occupied_positions_override": null, "layout_text_occupied_positions_override": null,
    "slots": {"aroll": [], "broll": []}, "aroll_slot_count": 0, "broll_slot_count": 0
  })");
  // Walks the expected members only, so the two values that depend on the temporary directory are
  // checked separately below, and updated_at is left unchecked.
  for (const auto& [key, value] : expected.items()) EXPECT_EQ(r.at(key), value) << key;
  EXPECT_EQ(r.at("template_dir"), path_text(folder));
  EXPECT_EQ(r.at("layout_config_file"), path_text(folder / "layout.json"));
  EXPECT_FALSE(fs::exists(folder / "layout.json")) << "a plain scan never writes";
}

// Compares the key sequence as a list, so a missing, added or moved field fails the test. Optional
// values without content must still appear as null members; leaving them out would shorten the
// list.
TEST_F(LayoutAnalysisTest, AnswerHoldsAllFieldsInDeclarationOrderWithNulls) {
  const OrderedJson answer = to_answer_json(analyze(copy_fixture("my-layout")));
  Words keys;
  for (const auto& item : answer.items()) keys.push_back(item.key());
  const Words expected = {"layout_id",
                          "name",
                          "enabled",
                          "ai_auto_use",
                          "ai_usage_priority",
                          "material_fit_note",
                          "material_orientation_requirement",
                          "template_mode",
                          "standard_subtitle_mode",
                          "scene_type",
                          "orientation",
                          "layout_kind",
                          "slot_count",
                          "is_default",
                          "ai_description",
                          "cover_path",
                          "preview_path",
                          "template_dir",
                          "layout_config_file",
                          "recommended_subtitle_position",
                          "fallback_subtitle_position",
                          "detected_aroll_occupied_positions",
                          "detected_layout_text_occupied_positions",
                          "aroll_occupied_positions",
                          "layout_text_occupied_positions",
                          "aroll_occupied_positions_override",
                          "layout_text_occupied_positions_override",
                          "slots",
                          "aroll_slot_count",
                          "broll_slot_count",
                          "updated_at"};
  EXPECT_EQ(keys, expected);
  EXPECT_TRUE(answer.at("cover_path").is_null());
  EXPECT_TRUE(answer.at("aroll_occupied_positions_override").is_null());
}

// Each case writes one template, analyses it and compares a single field. Between them the cases
// fix the order in which layout.json, the folder manifest, the draft and built-in defaults are
// consulted, and which unusable values let the next source through.
TEST_F(LayoutAnalysisTest, MetadataFieldsFollowTheirSourcesAndFallbacks) {
  struct Case {
    const char* name;
    const char* layout;    // layout.json text, or nullptr for none
    const char* manifest;  // folder manifest text, or nullptr for none
    const char* field;
    // Parsed before the comparison, so text needs its own quotes while booleans and numbers stand
    // bare. This keeps false distinct from the text "false".
    const char* expected;  // JSON
    bool broll_only = false;
  };
  // A member that is present but unusable is not handled alike everywhere. A null or textual
  // ai_auto_use still hides ai_editing_ready, and a null orientation hides the manifest's value,
  // whereas a blank name or note falls through to the manifest. A name from layout.json keeps its
  // outer blanks, one from the manifest is trimmed. For slot_count only a non-negative integer
  // literal counts: 2.5, 2.0, 1e0, "1" and -1 all give way to the two B-roll videos of the draft,
  // and 9 is capped at 4.
  const Case cases[] = {
      {"LayoutIdKeptWithBlanks", R"({"layout_id": "  my id  "})", nullptr, "layout_id", R"("  my id  ")"},
      {"BlankLayoutIdFallsBack", R"({"layout_id": " \u3000 "})", nullptr, "layout_id", R"("meta_case")"},
      {"NumericLayoutIdFallsBack", R"({"layout_id": 5})", nullptr, "layout_id", R"("meta_case")"},
      {"NameFromLayoutUntrimmed", R"({"name": " 甲 "})", R"({"name": "乙"})", "name", R"(" 甲 ")"},
      {"NameFromManifestTrimmed", R"({"name": "  "})", R"({"name": " 乙 "})", "name", R"("乙")"},
      {"NameFromFolder", nullptr, R"({"name": 3})", "name", R"("meta-case")"},
      {"EnabledFalse", R"({"enabled": false})", nullptr, "enabled", "false"},
      {"EnabledAsTextIgnored", R"({"enabled": "false"})", nullptr, "enabled", "true"},
      {"AutoUseAsTextHidesReady", R"({"ai_auto_use": "true", "ai_editing_ready": true})", nullptr, "ai_auto_use",
       "false"},
      {"AutoUseNullHidesReady", R"({"ai_auto_use": null, "ai_editing_ready": true})", nullptr, "ai_auto_use",
       "false"},
      {"ReadyWithoutAutoUse", R"({"ai_editing_ready": true})", nullptr, "ai_auto_use", "true"},
      {"AutoUseTrue", R"({"ai_auto_use": true})", nullptr, "ai_auto_use", "true"},
      {"PriorityNormalised", R"({"ai_usage_priority": "常用"})", nullptr, "ai_usage_priority", R"("common")"},
      {"FitNoteFromLayout", R"({"material_fit_note": " 近景 "})", R"({"material_fit_note": "远景"})",
       "material_fit_note", R"("近景")"},
      {"FitNoteFromManifest", R"({"material_fit_note": " "})", R"({"material_fit_note": " 远景 "})",
       "material_fit_note", R"("远景")"},
      {"RequirementNormalised", R"({"material_orientation_requirement": "强制方图"})", nullptr,
       "material_orientation_requirement", R"("require_square")"},
      {"OwnSubtitlesHideByDefault", R"({"template_mode": "自带字幕"})", nullptr, "standard_subtitle_mode",
       R"("hide")"},
      {"OwnSubtitlesModeWord", R"({"template_mode": "自带字幕"})", nullptr, "template_mode",
       R"("visual_with_text")"},
      {"PictureOnlyAlwaysKeeps", R"({"template_mode": "仅画面", "standard_subtitle_mode": "hide"})", nullptr,
       "standard_subtitle_mode", R"("keep")"},
      {"WithTextKeepsWhenAsked", R"({"template_mode": "画面＋字幕", "standard_subtitle_mode": "保留"})", nullptr,
       "standard_subtitle_mode", R"("keep")"},
      {"SceneFromArollSlot", nullptr, nullptr, "scene_type", R"("with_aroll")"},
      {"SceneWithoutArollSlot", nullptr, nullptr, "scene_type", R"("broll_only")", true},
      {"ScenePureMaterialDespiteAroll", R"({"scene_type": "纯素材"})", nullptr, "scene_type", R"("broll_only")"},
      {"SceneUnknownWordUsesSlots", R"({"scene_type": "A-roll"})", nullptr, "scene_type", R"("broll_only")",
       true},
      {"OrientationNullHidesManifest", R"({"orientation": null})", R"({"orientation": "landscape"})",
       "orientation", R"("portrait")"},
      {"OrientationFromManifest", R"({})", R"({"orientation": "横屏"})", "orientation", R"("landscape")"},
      {"OrientationFromLayout", R"({"orientation": "通用"})", R"({"orientation": "landscape"})", "orientation",
       R"("any")"},
      {"SlotCountFromDraft", nullptr, nullptr, "slot_count", "2"},
      {"SlotCountNegativeIgnored", R"({"slot_count": -1})", nullptr, "slot_count", "2"},
      {"SlotCountFractionIgnored", R"({"slot_count": 2.5})", nullptr, "slot_count", "2"},
      {"SlotCountPointZeroIgnored", R"({"slot_count": 2.0})", nullptr, "slot_count", "2"},
      {"SlotCountExponentIgnored", R"({"slot_count": 1e0})", nullptr, "slot_count", "2"},
      {"SlotCountTextIgnored", R"({"slot_count": "1"})", nullptr, "slot_count", "2"},
      {"SlotCountCapped", R"({"slot_count": 9})", nullptr, "slot_count", "4"},
      {"SlotCountOne", R"({"slot_count": 1})", nullptr, "layout_kind", R"("single_broll")"},
      {"SlotCountZero", R"({"slot_count": 0})", nullptr, "layout_kind", R"("no_broll")"},
      {"DefaultFlag", R"({"is_default": true})", nullptr, "is_default", "true"},
      {"DescriptionFromLayout", R"({"ai_description": " 说明 ", "description": "旧"})",
       R"({"ai_description": "清单"})", "ai_description", R"("说明")"},
      {"DescriptionFromManifest", R"({"ai_description": "", "description": "旧"})",
       R"({"ai_description": " 清单 "})", "ai_description", R"("清单")"},
      {"DescriptionFromOldMember", R"({"description": " 旧 "})", nullptr, "ai_description", R"("旧")"},
      {"RecommendedPosition", R"({"recommended_subtitle_position": "下方"})", nullptr,
       "recommended_subtitle_position", R"("bottom")"},
      {"FallbackPositionNotText", R"({"fallback_subtitle_position": 3})", nullptr, "fallback_subtitle_position",
       R"("middle")"},
      {"LayoutArrayReadsAsEmpty", R"(["name"])", nullptr, "name", R"("meta-case")"},
      {"MalformedLayoutReadsAsEmpty", R"({"name": "甲", )", nullptr, "name", R"("meta-case")"},
      {"EmptyLayoutReadsAsEmpty", "", nullptr, "enabled", "true"},
      {"ManifestArrayReadsAsEmpty", nullptr, R"([{"name": "乙"}])", "name", R"("meta-case")"},
  };
  for (const auto& c : cases) {
    // Needed because make_template writes only the files a case supplies; a layout.json from the
    // previous case would otherwise decide this one.
    fs::remove_all(library());
    // The view is turned into a std::string so that both branches of the conditional have the same
    // type. The temporary lives until the call returns, which is long enough for the string_view
    // parameter.
    const fs::path folder = make_template("meta-case", c.broll_only ? std::string(kBrollOnlyDraft) : base_draft(),
                                          c.layout, c.manifest);
    EXPECT_EQ(to_json(analyze(folder)).at(c.field), json(c.expected)) << c.name;
  }
}

// Two figures are kept apart: slot_count stops at 4, while broll_slot_count and the slot list
// still hold all six entries. The layout kind is multi_broll, and the last id, broll_006, shows
// that numbering goes past the cap.
TEST_F(LayoutAnalysisTest, SixBrollSlotsCapTheCountButNotTheSlotTally) {
  std::string videos;
  // The first placeholder takes the separator, which is empty for the first item and a comma from
  // the second on, so the array has no leading or trailing comma.
  for (int i = 1; i <= 6; ++i) videos += fmt::format(R"({}{{"id": "b{}", "name": "KANVO_BROLL"}})", i > 1 ? "," : "", i);
  const auto r = analyze(make_template("six", fmt::format(R"({{"materials": {{"videos": [{}]}}}})", videos)));
  EXPECT_EQ(r.slot_count, 4u);
  EXPECT_EQ(r.layout_kind, "multi_broll");
  EXPECT_EQ(r.broll_slot_count, 6u);
  EXPECT_EQ(r.aroll_slot_count, 0u);
  EXPECT_EQ(r.slots.broll.back().slot_id, "broll_006");
}

// A-roll and B-roll have separate counters, and each runs on across nested drafts instead of
// restarting. The members of materials are visited in key order, drafts, images, videos, so the
// nested video gets broll_001, the picture broll_002 and the second root video broll_003, with the
// A-roll video between them taking aroll_001.
TEST_F(LayoutAnalysisTest, SlotsAreNumberedInWalkOrderAcrossNestedDrafts) {
  const auto r = analyze(copy_fixture("slot-numbering"));
  // Both sizes are asserted before the table below is built, because its entries bind references
  // to these elements and indexing a shorter vector would be undefined.
  ASSERT_EQ(r.slots.broll.size(), 3u);
  ASSERT_EQ(r.slots.aroll.size(), 1u);
  struct Expected {
    const LayoutTemplateSlot& slot;
    // Filled by position: slot id, material id, name, type, path of the draft that holds the
    // material, path of the material. For nested material the draft path is a prefix of the
    // material path.
    LayoutTemplateSlot want;
  };
  const Expected expected[] = {
      {r.slots.broll[0],
       {"broll_001", "nested-b", "KANVO_BROLL 嵌套", "video", "root.materials.drafts.0.draft",
        "root.materials.drafts.0.draft.materials.videos.0"}},
      {r.slots.broll[1],
       {"broll_002", "picture-b", "空镜 KANVO_BROLL", "photo", "root", "root.materials.images.0"}},
      {r.slots.aroll[0], {"aroll_001", "root-a", "口播 KANVO_AROLL", "video", "root", "root.materials.videos.0"}},
      // An empty `material_name` hides `name`.
      {r.slots.broll[2], {"broll_003", "root-b", "", "video", "root", "root.materials.videos.1"}},
  };
  // Compares the JSON forms, which covers the members in one step and prints a readable difference
  // on failure.
  for (const auto& e : expected) EXPECT_EQ(to_json(e.slot), to_json(e.want)) << e.want.slot_id;
  EXPECT_EQ(r.scene_type, "with_aroll");
}

// A marker counts in any letter case, and a material carrying both markers becomes an A-roll slot
// only. Members that are absent or not text read as empty strings and do not reject the material.
TEST_F(LayoutAnalysisTest, MarkersAreReadCaseInsensitivelyAndNeedATextId) {
  const auto r = analyze(copy_fixture("markers"));
  EXPECT_EQ(slot_ids(r.slots.aroll), (Words{"aroll_001", "aroll_002"}));
  ASSERT_EQ(r.slots.aroll.size(), 2u);
  EXPECT_EQ(r.slots.aroll[0].material_id, "lower");
  EXPECT_EQ(r.slots.aroll[1].material_id, "both") << "A-roll wins over B-roll";
  EXPECT_EQ(r.slots.aroll[1].material_type, "") << "no `type` member";

  // The sticker comes first (stickers sorts before videos); materials without a text id use
  // no number.
  ASSERT_EQ(r.slots.broll.size(), 2u);
  EXPECT_EQ(r.slots.broll[0].slot_id, "broll_001");
  EXPECT_EQ(r.slots.broll[0].material_id, "sticker");
  EXPECT_EQ(r.slots.broll[0].material_type, "") << "a numeric `type` reads as empty";
  EXPECT_EQ(r.slots.broll[0].draft_path, "root");
  EXPECT_EQ(r.slots.broll[1].slot_id, "broll_002");
  EXPECT_EQ(r.slots.broll[1].material_id, "by-media-path");
  EXPECT_EQ(r.slots.broll[1].material_name, "") << "a present non-text `material_name` hides `name`";
}

// The number is padded to at least three digits but not cut: ids go from broll_999 to broll_1000.
// Ids start at 1 and paths at 0, so element 999 has the id broll_1000 and a path ending in 999.
TEST(CollectLayoutTemplateSlots, NumbersPastNineHundredNinetyNineUseMoreDigits) {
  Json videos = Json::array();
  // Each inner brace pair of a string and a value makes one member, so the outer list becomes an
  // object with id and name, not an array.
  for (int i = 0; i < 1000; ++i) videos.push_back({{"id", fmt::format("b{}", i)}, {"name", "KANVO_BROLL"}});
  const Json draft = {{"materials", {{"videos", videos}}}};
  std::vector<LayoutTemplateSlot> aroll, broll;
  // The given root label becomes the first part of each path, and slots are appended to the two
  // vectors by role.
  collect_layout_template_slots(draft, "root", aroll, broll);
  ASSERT_EQ(broll.size(), 1000u);
  EXPECT_EQ(broll[8].slot_id, "broll_009");
  EXPECT_EQ(broll[98].slot_id, "broll_099");
  EXPECT_EQ(broll[998].slot_id, "broll_999");
  EXPECT_EQ(broll[999].slot_id, "broll_1000");
  EXPECT_EQ(broll[999].material_path, "root.materials.videos.999");
}

// An A-roll segment occupies a position only when it is clearly smaller than the frame: one axis
// at 0.6 is enough, while 0.85 on both axes still counts as full. The size is taken without its
// sign, so -0.5 acts as 0.5, and a missing or textual scale counts as full size. The vertical
// offset then picks the band: 0.18 and above is top, -0.18 and below is bottom, and 0.17 is
// middle. Text segments skip the size test.
TEST_F(LayoutAnalysisTest, OccupiedPositionsComeFromScaleAndOffset) {
  struct Case {
    const char* name;
    const char* segments;
    Words aroll;
    Words text;
  };
  // In FirstMetOrderKept the offsets -0.5, 0.5 and -0.4 map to bottom, top and bottom; the repeat
  // is dropped and the first appearance sets the order, giving bottom, top.
  const Case cases[] = {
      {"NearlyFullFrameArollOccupiesNothing",
       R"({"material_id": "a1", "clip": {"scale": {"x": 0.9, "y": 0.9}, "transform": {"y": 0.5}}})", {}, {}},
      {"ArollAtExactlyTheThreshold", R"({"material_id": "a1", "clip": {"scale": {"x": 0.85, "y": 0.85}}})", {}, {}},
      {"NarrowArollTakesItsOffset",
       R"({"material_id": "a1", "clip": {"scale": {"x": 1.0, "y": 0.6}, "transform": {"y": 0.5}}})", {"top"}, {}},
      {"OffsetExactlyUpperEdge", R"({"material_id": "a1", "clip": {"scale": {"x": 0.5}, "transform": {"y": 0.18}}})",
       {"top"}, {}},
      {"OffsetExactlyLowerEdge",
       R"({"material_id": "a1", "clip": {"scale": {"x": 0.5}, "transform": {"y": -0.18}}})", {"bottom"}, {}},
      {"OffsetJustInside", R"({"material_id": "a1", "clip": {"scale": {"x": 0.5}, "transform": {"y": 0.17}}})",
       {"middle"}, {}},
      {"MirroredArollCountsItsMagnitude", R"({"material_id": "a1", "clip": {"scale": {"x": -0.5}}})", {"middle"},
       {}},
      {"IntegerScaleAndOffset", R"({"material_id": "a1", "clip": {"scale": {"x": 1, "y": 0}, "transform": {"y": -1}}})",
       {"bottom"}, {}},
      {"TextScaleIsNotAFilter", R"({"material_id": "t1", "clip": {"scale": {"x": 1.0}, "transform": {"y": 0.3}}})",
       {}, {"top"}},
      {"ArollWithoutClipOccupiesNothing", R"({"material_id": "a1"})", {}, {}},
      {"ArollWithTextScaleIsFullFrame", R"({"material_id": "a1", "clip": {"scale": {"x": "0.5"}}})", {}, {}},
      {"TextWithoutClipIsMiddle", R"({"material_id": "t1"})", {}, {"middle"}},
      {"FirstMetOrderKept",
       R"({"material_id": "t1", "clip": {"transform": {"y": -0.5}}}, {"material_id": "t1", "clip": {"transform": {"y": 0.5}}}, {"material_id": "t1", "clip": {"transform": {"y": -0.4}}})",
       {}, {"bottom", "top"}},
      {"BrollSegmentsDoNotCount", R"({"material_id": "b1", "clip": {"scale": {"x": 0.3}}})", {}, {}},
  };
  for (const auto& c : cases) {
    // Every case reuses the folder name "positions", so the previous template is removed before
    // the next is written.
    fs::remove_all(library());
    const auto r = analyze(make_template("positions", base_draft(c.segments)));
    EXPECT_EQ(r.detected_aroll_occupied_positions, c.aroll) << c.name;
    EXPECT_EQ(r.detected_layout_text_occupied_positions, c.text) << c.name;
    EXPECT_EQ(r.aroll_occupied_positions, c.aroll) << c.name << ": without override the detected list";
    EXPECT_EQ(r.layout_text_occupied_positions, c.text) << c.name;
  }
}

// Without A-roll ids to match, small segments must not be reported, including the one whose
// material_id is empty.
TEST_F(LayoutAnalysisTest, WithoutArollSlotsNothingIsDetectedForAroll) {
  // The segment uses a scaled-down material that carries no A-roll marker.
  const auto r = analyze(make_template(
      "no-aroll", R"({"materials": {"videos": [{"id": "v", "name": "普通"}]},
                      "tracks": [{"segments": [{"material_id": "v", "clip": {"scale": {"x": 0.3}}},
                                               {"material_id": "", "clip": {"scale": {"x": 0.3}}}]}]})"));
  EXPECT_TRUE(r.detected_aroll_occupied_positions.empty());
}

// An empty text id must not enter the set of ids to match. If it did, any object whose material_id
// reads as empty could pass for a text segment and, having no offset, report the middle position.
TEST_F(LayoutAnalysisTest, EmptyTextIdDoesNotTurnEveryObjectIntoASegment) {
  const auto r = analyze(make_template("empty-id", R"({"materials": {"texts": [{"id": ""}]}, "tracks": []})"));
  EXPECT_TRUE(r.detected_layout_text_occupied_positions.empty());
}

// Both the text id and the segment sit in the inner draft while the outer tracks are empty, so a
// result appears only if nested drafts are searched for both. The offset -0.9 lies below -0.18 and
// gives bottom.
TEST_F(LayoutAnalysisTest, TextIdsOfNestedDraftsCount) {
  const auto r = analyze(make_template("nested-text", R"({
    "materials": {"drafts": [{"draft": {"materials": {"texts": [{"id": "inner"}]},
                                        "tracks": [{"segments": [{"material_id": "inner", "clip": {"transform": {"y": -0.9}}}]}]}}]},
    "tracks": []})"));
  EXPECT_EQ(r.detected_layout_text_occupied_positions, (Words{"bottom"}));
}

// An override replaces the effective list for its own role only; the detected list stays visible
// beside it unchanged. Known words are normalised, and repeats, unknown words and non-text entries
// are dropped, so five entries shrink to top and bottom. A value that is not an array counts as no
// override.
TEST_F(LayoutAnalysisTest, OverridesReplaceTheDetectedLists) {
  struct Case {
    const char* name;
    const char* layout;
    // The optional separates no override, where the detected list applies, from an empty one,
    // which declares that no position is occupied.
    std::optional<Words> aroll_override;
    Words aroll;
    std::optional<Words> text_override;
    Words text;
  };
  // Detected: A-roll at the bottom, text at the bottom then the top.
  const std::string segments =
      R"({"material_id": "a1", "clip": {"scale": {"x": 0.5}, "transform": {"y": -0.5}}},
         {"material_id": "t1", "clip": {"transform": {"y": -0.5}}},
         {"material_id": "t1", "clip": {"transform": {"y": 0.5}}})";
  // Words{} is an override that holds no position, std::nullopt is no override. A bare {} in the
  // optional members would mean the latter.
  const Case cases[] = {
      {"NoOverride", "{}", std::nullopt, {"bottom"}, std::nullopt, {"bottom", "top"}},
      {"OverrideNormalisedAndSorted",
       R"({"aroll_occupied_positions_override": ["top", "下方", "top", "x", 3]})", Words{"top", "bottom"},
       {"top", "bottom"}, std::nullopt, {"bottom", "top"}},
      {"EmptyOverride", R"({"layout_text_occupied_positions_override": []})", std::nullopt, {"bottom"}, Words{},
       {}},
      {"TextOverrideIsNotAnOverride", R"({"aroll_occupied_positions_override": "top"})", std::nullopt, {"bottom"},
       std::nullopt, {"bottom", "top"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(library());
    const auto r = analyze(make_template("overrides", base_draft(segments), c.layout));
    EXPECT_EQ(r.aroll_occupied_positions_override, c.aroll_override) << c.name;
    EXPECT_EQ(r.aroll_occupied_positions, c.aroll) << c.name;
    EXPECT_EQ(r.layout_text_occupied_positions_override, c.text_override) << c.name;
    EXPECT_EQ(r.layout_text_occupied_positions, c.text) << c.name;
    // Must hold in every case, whatever layout.json says, since an override does not touch
    // detection.
    EXPECT_EQ(r.detected_layout_text_occupied_positions, (Words{"bottom", "top"})) << c.name;
  }
  // An empty override is an empty list in the answer, not null.
  fs::remove_all(library());
  const Json answer =
      to_json(analyze(make_template("overrides", base_draft(), R"({"layout_text_occupied_positions_override": []})")));
  EXPECT_EQ(answer.at("layout_text_occupied_positions_override"), Json::array());
}

// Candidates are named after the folder. For covers the order is jpeg, jpg, png, and for previews
// mp4 comes before mov; the first one that exists wins.
TEST_F(LayoutAnalysisTest, CoverAndPreviewAreTheFirstExistingFiles) {
  const fs::path folder = copy_fixture("cover-files");
  const auto r = analyze(folder);
  EXPECT_EQ(r.cover_path, path_text(folder / "cover-files.jpg")) << "jpg is tried before png";
  EXPECT_EQ(r.preview_path, path_text(folder / "cover-files.mp4")) << "mp4 is tried before mov";

  struct Case {
    const char* name;
    Words files;
    Words folders;
    std::optional<std::string> cover;
    std::optional<std::string> preview;
  };
  // AFolderCounts shows that existence alone decides: a directory named c.jpg is chosen over the
  // regular file c.png.
  const Case cases[] = {
      {"None", {}, {}, std::nullopt, std::nullopt},
      {"PngOnly", {"c.png"}, {}, "c.png", std::nullopt},
      {"JpegFirst", {"c.png", "c.jpg", "c.jpeg"}, {}, "c.jpeg", std::nullopt},
      {"MovOnly", {"c.mov"}, {}, std::nullopt, "c.mov"},
      {"AFolderCounts", {"c.png"}, {"c.jpg"}, "c.jpg", std::nullopt},
      {"OtherStemIgnored", {"cover.png", "preview.mp4"}, {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    fs::remove_all(library());
    const fs::path dir = make_template("c", R"({})");
    for (const auto& f : c.files) write_file(dir / f, "");
    for (const auto& d : c.folders) fs::create_directories(dir / d);
    const auto got = analyze(dir);
    // Turns a bare file name of the table into the full path text held by the record and passes an
    // absent value through. The return type is written out because the two return statements have
    // different types.
    const auto in_dir = [&](const std::optional<std::string>& f) -> std::optional<std::string> {
      if (!f) return std::nullopt;
      return path_text(dir / *f);
    };
    EXPECT_EQ(got.cover_path, in_dir(c.cover)) << c.name;
    EXPECT_EQ(got.preview_path, in_dir(c.preview)) << c.name;
  }
}

// Text in the record replaces the invalid byte with U+FFFD, while file lookup goes on using the
// original bytes. Building the manifest or cover name from the replaced text would look for files
// that do not exist.
TEST_F(LayoutAnalysisTest, FolderNameWithInvalidUtf8IsReplacedInTextButFilesAreStillFound) {
  // A hex escape takes in as many hex digits as follow it; the hyphen ends this one after ff. The
  // test relies on a file system that accepts arbitrary bytes in names.
  const std::string raw = "bad\xff-name";
  const fs::path folder = make_template(raw, R"({})", nullptr, R"({"ai_description": " 清单 "})");
  write_file(folder / (raw + ".png"), "");
  const auto r = analyze(folder);
  EXPECT_EQ(r.layout_id, "bad\uFFFD_name");
  EXPECT_EQ(r.name, "bad\uFFFD-name");
  EXPECT_EQ(r.ai_description, "清单") << "the manifest is found by the folder's own bytes";
  ASSERT_TRUE(r.cover_path.has_value());
  EXPECT_TRUE(r.cover_path->ends_with("bad\uFFFD-name.png"));
  EXPECT_TRUE(r.template_dir.ends_with("bad\uFFFD-name"));
  // Invalid UTF-8 left in any string of the record could make JSON serialisation throw, so the
  // whole record is serialised here.
  EXPECT_NO_THROW((void)to_pretty(to_json(r)));
}

// Separates a folder that is not a template, which is skipped without a word, from a template
// whose draft cannot be read, which earns a warning. Write-back is requested here as well and must
// not change the outcome.
TEST_F(LayoutAnalysisTest, FoldersThatAreNotTemplatesGiveNoRecordSilently) {
  const fs::path without_draft = library() / "empty";
  fs::create_directories(without_draft / "preset_draft");
  const fs::path draft_is_folder = library() / "folder-draft";
  fs::create_directories(draft_is_folder / "preset_draft" / "draft_content.json");
  const fs::path template_folder = make_template("ok", "{}");
  struct Case {
    const char* name;
    fs::path folder;
  };
  // The last two cases have no usable folder name: the root path has an empty file name, and the
  // other ends in "..", although that directory exists.
  const Case cases[] = {
      {"NoDraft", without_draft},
      {"DraftIsAFolder", draft_is_folder},
      {"Missing", library() / "missing"},
      {"Root", "/"},
      {"EndsInParent", template_folder / ".."},
  };
  for (const auto& c : cases) {
    std::vector<std::string> warnings;
    EXPECT_FALSE(analyze_layout_template_dir(c.folder, warnings, true).has_value()) << c.name;
    EXPECT_TRUE(warnings.empty()) << c.name;
  }
  // A trailing separator still names the folder.
  EXPECT_EQ(analyze(fs::path(path_text(template_folder) + "/")).layout_id, "ok");
}

// Covers three ways a draft that exists can fail to load: the broken fixture, nesting that is too
// deep, and invalid UTF-8. Comparing the whole list proves that there is exactly one warning, and
// that it names the draft and not the folder.
TEST_F(LayoutAnalysisTest, UnreadableDraftGivesOneWarningNamingIt) {
  // 600 balanced brackets are well-formed JSON, so it is the depth that gets this draft refused.
  // The 512 levels of the next test are accepted.
  std::string deep(600, '[');
  deep += std::string(600, ']');
  const fs::path broken = copy_fixture("broken-draft");
  const fs::path nested = make_template("too-deep", deep);
  const fs::path not_utf8 = make_template("not-utf8", "{\"name\": \"\xff\"}");
  for (const fs::path& folder : {broken, nested, not_utf8}) {
    std::vector<std::string> warnings;
    EXPECT_FALSE(analyze_layout_template_dir(folder, warnings, true).has_value()) << folder;
    EXPECT_EQ(warnings, (Words{"布局模板 draft_content.json 解析失败：" +
                               display_path(folder / "preset_draft" / "draft_content.json")}));
    EXPECT_FALSE(fs::exists(folder / "layout.json")) << "nothing is written without a record";
  }
}

TEST_F(LayoutAnalysisTest, DraftJustWithinTheNestingBoundIsWalked) {
  // The root object, 510 arrays and the material: 512 levels in all.
  std::string draft = R"({"materials": )";
  // The middle literal adds the innermost array, so 509 brackets on each side make 510 arrays in
  // total.
  draft += std::string(509, '[') + R"([{"id": "deep", "name": "KANVO_BROLL"}])" + std::string(509, ']') + "}";
  const auto r = analyze(make_template("deep", draft));
  ASSERT_EQ(r.slots.broll.size(), 1u);
  // Each array adds its index to the path, and every array here has one element, hence the run of
  // zeros at the end.
  EXPECT_TRUE(r.slots.broll[0].material_path.ends_with(".0.0"));
}

// Both marks have to be skipped; if the second stayed, parsing would fail and the name would fall
// back to the folder name.
TEST_F(LayoutAnalysisTest, LayoutFileWithTwoByteOrderMarksReadsNormally) {
  const auto r = analyze(copy_fixture("bom-layout"));
  EXPECT_EQ(r.name, "带两个 BOM");
  EXPECT_EQ(r.orientation, "landscape");
}

// Top-level arrays and plain strings are accepted as well as objects, so callers that need an
// object must check for it. Empty, malformed, wrongly encoded and missing files and folders all
// give the same empty result. Byte order marks are skipped in any number tested here, but only at
// the very start: one after a blank makes the file unreadable.
TEST(ReadJsonValueIfExists, GivesAnyJsonValueOrNothing) {
  kanvo::testing::TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> expected;  // compact JSON
  };
  const Case cases[] = {
      {"Object", R"({"a": 1})", R"({"a":1})"},
      {"Array", "[1, 2]", "[1,2]"},
      {"Text", R"("x")", R"("x")"},
      {"ThreeMarks", "\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF{}", "{}"},
      {"Empty", "", std::nullopt},
      {"Malformed", "{", std::nullopt},
      {"InvalidUtf8", "\"\xff\"", std::nullopt},
      {"MarkAfterBlank", " \xEF\xBB\xBF{}", std::nullopt},
  };
  for (const auto& c : cases) {
    const fs::path file = dir.path() / c.name;
    write_file(file, c.bytes);
    const auto value = read_json_value_if_exists(file);
    // Compares compact text, so blanks in the input do not matter and a missing value shows up as
    // nullopt.
    EXPECT_EQ(value ? std::optional(to_compact(*value)) : std::nullopt, c.expected) << c.name;
  }
  EXPECT_FALSE(read_json_value_if_exists(dir.path() / "missing.json").has_value());
  EXPECT_FALSE(read_json_value_if_exists(dir.path()).has_value()) << "a folder";
}

// The input mixes old members, an unknown one, words to be normalised and a count above the cap,
// so the written file has to differ from it in each of these ways. The record returned by the same
// call is the reference for the file's content.
TEST_F(LayoutAnalysisTest, WriteBackStoresTheNormalisedConfiguration) {
  const fs::path folder = make_template(
      "write-back",
      base_draft(R"({"material_id": "a1", "clip": {"scale": {"x": 0.5}, "transform": {"y": 0.4}}})"),
      R"({"name": " 标题 ", "description": " 旧说明 ", "ai_editing_ready": true, "extra": 1,
          "template_mode": "画面+字幕", "scene_type": "无A-roll", "slot_count": 7,
          "aroll_occupied_positions_override": ["下方", "上方"]})");
  write_file(folder / "write-back.jpg", "");
  // Fixes the time, so that updated_at can be compared exactly.
  set_clock_for_testing([] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)); });
  const auto first = analyze(folder, true);
  EXPECT_EQ(first.updated_at, 1'700'000'000u);

  const std::string text = read_file(folder / "layout.json");
  ASSERT_TRUE(text.ends_with("}\n"));
  EXPECT_FALSE(text.ends_with("\n\n"));
  EXPECT_NE(text.find("\n  \"ai_auto_use\": true,\n"), std::string::npos) << "two-space pretty text";
  EXPECT_NE(text.find("标题"), std::string::npos) << "non-ASCII written as it is";
  const Json written = json(text);

  // The expected file is the record without members that can be derived again, plus a schema
  // version and the draft path. The comparison covers the whole object, so an unexpected extra
  // member fails too. The A-roll override stays because the input had one.
  Json expected = to_json(first);
  for (const char* dropped : {"layout_config_file", "aroll_slot_count", "broll_slot_count"}) expected.erase(dropped);
  expected.erase("layout_text_occupied_positions_override");  // absent before, so left out
  expected["schema_version"] = 2;
  expected["draft_content_file"] = path_text(folder / "preset_draft" / "draft_content.json");
  EXPECT_EQ(written, expected);
  EXPECT_FALSE(written.contains("description"));
  EXPECT_FALSE(written.contains("extra"));
  EXPECT_FALSE(written.contains("ai_editing_ready"));
  EXPECT_EQ(written.at("ai_description"), "旧说明");
  EXPECT_EQ(written.at("scene_type"), "broll_only");
  EXPECT_EQ(written.at("slot_count"), 4);

  // Keys in ascending byte order in the file itself.
  Words keys;
  // The pattern is a newline, two spaces and a quote, which matches top-level keys only, since
  // deeper lines are indented further. The key starts four characters after the match: with the
  // first match at 1, "ai_auto_use" runs from 5 to its closing quote at 16, and 16 - 1 - 4 gives
  // its length of 11.
  for (std::size_t at = text.find("\n  \""); at != std::string::npos; at = text.find("\n  \"", at + 1)) {
    keys.push_back(text.substr(at + 4, text.find('"', at + 4) - at - 4));
  }
  // Makes sure the text scan found every top-level key before their order is judged. The order is
  // read from the text because a parsed object need not keep it.
  ASSERT_EQ(keys.size(), written.size());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));

  // The written file analyses to the same record, apart from the time.
  set_clock_for_testing([] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)); });
  const auto second = analyze(folder, true);
  Json a = to_json(first), b = to_json(second);
  EXPECT_EQ(b.at("updated_at"), 1'800'000'000u);
  a.erase("updated_at");
  b.erase("updated_at");
  // Normalising must be stable: reading back its own output gives the same values, so repeated
  // write-backs do not drift.
  EXPECT_EQ(a, b);
}

// A failed write costs a warning, not the record. The folder is created once, so the second round
// also depends on the first having left layout.json as it was.
TEST_F(LayoutAnalysisTest, FailedWriteBackKeepsTheOldFileAndStillGivesTheRecord) {
  const std::string old_text = "{\"name\": \"旧名\", \"extra\": true}";
  const fs::path folder = make_template("fault", base_draft(), old_text.c_str());
  for (const AtomicWriteStep step : {AtomicWriteStep::WriteTemp, AtomicWriteStep::Commit}) {
    // Fails at the chosen step only; an empty error code lets the other steps proceed. The step is
    // captured by value because the hook keeps the function beyond this statement.
    set_atomic_write_fault_for_testing([step](AtomicWriteStep s) {
      return s == step ? std::make_error_code(std::errc::no_space_on_device) : std::error_code();
    });
    std::vector<std::string> warnings;
    const auto r = analyze_layout_template_dir(folder, warnings, true);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->name, "旧名");
    EXPECT_EQ(warnings, (Words{"写入 JSON 失败：" + path_text(folder / "layout.json") + "，" +
                               std::make_error_code(std::errc::no_space_on_device).message()}));
    // Compares the exact text, so a file replaced by its normalised form, which would lose
    // "extra", is noticed.
    EXPECT_EQ(read_file(folder / "layout.json"), old_text);
    // A failure at either step must also remove the temporary file, or leftovers would pile up in
    // the template folder.
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_FALSE(entry.path().filename().native().ends_with(".tmp")) << entry.path();
    }
  }
}

// A regular file stands where a directory is needed, so creating the folders below it fails. Only
// the start of the message is compared, since the rest may vary with the system.
TEST(WritePrettyJson, ReportsAFolderThatCannotBeCreated) {
  kanvo::testing::TempDir dir;
  write_file(dir.path() / "blocker", "");
  const auto written = write_pretty_json(dir.path() / "blocker" / "sub" / "layout.json", Json::object());
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().starts_with("创建目录失败：")) << written.error();
}

// The folder name holds "{1}", which would be taken for a placeholder if the path ever became part
// of a format string. Both the created file and the error text must show it unchanged.
TEST(WritePrettyJson, CreatesFoldersAndKeepsBracesInThePathLiteral) {
  kanvo::testing::TempDir dir;
  const fs::path target = dir.path() / "a{1}" / "b" / "x.json";
  ASSERT_TRUE(write_pretty_json(target, json(R"({"b": [1, "二"], "a": {}})")).has_value());
  // Fixes the exact layout: two-space indent, one array element per line, an empty object kept on
  // one line, non-ASCII text unescaped and one final newline.
  EXPECT_EQ(read_file(target), "{\n  \"a\": {},\n  \"b\": [\n    1,\n    \"二\"\n  ]\n}\n");

  set_atomic_write_fault_for_testing(
      [](AtomicWriteStep) { return std::make_error_code(std::errc::permission_denied); });
  const auto failed = write_pretty_json(target, Json::object());
  // Cleared by hand because this plain test has no fixture teardown, and before the assertion
  // below, which would leave the function on failure with the fault still installed.
  set_atomic_write_fault_for_testing({});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "写入 JSON 失败：" + path_text(target) + "，" +
                                std::make_error_code(std::errc::permission_denied).message());
}

}  // namespace
}  // namespace kanvo::cover_layout_templates

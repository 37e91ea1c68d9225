/*
 * Runs the hot-template analysis over preset folders, some kept as fixtures and most written into
 * a temporary folder by the test itself. A preset is read from preset_draft/draft_content.json,
 * with a manifest beside that folder. The analysis picks at most one content draft, the root or a
 * nested one, keeps the slots of that draft and lists the others with a reason. The tests follow
 * that path: reading and refusing drafts, choosing the content draft, ordering and numbering
 * slots, then duration, resources and orientation. Times in a draft are microseconds and times in
 * the result are milliseconds.
 */
#include "hot_template_library/hot_template_analysis.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/inline_json.h"
#include "support/older_markup.h"

#include "support/temp_app_dir.h"

namespace kanvo::hot_template_library {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const fs::path kAnalysisFixtures = fs::path(KANVO_SOURCE_DIR) / "tests" / "hot_template_library" / "fixtures";

using testing::json;

// Returns `dir` again so that a preset can be written right inside a table row or a call.
fs::path preset_with(const fs::path& dir, std::string_view draft) {
  write_file(dir / "preset_draft" / "draft_content.json", draft);
  return dir;
}

// The second run catches output that varies from one call to the next, since the text must match
// byte for byte both times.
TEST(HotTemplateAnalysisTest, GoldenAnalysisTwiceInARow) {
  const fs::path golden = kAnalysisFixtures / "hit_preset.golden.json";
  for (int run = 0; run < 2; ++run) {
    auto analysis = analyze_local_hot_template(kAnalysisFixtures / "hit_preset", "hit", "爆款示例");
    ASSERT_TRUE(analysis) << analysis.error();
    const std::string text = to_pretty(*analysis) + "\n";
    // With the variable set, the first run rewrites the golden file and so compares equal to
    // itself. The second run still compares a fresh analysis with what was written.
    if (std::getenv("KANVO_UPDATE_GOLDEN") != nullptr && run == 0) write_file(golden, text);
    EXPECT_EQ(text, read_file(golden)) << "run " << run;
  }
}

TEST(HotTemplateAnalysisTest, OlderMarkupIsReadAsItsWords) {
  auto analysis = analyze_local_hot_template(kanvo::testing::older_markup_preset(), "old", "旧版");
  ASSERT_TRUE(analysis) << analysis.error();
  EXPECT_EQ(kanvo::testing::markup_left_in(*analysis), std::nullopt);
  // Kept or left out, every text slot carries its material's words.
  std::map<std::string, std::string> texts;
  // Both lists are read because the check concerns the wording of a slot, not whether it was kept.
  // A map holds one entry per material, so a material used by several slots counts once, with the
  // words seen first.
  for (const char* list : {"text_slots", "excluded_text_slots"}) {
    for (const Json& slot : (*analysis)[list]) {
      texts.emplace(slot.at("material_id").get<std::string>(), slot.at("original_text").get<std::string>());
    }
  }
  std::map<std::string, std::string> expected;
  for (const auto& [id, words] : kanvo::testing::kOlderMarkupPresetWords) expected.emplace(id, words);
  // Comparing whole maps also fails on a material that is missing or was not expected, not just on
  // wrong words.
  EXPECT_EQ(texts, expected);
}

// A string nested `depth` arrays deep.
std::string nested_arrays(std::size_t depth) {
  // The outer object adds one level of its own, so `depth` arrays give depth + 1 levels in all.
  return R"({"materials":{},"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

TEST(HotTemplateAnalysisTest, RefusesDraftsItCannotRead) {
  TempDir tmp;
  const fs::path folder_draft = tmp.path() / "folder";
  // Creates a folder named draft_content.json. The path exists but is not a readable file, and it
  // must be reported like an absent draft.
  fs::create_directories(folder_draft / "preset_draft" / "draft_content.json");
  write_file(folder_draft / "folder.json", "{}");
  const std::string missing(kHotMissingDraftMessage);
  struct Case {
    fs::path dir;
    std::string prefix;
  };
  // An unusable path gives the fixed missing-draft message, while text that cannot be parsed gives
  // a prefix followed by details. With 512 arrays inside the object the draft is 513 levels deep,
  // one too many.
  const std::vector<Case> cases = {
      {tmp.path() / "absent", missing},
      {folder_draft, missing},
      {preset_with(tmp.path() / "broken", "{\"tracks\":["), "解析模板 draft_content.json 失败："},
      {preset_with(tmp.path() / "too_deep", nested_arrays(512)), "解析模板 draft_content.json 失败："},
  };
  for (const Case& c : cases) {
    const auto result = analyze_local_hot_template(c.dir, "s", "n");
    ASSERT_FALSE(result) << c.dir;
    EXPECT_TRUE(result.error().starts_with(c.prefix)) << result.error();
    // The missing-draft message must stand alone with nothing added, so the prefix check is not
    // enough for it.
    if (c.prefix == missing) {
      EXPECT_EQ(result.error(), missing);
    }
  }
  // The other side of the depth limit: 511 arrays and the object make 512 levels, which are still
  // read.
  EXPECT_TRUE(analyze_local_hot_template(preset_with(tmp.path() / "deep", nested_arrays(511)), "s", "n"));
}

// A nested draft entry with `texts` direct text slots.
std::string nested_entry(const std::string& id, int texts) {
  // Builds the text materials and the segments that use them side by side, both with ids t0, t1
  // and so on. Each text therefore has one segment on a text track and counts as one direct slot.
  // With 0 both arrays stay empty and the entry remains valid JSON without slots.
  std::string materials = R"({"id":")" + id + R"(","draft":{"materials":{"texts":[)";
  std::string segments;
  for (int i = 0; i < texts; ++i) {
    materials += std::string(i ? "," : "") + R"({"id":"t)" + std::to_string(i) + R"(","content":"字"})";
    segments += std::string(i ? "," : "") + R"({"material_id":"t)" + std::to_string(i) + R"("})";
  }
  return materials + R"(]},"tracks":[{"type":"text","segments":[)" + segments + "]}]}}";
}

TEST(HotTemplateAnalysisTest, ChoosesTheContentDraft) {
  struct Case {
    const char* name;
    std::string draft;
    const char* path;  // nullptr: none
  };
  // The rows show the order of precedence. A root with a direct slot wins, even over a nested
  // draft with 5. Next comes an entry the root's tracks refer to, even with fewer slots or none,
  // and ids match with blanks trimmed on either side, so "c" finds " c ". Otherwise the entry with
  // the most slots wins, the later one on a tie: 3, 5 and 5 give index 2, counted from 0. If all
  // have zero slots, none is chosen.
  const std::vector<Case> cases = {
      {"the root with a slot",
       R"({"materials":{"videos":[{"id":"v"}],"drafts":[)" + nested_entry("a", 5) +
           R"(]},"tracks":[{"type":"video","segments":[{"material_id":"v"}]}]})",
       "root"},
      {"a referenced entry beats a richer one",
       R"({"materials":{"drafts":[)" + nested_entry("a", 5) + "," + nested_entry("b", 1) + "," + nested_entry(" c ", 1) +
           R"(]},"tracks":[{"segments":[{"extra_material_refs":["c"]}]}]})",
       "root.drafts[2]"},
      {"also without slots",
       R"({"materials":{"drafts":[)" + nested_entry("a", 5) + "," + nested_entry("b", 0) +
           R"(]},"tracks":[{"segments":[{"extra_material_refs":[" b"]}]}]})",
       "root.drafts[1]"},
      {"3, 5 and 5: the last of the busiest",
       R"({"materials":{"drafts":[)" + nested_entry("a", 3) + "," + nested_entry("b", 5) + "," + nested_entry("c", 5) +
           "]}}",
       "root.drafts[2]"},
      {"all zero: none", R"({"materials":{"drafts":[)" + nested_entry("a", 0) + "," + nested_entry("b", 0) + "]}}",
       nullptr},
      {"no materials", R"({"tracks":[]})", nullptr},
      {"drafts not an array", R"({"materials":{"drafts":{}}})", nullptr},
  };
  for (const Case& c : cases) {
    const Json draft = json(c.draft);
    const auto found = find_hot_template_content_drafts(draft);
    if (c.path == nullptr) {
      EXPECT_TRUE(found.empty()) << c.name;
      continue;
    }
    // Stops before found[0] is read if the list is empty, and also holds the choice to one draft.
    ASSERT_EQ(found.size(), 1u) << c.name;
    EXPECT_EQ(found[0].draft_path, c.path) << c.name;
  }
}

std::vector<std::string> field_of(const Json& list, const char* key) {
  std::vector<std::string> out;
  // The values are compared in their JSON form, so strings keep their quotes ("\"k2\"") and
  // numbers do not ("1"). at() throws when the key is missing, so a slot without the field fails
  // the test instead of being skipped.
  for (const Json& e : list) out.push_back(to_compact(e.at(key)));
  return out;
}

TEST(HotTemplateAnalysisTest, KeepsTheContentDraftsSlotsAndListsTheRest) {
  TempDir tmp;
  // The root refers to "b", which makes root.drafts[1] the content draft, so the text of "a" is
  // left out. Within "b" the tracks are written out of time order to show that slots are sorted.
  const fs::path preset = preset_with(tmp.path() / "p", R"({"materials":{"drafts":[
      {"id":"a","draft":{"materials":{"texts":[{"id":"x","content":"X"}]},"tracks":[{"type":"text","segments":[{"material_id":"x"}]}]}},
      {"id":"b","draft":{"materials":{"texts":[{"id":"k1","content":"K1"},{"id":"k2","content":"K2"},{"id":"k3","content":"K3"}],
                                      "videos":[{"id":"cmp","name":"复合片段3"}]},
                         "tracks":[{"type":"text","segments":[{"material_id":"k1","target_timerange":{"start":1200000}}]},
                                   {"type":"text","segments":[{"material_id":"k2"}]},
                                   {"type":"text","segments":[{"material_id":"k3","target_timerange":{"start":1000,"duration":4000000}}]},
                                   {"type":"video","attribute":4,"segments":[{"material_id":"cmp","target_timerange":{"duration":9500000}}]}]}}]},
      "tracks":[{"segments":[{"extra_material_refs":["b"]}]}]})");
  auto analysis = analyze_local_hot_template(preset, "s", "n");
  ASSERT_TRUE(analysis) << analysis.error();
  const Json& a = *analysis;
  // Sorted by start time and not by track: k2 has no time range and comes first, k3 starts at 1000
  // microseconds (1 ms) and k1 at 1200000 (1200 ms). Numbering follows this order from 1.
  EXPECT_EQ(field_of(a["text_slots"], "material_id"), (std::vector<std::string>{"\"k2\"", "\"k3\"", "\"k1\""}));
  EXPECT_EQ(field_of(a["text_slots"], "index"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(field_of(a["text_slots"], "draft_path"), std::vector<std::string>(3, "\"root.drafts[1]\""));
  EXPECT_EQ(field_of(a["excluded_text_slots"], "material_id"), (std::vector<std::string>{"\"x\""}));
  // Left-out slots are numbered by themselves, again from 1, and do not continue the count of the
  // kept ones.
  EXPECT_EQ(field_of(a["excluded_text_slots"], "index"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(field_of(a["excluded_media_slots"], "material_id"), (std::vector<std::string>{"\"cmp\""}));
  EXPECT_EQ(field_of(a["excluded_media_slots"], "exclude_reason"), (std::vector<std::string>{"\"nested_compound\""}));
  EXPECT_EQ(a["media_slots"], Json::array());
  // Left-out slots never count: the clip of 9 500 ms is longer than any kept slot.
  EXPECT_EQ(a["duration_ms"], 4001);
  EXPECT_EQ(a["template_bgm"], json(R"({"count":0,"has_bgm":false,"materials":[]})"));
  EXPECT_EQ(a["text_group_hints"].size(), 1u);
  // Only the two slots that start together, at 0 and 1 ms, form the group. Slot 3 starts 1200 ms
  // in and is not part of it.
  EXPECT_EQ(a["text_group_summary"], json(R"(["第1组：slot 1 标题，slot 2 内容清单"])"));
}

TEST(HotTemplateAnalysisTest, WithoutAContentDraftEverythingIsLeftOut) {
  TempDir tmp;
  // Each nested text sits on a locked track: no direct slot anywhere, yet the collector
  // lists them.
  const std::string locked = R"({"materials":{"texts":[{"id":"t","content":"T"}]},
      "tracks":[{"type":"text","attribute":4,"segments":[{"material_id":"t"}]}]})";
  const fs::path preset = preset_with(tmp.path() / "p", R"({"materials":{"drafts":[{"id":"a","draft":)" + locked +
                                                            R"(},{"id":"b","draft":)" + locked + "}]}}");
  auto analysis = analyze_local_hot_template(preset, "s", "n");
  ASSERT_TRUE(analysis) << analysis.error();
  EXPECT_EQ((*analysis)["text_slots"], Json::array());
  // Both nested drafts contribute a text, and each carries the same reason, since neither was
  // chosen as the content draft.
  EXPECT_EQ(field_of((*analysis)["excluded_text_slots"], "exclude_reason"),
            std::vector<std::string>(2, "\"nested_compound\""));
  EXPECT_EQ(field_of((*analysis)["excluded_text_slots"], "draft_path"),
            (std::vector<std::string>{"\"root.drafts[0]\"", "\"root.drafts[1]\""}));
  // With no kept slot there is nothing to measure, so the duration is 0 and not null.
  EXPECT_EQ((*analysis)["duration_ms"], 0);
  EXPECT_EQ((*analysis)["text_group_hints"], Json::array());
}

TEST(HotTemplateAnalysisTest, RoughCutDurationAndResources) {
  TempDir tmp;
  const std::string draft = R"({"materials":{"texts":[{"id":"t","content":"T","path":"Resources/b.png"},
      {"id":"u","content":"U","path":"x/Resources/A.png"}],"videos":[{"id":"v","path":"Resources/a/c.png"}]},
      "tracks":[{"type":"text","segments":[{"material_id":"t","target_timerange":{"start":0,"duration":4000000}}]},
                {"type":"video","segments":[{"material_id":"v","target_timerange":{"start":500000,"duration":9000000}}]}]})";
  struct Case {
    const char* manifest;
    std::uint64_t duration;
  };
  // Only a non-negative whole number is taken from the manifest. A fraction, a negative number, a
  // string or a manifest that is an array falls back to the latest slot end: the video gives
  // 500000 + 9000000 microseconds, so 9500 ms, past the text's 4000 ms.
  const Case cases[] = {
      {R"({"rough_cut_duration":15000})", 15000}, {R"({"rough_cut_duration":15000.5})", 9500},
      {R"({"rough_cut_duration":-1})", 9500},     {R"({"rough_cut_duration":"15000"})", 9500},
      {"[]", 9500},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Every row gets a folder of its own, p0 to p4, so that no manifest from an earlier row is
    // read again.
    const fs::path preset = preset_with(tmp.path() / ("p" + std::to_string(n++)), draft);
    write_file(preset / "manifest.json", c.manifest);
    auto analysis = analyze_local_hot_template(fs::path(preset.string() + "/"), "slug", "n");
    ASSERT_TRUE(analysis) << analysis.error();
    EXPECT_EQ((*analysis)["duration_ms"], c.duration) << c.manifest;
    // Each path is cut to the part after "Resources/", so x/Resources/A.png becomes A.png. The
    // list is in byte order, which puts the capital A before the lower-case letters.
    EXPECT_EQ((*analysis)["resources"], json(R"(["A.png","a/c.png","b.png"])"));
  }
}

TEST(HotTemplateAnalysisTest, ReadsTheManifestNamedAfterTheFolder) {
  TempDir tmp;
  const fs::path preset = preset_with(tmp.path() / "P", R"({"materials":{}})");
  write_file(preset / "P.json", R"({"width":1920,"height":1080})");
  // A decoy: this manifest is named after the slug and is upright. Reading it instead of P.json
  // would not give landscape, so the check below tells the two apart.
  write_file(preset / "slug.json", R"({"width":1080,"height":1920})");
  // The three spellings name the same folder, but the last two end in a slash, and filename() of
  // such a path is empty. The folder's name must be found all the same, or P.json would be missed.
  for (const fs::path& dir : {preset, fs::path(preset.string() + "/"), fs::path(preset.string() + "/./")}) {
    auto analysis = analyze_local_hot_template(dir, "slug", "n");
    ASSERT_TRUE(analysis) << analysis.error();
    EXPECT_EQ((*analysis)["orientation"], "landscape") << dir;
  }
}

}  // namespace
}  // namespace kanvo::hot_template_library

// Saving installed hot templates, importing presets as local hot templates, and the local
// library's listing and removal, on fixture presets in a fresh data folder.
#include "hot_template_library/hot_template_config.h"

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "hot_template_library/hot_template_analysis.h"
#include "support/older_markup.h"
#include "support/temp_app_dir.h"
#include "support/inline_json.h"

namespace kanvo::hot_template_library {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::read_file;
using kanvo::testing::write_file;
using video_template_library::read_local_hot_template_index;
using video_template_library::write_local_hot_template_index;

const fs::path kFixtures = fs::path(KANVO_SOURCE_DIR) / "tests" / "hot_template_library" / "fixtures";

using testing::parse;

Json read_json(const fs::path& path) { return parse(read_file(path)); }

// Objects match when every expected member matches; lists need the same length.
bool contains_subset(const Json& actual, const Json& expected) {
  // The expected side drives the walk, so members that only the actual object has are ignored at
  // every depth. Expecting {"count": 2, "has_bgm": true} therefore also passes for a music object
  // that carries more members. The contains() test comes before the lookup, so a missing key is a
  // mismatch.
  if (expected.is_object()) {
    if (!actual.is_object()) return false;
    for (const auto& [key, value] : expected.items()) {
      if (!actual.contains(key) || !contains_subset(actual[key], value)) return false;
    }
    return true;
  }
  if (expected.is_array()) {
    // Lists are compared in order, and the size test keeps actual[i] within range. Elements may
    // still be subsets: an expected [{"slot_indices": [1, 2], "start_ms": 0}] accepts one group
    // with further members, but not two groups.
    if (!actual.is_array() || actual.size() != expected.size()) return false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (!contains_subset(actual[i], expected[i])) return false;
    }
    return true;
  }
  return actual == expected;
}

// With position 0, rfind can match only at the start of the text, so it does not search the rest.
bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// Comparing this number before and after a call tells whether a new file took the old one's place,
// even when the bytes are the same. A failed stat gives 0, so the path has to exist for a
// comparison to mean anything.
ino_t inode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Three plain texts and nothing else: three text slots, no media slot.
std::string three_text_draft() {
  // Each text material holds its words as JSON inside a JSON string, hence the inner to_compact.
  // Segments point at materials by id (t0, t1, t2), and they start at 0, 2000000 and 4000000 with
  // length 1500000, so they follow one another without overlap.
  Json texts = Json::array();
  Json segments = Json::array();
  for (int i = 0; i < 3; ++i) {
    const std::string id = "t" + std::to_string(i);
    texts.push_back({{"id", id}, {"type", "text"}, {"content", to_compact(Json{{"text", "第" + std::to_string(i) + "句文案"}})}});
    segments.push_back({{"material_id", id}, {"target_timerange", {{"start", i * 2000000}, {"duration", 1500000}}}});
  }
  return to_compact(Json{{"materials", {{"texts", texts}}}, {"tracks", {{{"type", "text"}, {"segments", segments}}}}});
}

// Gives each test its own data folder, a resource folder holding an agent kit, and a clock it can
// move. Presets are built elsewhere under root(), so a test can tell the source folder from the
// copies that save() and import() leave under app_data().
class HotTemplateConfigTest : public kanvo::testing::TempAppDirTest {
 protected:
  void SetUp() override {
    TempAppDirTest::SetUp();
    // The expected tool_dir and skill_dir values are built from this folder, so it is in place
    // before resource_dir points at its parent.
    fs::create_directories(kit());
    app_.resource_dir = root() / "res";
    // The lambda reads now_ at each call, so a test moves time forward just by assigning now_,
    // without installing the clock again.
    set_clock_for_testing([this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now_)); });
  }
  void TearDown() override {
    // The installed clock holds a pointer to this fixture. It has to go before the fixture does,
    // or later code asking for the time would read a destroyed object.
    set_clock_for_testing(nullptr);
    TempAppDirTest::TearDown();
  }

  fs::path kit() const { return root() / "res" / "kanvo-agent-kit"; }
  fs::path installed() const { return app_data() / "hot-templates"; }
  fs::path local() const { return app_data() / "hot-templates-local"; }

  // The fixture preset copied to `dir` (its manifest renamed after the folder).
  fs::path hit_preset(const fs::path& dir) {
    // The parent must exist before the recursive copy, which creates just the last folder of its
    // target. Neither copy is told to overwrite, so a second call on the same folder throws. For a
    // folder ".../downloads/P" the manifest becomes P.json.
    fs::create_directories(dir);
    fs::copy(kFixtures / "hit_preset" / "preset_draft", dir / "preset_draft", fs::copy_options::recursive);
    fs::copy_file(kFixtures / "hit_preset" / "hit_preset.json", dir / (dir.filename().string() + ".json"));
    return dir;
  }

  // Builds the least a preset needs: one draft file and a manifest named after the folder. Both
  // are given as raw text, so a test can pass a draft that is not valid JSON.
  fs::path small_preset(const fs::path& dir, const std::string& draft, const std::string& manifest = "{}") {
    write_file(dir / "preset_draft" / "draft_content.json", draft);
    write_file(dir / (dir.filename().string() + ".json"), manifest);
    return dir;
  }

  // The order of arguments differs from the function it calls: here the configuration comes before
  // the folder, there the folder comes before the configuration. Both are strings, so swapping
  // them still compiles.
  Result<HotTemplateConfigResult> save(const std::string& slug, const std::string& config, const std::string& dir,
                                       std::optional<std::string> name = std::nullopt) {
    return save_hot_template_config(&app_, slug, name, dir, config);
  }

  Result<LocalHotTemplateRecord> import(const std::string& dir, std::optional<std::string> name = std::nullopt) {
    return save_local_preset_as_hot_template(&app_, dir, name);
  }

  AppHandle app_;
  // Seconds since the epoch; records are expected to carry this number as created_at and
  // updated_at.
  std::int64_t now_ = 1700000000;
};

// Runs a table of sent configurations through save() and compares selected keys of the written
// assembly file. It covers three rules: music is filled in from the draft only when the key is
// absent, text groups are recomputed only from a non-empty slot list, and certain keys are removed
// or overwritten whatever the caller sent.
TEST_F(HotTemplateConfigTest, InstalledConfigurationKeys) {
  const fs::path preset = hit_preset(root() / "downloads" / "P");
  // A preset folder whose draft is missing: the backup copies it, the music cannot be read.
  const fs::path broken = root() / "downloads" / "NoDraft";
  fs::create_directories(broken / "preset_draft");
  // A fragment without braces, so it can be spliced into different objects. The value "edited" is
  // one that grouping would not produce, so finding it afterwards proves that the sent groups were
  // left alone.
  const std::string sent_groups =
      R"("text_grouping_policy": "edited", "text_group_hints": ["edited"], "text_group_summary": ["edited"])";
  struct Case {
    std::string name;
    std::string config;
    fs::path dir;
    std::string expected;  // assembly keys to compare; "<absent>" for a missing key
  };
  // In the recompute case, slots 1 and 2 start at 0 and 3 ms and end up in one group with
  // slot_indices [1, 2] and start_ms 0. The second slot has no "enabled" member and still counts.
  // The policy changes from the string "edited" to an object, which shows that sent groups are
  // replaced rather than merged.
  const std::vector<Case> cases = {
      {"music null is kept", R"({"template_bgm": null})", preset, R"({"template_bgm": null})"},
      {"music absent is filled from the draft", "{}", preset,
       R"({"template_bgm": {"count": 2, "has_bgm": true}})"},
      {"music absent without a draft stays absent", "{}", broken, R"({"template_bgm": "<absent>"})"},
      {"no text slots keeps the sent groups", "{" + sent_groups + "}", preset,
       R"({"text_grouping_policy": "edited", "text_group_hints": ["edited"], "text_group_summary": ["edited"]})"},
      {"an empty slot list keeps the sent groups", R"({"text_slots": [], )" + sent_groups + "}", preset,
       R"({"text_grouping_policy": "edited", "text_group_hints": ["edited"]})"},
      {"a slot list of another type keeps the sent groups", R"({"text_slots": {"a": 1}, )" + sent_groups + "}",
       preset, R"({"text_group_summary": ["edited"]})"},
      {"slots recompute the groups",
       R"({"text_slots": [{"index": 1, "start_ms": 0, "enabled": true}, {"index": 2, "start_ms": 3}], )" +
           sent_groups + "}",
       preset,
       R"({"text_group_hints": [{"slot_indices": [1, 2], "start_ms": 0}], "text_grouping_policy": {"enabled": true},
           "text_group_summary": ["第1组：slot 1 标题，slot 2 内容清单"]})"},
      {"frame keys are stripped and set",
       R"({"local_template_path": "x", "tool_dir": "x", "skill_dir": "x", "assembly_config_file": "/abs/x.json",
           "template_type": "video_template", "template_slug": "other", "template_name": "other", "extra": [1]})",
       preset,
       R"({"local_template_path": "<absent>", "tool_dir": "<absent>", "skill_dir": "<absent>",
           "assembly_config_file": "<absent>", "template_type": "hot_template", "template_slug": "tpl",
           "template_name": "tpl", "extra": [1], "schema_version": "<absent>", "template_kind": "<absent>"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share the slug tpl, so the tree is removed first; otherwise files from an earlier
    // case could satisfy this one.
    fs::remove_all(installed());
    const auto answer = save("tpl", c.config, c.dir.string());
    ASSERT_TRUE(answer) << answer.error();
    const Json assembly = read_json(installed() / "tpl" / "tpl.assembly.json");
    const Json expected = parse(c.expected);
    for (const auto& [key, value] : expected.items()) {
      // A missing key is read as the string "<absent>", which then equals the expected marker. A
      // key that is present with null yields null instead, so the table can tell "kept as null"
      // from "not written".
      EXPECT_TRUE(contains_subset(assembly.value(key, Json("<absent>")), value)) << key << ": " << assembly.value(key, Json());
    }
    // These two hold for every case, including the folder without a draft file: the source path is
    // recorded as sent, and the backup goes to tpl/tpl inside the installed folder.
    EXPECT_EQ(assembly["source_preset_dir"], c.dir.string());
    EXPECT_EQ(assembly["backup_preset_dir"], (installed() / "tpl" / "tpl").string());
  }
}

// The slug and the folder arrive with surrounding white space and are trimmed, while the display
// name keeps its spaces in both files. The answer's paths are built from the trimmed slug.
TEST_F(HotTemplateConfigTest, InstalledPairFilesAndAnswer) {
  const fs::path preset = hit_preset(root() / "downloads" / "P");
  const auto answer = save(" tpl ", R"({"text_slots": [{"index": 1, "original_text": "原"}]})", "  " + preset.string() + "\n",
                           "  名字  ");
  ASSERT_TRUE(answer) << answer.error();
  const fs::path folder = installed() / "tpl";
  EXPECT_EQ(answer->config_path, (folder / "tpl.template.json").string());
  EXPECT_EQ(answer->tool_dir, kit().string());
  EXPECT_EQ(answer->skill_dir, (kit() / "skills" / "kanvo-hot-template-skill").string());
  const std::string assembly_text = read_file(folder / "tpl.assembly.json");
  const std::string template_text = read_file(folder / "tpl.template.json");
  EXPECT_TRUE(assembly_text.ends_with("}\n"));
  EXPECT_TRUE(template_text.ends_with("}\n"));
  // The template file refers to its partner by bare file name, not by absolute path, and indents
  // by two spaces.
  EXPECT_TRUE(template_text.starts_with("{\n  \"assembly_config_file\": \"tpl.assembly.json\",\n"));
  const Json assembly = parse(assembly_text);
  EXPECT_EQ(assembly["template_name"], "  名字  ");
  EXPECT_EQ(assembly["source_preset_dir"], preset.string());
  const Json agent = parse(template_text);
  EXPECT_EQ(agent["template_name"], "  名字  ");
  // The configuration sent no music key, so this flag comes from the music found in the preset's
  // draft.
  EXPECT_EQ(agent["has_template_bgm"], true);
  // The same fixture yields four text slots when it is imported, so a count of one shows that the
  // caller's list is used instead of the draft's.
  EXPECT_EQ(agent["text_slots"].size(), 1u);
  // The backup holds the preset and its draft.
  EXPECT_TRUE(fs::is_regular_file(folder / "tpl" / "preset_draft" / "draft_content.json"));
}

// Each refusal must come before anything is written. The cases need no cleanup between them
// because each one checks that the installed folder still does not exist.
TEST_F(HotTemplateConfigTest, InstalledSaveRefusals) {
  const fs::path preset = hit_preset(root() / "downloads" / "P");
  struct Case {
    std::string name;
    std::string slug;
    std::string dir;
    std::string config;
    std::string text;  // exact, or a prefix when it ends in "："
  };
  // "Index.json" is refused although its case differs from the catalogue file's name. The last two
  // cases send a list once with a real preset and once with a missing folder, so the object check
  // cannot depend on the backup step having run.
  const std::vector<Case> cases = {
      {"blank slug", "  ", preset.string(), "{}", "模板名称无效。"},
      {"dot slug", ".", preset.string(), "{}", "模板名称无效。"},
      {"slug with ..", "a..b", preset.string(), "{}", "模板名称无效。"},
      {"the catalogue's name", "Index.json", preset.string(), "{}", "模板名称无效。"},
      {"blank folder", "tpl", " \t", "{}", "模板目录不能为空。"},
      {"broken JSON", "tpl", preset.string(), "{\"a\":", "解析模板参数失败："},
      {"a list with a preset", "tpl", preset.string(), "[{}]", "模板参数必须是 JSON 对象。"},
      {"a list without a preset", "tpl", (root() / "nowhere").string(), "[]", "模板参数必须是 JSON 对象。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = save(c.slug, c.config, c.dir);
    ASSERT_FALSE(answer);
    if (c.text.ends_with("：")) {
      EXPECT_TRUE(starts_with(answer.error(), c.text)) << answer.error();
      // A text ending in the full-width colon is a prefix for a parser message, so something has
      // to follow it.
      EXPECT_GT(answer.error().size(), c.text.size());
    } else {
      EXPECT_EQ(answer.error(), c.text);
    }
    EXPECT_FALSE(fs::exists(installed()));
  }
}

// A source folder that does not exist is no error for an installed save. The backup and the music
// lookup are skipped, the path is recorded as given, and a backup_preset_dir sent by the caller
// survives because no new backup replaces it.
TEST_F(HotTemplateConfigTest, InstalledSaveWithoutAPresetFolder) {
  const std::string nowhere = (root() / "nowhere").string();
  const auto answer = save("tpl", R"({"backup_preset_dir": "older"})", nowhere, " \t ");
  ASSERT_TRUE(answer) << answer.error();
  const Json assembly = read_json(installed() / "tpl" / "tpl.assembly.json");
  EXPECT_EQ(assembly["template_name"], "tpl") << "a blank name gives the slug";
  EXPECT_EQ(assembly["source_preset_dir"], nowhere);
  EXPECT_EQ(assembly["backup_preset_dir"], "older") << "left as it was without a backup";
  EXPECT_FALSE(assembly.contains("template_bgm"));
  EXPECT_FALSE(fs::exists(installed() / "tpl" / "tpl"));
}

// A draft file that is present but unreadable stops the save, unlike a missing one, which is
// accepted. The error comes from the backup step, and since that step precedes the writing of the
// pair, no assembly file appears.
TEST_F(HotTemplateConfigTest, ADraftThatIsNotJsonEndsWithTheBackupText) {
  const fs::path preset = small_preset(root() / "downloads" / "Broken", "{not json");
  const auto answer = save("tpl", "{}", preset.string());
  ASSERT_FALSE(answer);
  EXPECT_TRUE(starts_with(answer.error(), "解析模板资源引用失败：")) << answer.error();
  EXPECT_FALSE(fs::exists(installed() / "tpl" / "tpl.assembly.json"));
}

// Source and backup are the same folder here. Emptying the target before copying would destroy the
// source, so the save has to notice this and leave the folder as it is.
TEST_F(HotTemplateConfigTest, InstalledPackageIsItsOwnBackup) {
  // The download layout: hot-templates/<slug>/<slug> is the preset folder itself.
  const fs::path package = hit_preset(installed() / "pkg" / "pkg");
  // This file is not part of the fixture, so its survival shows that the folder was not emptied
  // and refilled from elsewhere.
  write_file(package / "marker.txt", "kept");
  const auto answer = save("pkg", "{}", package.string());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(read_file(package / "marker.txt"), "kept");
  EXPECT_FALSE(fs::exists(package / "Resources"));
  const Json assembly = read_json(installed() / "pkg" / "pkg.assembly.json");
  EXPECT_EQ(assembly["backup_preset_dir"], package.string());
  EXPECT_EQ(assembly["source_preset_dir"], package.string());
}

TEST_F(HotTemplateConfigTest, AFailedTemplateWriteLeavesTheNewAssembly) {
  const fs::path preset = hit_preset(root() / "downloads" / "P");
  // A folder at the template file's path makes that write fail, while the assembly file beside it
  // can still be replaced.
  fs::create_directories(installed() / "tpl" / "tpl.template.json" / "inside");
  write_file(installed() / "tpl" / "tpl.assembly.json", "{\"old\": true}\n");
  const auto answer = save("tpl", R"({"new": true})", preset.string());
  ASSERT_FALSE(answer);
  EXPECT_TRUE(starts_with(answer.error(), "写入模板参数失败：")) << answer.error();
  // The assembly file is written first and is not rolled back when the template file fails: the
  // old content is gone and the new content stays.
  const Json assembly = read_json(installed() / "tpl" / "tpl.assembly.json");
  EXPECT_EQ(assembly["new"], true);
  EXPECT_FALSE(assembly.contains("old"));
  EXPECT_TRUE(fs::is_directory(installed() / "tpl" / "tpl.template.json" / "inside"));

  // The same fault at the assembly file stops before the template file.
  fs::remove_all(installed());
  fs::create_directories(installed() / "tpl" / "tpl.assembly.json");
  const auto first = save("tpl", "{}", preset.string());
  ASSERT_FALSE(first);
  EXPECT_TRUE(starts_with(first.error(), "写入模板组装参数失败：")) << first.error();
  EXPECT_FALSE(fs::exists(installed() / "tpl" / "tpl.template.json"));
}

// Imports a complete preset and checks the returned record, the written pair, the backup and the
// stored catalogue. The path ends in a slash, which has an empty last component in
// std::filesystem, yet the slug must still be the folder's name. The recorded template_dir keeps
// the slash as it was passed.
TEST_F(HotTemplateConfigTest, LocalImportRecord) {
  const fs::path preset = hit_preset(root() / "presets" / "爆款A");
  write_file(preset / "爆款A.png", "png");
  write_file(preset / "爆款A.mov", "mov");
  const auto record = import(preset.string() + "/");
  ASSERT_TRUE(record) << record.error();
  const fs::path folder = local() / "爆款A";
  EXPECT_EQ(record->slug, "爆款A");
  EXPECT_EQ(record->name, "爆款示例") << "from the manifest";
  EXPECT_EQ(record->template_dir, preset.string() + "/");
  EXPECT_EQ(record->template_config_file, (folder / "爆款A.template.json").string());
  EXPECT_EQ(record->tool_dir, kit().string());
  EXPECT_EQ(record->skill_dir, (kit() / "skills" / "kanvo-hot-template-skill").string());
  EXPECT_EQ(record->cover_url, (preset / "爆款A.png").string());
  EXPECT_EQ(record->preview_url, (preset / "爆款A.mov").string());
  // A fixed tag comes first, followed by the numbers of text slots and media slots found in the
  // draft.
  EXPECT_EQ(record->tags, (std::vector<std::string>{"本地模板", "文字4段", "素材2段"}));
  EXPECT_EQ(record->orientation, "portrait");
  EXPECT_EQ(record->duration_ms, read_json(folder / "爆款A.assembly.json")["duration_ms"].get<std::uint64_t>());
  EXPECT_EQ(record->template_kind, "standard");
  EXPECT_EQ(record->created_at, 1700000000u);
  EXPECT_EQ(record->updated_at, 1700000000u);
  // The returned record carries the full content of the template file, so a caller need not read
  // it again.
  EXPECT_EQ(record->template_config, read_json(folder / "爆款A.template.json"));

  const Json assembly = read_json(folder / "爆款A.assembly.json");
  EXPECT_EQ(assembly["template_type"], "hot_template");
  EXPECT_EQ(assembly["template_slug"], "爆款A");
  EXPECT_EQ(assembly["source_preset_dir"], preset.string() + "/");
  EXPECT_EQ(assembly["backup_preset_dir"], (folder / "爆款A").string());
  EXPECT_TRUE(fs::is_regular_file(folder / "爆款A" / "preset_draft" / "draft_content.json"));

  const std::string index = read_file(local() / "index.json");
  // The closing quote is part of the search, so the stored key template_config_file does not
  // match.
  EXPECT_EQ(index.find("template_config\""), std::string::npos) << "the catalogue never stores it";
  const auto stored = read_local_hot_template_index().templates;
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored[0].template_config.is_null());
}

// Text markup in an older draft must be reduced to its plain words wherever the import puts them:
// in both files of the pair, in the returned record and in the catalogue. The preset is copied
// without a manifest, which an import accepts.
TEST_F(HotTemplateConfigTest, LocalImportOfAnOlderDraftStoresItsWords) {
  const fs::path preset = root() / "presets" / "旧版";
  fs::create_directories(preset);
  fs::copy(kanvo::testing::older_markup_preset() / "preset_draft", preset / "preset_draft", fs::copy_options::recursive);
  const auto record = import(preset.string());
  ASSERT_TRUE(record) << record.error();
  const fs::path folder = local() / "旧版";
  for (const char* file : {"旧版.template.json", "旧版.assembly.json"}) {
    EXPECT_EQ(kanvo::testing::markup_left_in(read_json(folder / file)), std::nullopt) << file;
  }
  EXPECT_EQ(kanvo::testing::markup_left_in(record->template_config), std::nullopt);
  EXPECT_EQ(read_file(local() / "index.json").find("<font"), std::string::npos);
  const Json& slots = record->template_config.at("text_slots");
  // Indexing a const list past its end is undefined, so an empty list has to stop the test here.
  ASSERT_FALSE(slots.empty());
  EXPECT_EQ(slots[0]["original_text"], "三招学会\n剪辑");
}

// The name comes from the argument, then the manifest, then the folder. An argument of blanks
// counts as not given, but an empty manifest name is still a name and is used. A manifest value
// that is not text falls through to the folder name. Tags leave out counts of zero, so an empty
// draft has the fixed tag alone.
TEST_F(HotTemplateConfigTest, LocalImportNamesAndTags) {
  struct Case {
    std::string name;
    std::string folder;
    std::string draft;
    std::string manifest;
    std::optional<std::string> argument;
    std::string expected_name;
    std::vector<std::string> tags;
  };
  const std::string empty_draft = R"({"materials": {}, "tracks": []})";
  const std::vector<Case> cases = {
      {"argument unchanged", "A", empty_draft, R"({"name": "清单"})", " 我的 ", " 我的 ", {"本地模板"}},
      {"blank argument, manifest name", "B", three_text_draft(), R"({"name": "清单"})", "  ", "清单",
       {"本地模板", "文字3段"}},
      {"manifest name empty", "C", empty_draft, R"({"name": ""})", std::nullopt, "", {"本地模板"}},
      {"manifest name not text", "D", empty_draft, R"({"name": 5})", std::nullopt, "D", {"本地模板"}},
      {"no manifest name", "E", empty_draft, "{}", std::nullopt, "E", {"本地模板"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path preset = small_preset(root() / "presets" / c.folder, c.draft, c.manifest);
    const auto record = import(preset.string(), c.argument);
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->name, c.expected_name);
    EXPECT_EQ(record->tags, c.tags);
    EXPECT_EQ(read_json(local() / c.folder / (c.folder + ".assembly.json"))["template_name"], c.expected_name);
  }
}

TEST_F(HotTemplateConfigTest, LocalImportCoverAndPreviewOrder) {
  struct Case {
    std::string name;
    std::vector<std::string> files;
    std::optional<std::string> cover;
    std::optional<std::string> preview;
  };
  // The files are listed with the less preferred ones first, so creation order cannot explain the
  // result. For covers jpeg wins over jpg and jpg over png; for previews mp4 wins over mov. A file
  // has to carry the preset folder's own name to count.
  const std::vector<Case> cases = {
      {"jpeg first", {"P.png", "P.jpg", "P.jpeg", "P.mov", "P.mp4"}, "P.jpeg", "P.mp4"},
      {"jpg before png", {"P.png", "P.jpg", "P.mov"}, "P.jpg", "P.mov"},
      {"other names do not count", {"cover.png", "P.PNG", "Q.mp4"}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name forms the parent folder, so each case starts with a new preset while the
    // preset itself is still called P.
    const fs::path preset = root() / "covers" / c.name / "P";
    small_preset(preset, "{}");
    for (const auto& file : c.files) write_file(preset / file, "x");
    const auto record = import(preset.string());
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->cover_url, c.cover ? std::optional((preset / *c.cover).string()) : std::nullopt);
    EXPECT_EQ(record->preview_url, c.preview ? std::optional((preset / *c.preview).string()) : std::nullopt);
  }
}

// The fixtures get further step by step: the folder a..b has a preset_draft so that it reaches the
// name check, and empty-draft passes both checks and fails in the analysis. An import needs a
// draft file, whereas an installed save goes on without one.
TEST_F(HotTemplateConfigTest, LocalImportRefusals) {
  write_file(root() / "file", "x");
  fs::create_directories(root() / "no-draft" / "x");
  fs::create_directories(root() / "a..b" / "preset_draft");
  fs::create_directories(root() / "empty-draft" / "preset_draft");
  struct Case {
    std::string name;
    std::string dir;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"not a folder", (root() / "file").string(), "请选择有效的剪映预设目录，目录下需要包含 preset_draft。"},
      {"missing", (root() / "missing").string(), "请选择有效的剪映预设目录，目录下需要包含 preset_draft。"},
      {"no preset_draft", (root() / "no-draft").string(), "请选择有效的剪映预设目录，目录下需要包含 preset_draft。"},
      {"blank", "  ", "请选择有效的剪映预设目录，目录下需要包含 preset_draft。"},
      {"folder named a..b", (root() / "a..b").string(), "模板名称无效。"},
      {"the analysis fails", (root() / "empty-draft").string(), std::string(kHotMissingDraftMessage)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = import(c.dir);
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error(), c.text);
    // Even the analysis failure leaves no local library behind, so the analysis has to finish
    // before any folder is created.
    EXPECT_FALSE(fs::exists(local()));
  }
}

// Importing the same folder again replaces its record: the name and updated_at are new, and
// created_at is carried over from the stored record. The other entry's time, 1700000050, lies
// between the two imports, and P at 1700000100 is then listed ahead of it.
TEST_F(HotTemplateConfigTest, LocalImportTwiceKeepsOneRecordWithTheFirstCreation) {
  const fs::path preset = small_preset(root() / "presets" / "P", three_text_draft());
  auto other = video_template_library::LocalHotTemplateRecord{};
  other.slug = "other";
  other.template_dir = (root() / "presets").string();
  other.template_kind = "standard";
  other.created_at = 5;
  other.updated_at = 1700000050;
  ASSERT_TRUE(write_local_hot_template_index({other}));

  ASSERT_TRUE(import(preset.string()));
  now_ = 1700000100;
  const auto second = import(preset.string(), "第二次");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->created_at, 1700000000u);
  EXPECT_EQ(second->updated_at, 1700000100u);
  const auto stored = read_local_hot_template_index().templates;
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].slug, "P");
  EXPECT_EQ(stored[0].name, "第二次");
  EXPECT_EQ(stored[0].created_at, 1700000000u);
  EXPECT_EQ(stored[1].slug, "other");
}

TEST_F(HotTemplateConfigTest, LocalImportCatalogueFailureKeepsThePair) {
  const fs::path preset = small_preset(root() / "presets" / "P", three_text_draft());
  // A folder in place of the catalogue file makes the last step of the import fail. The pair
  // written before it stays on disk although the import reports an error.
  fs::create_directories(local() / "index.json");
  const auto record = import(preset.string());
  ASSERT_FALSE(record);
  EXPECT_TRUE(starts_with(record.error(), "写入本地模板索引失败：")) << record.error();
  EXPECT_TRUE(fs::is_regular_file(local() / "P" / "P.template.json"));
  EXPECT_TRUE(fs::is_directory(local() / "index.json"));
}

// Builds catalogue entries directly, without an import. Each one has a real folder and the current
// kit paths, so a listing finds nothing to update unless a test changes something afterwards.
class LocalHotLibraryTest : public HotTemplateConfigTest {
 protected:
  video_template_library::LocalHotTemplateRecord record(const std::string& slug, const std::string& kind,
                                                        std::uint64_t updated_at) {
    fs::create_directories(local() / slug);
    video_template_library::LocalHotTemplateRecord r;
    r.slug = slug;
    r.name = slug;
    r.template_dir = (local() / slug).string();
    r.template_config_file = (local() / slug / (slug + ".template.json")).string();
    r.tool_dir = kit().string();
    r.skill_dir = (kit() / "skills" / "kanvo-hot-template-skill").string();
    r.template_kind = kind;
    r.updated_at = updated_at;
    return r;
  }
};

// A listing must report the stored kind as it is, even when it is empty or when a manifest file
// lies in the entry's folder. The unchanged inode shows that the catalogue was not replaced along
// the way.
TEST_F(LocalHotLibraryTest, ListingAnswersStoredKindsWithoutARewrite) {
  ASSERT_TRUE(write_local_hot_template_index({record("a", "", 2), record("b", "replica", 1)}));
  write_file(local() / "b" / "draft_template_manifest.json", "{}");
  const ino_t before = inode_of(local() / "index.json");
  const auto listed = list_local_hot_templates(&app_);
  ASSERT_EQ(listed.templates.size(), 2u);
  EXPECT_EQ(listed.templates[0].template_kind, "");
  EXPECT_EQ(listed.templates[1].template_kind, "replica");
  EXPECT_EQ(inode_of(local() / "index.json"), before);
}

// When the resource folder moves, the stored tool and skill paths no longer match. The first
// listing corrects them and saves the catalogue; the second finds them right and must leave the
// file alone.
TEST_F(LocalHotLibraryTest, AMovedKitRewritesOnceThenNot) {
  ASSERT_TRUE(write_local_hot_template_index({record("a", "standard", 2), record("b", "standard", 1)}));
  fs::create_directories(root() / "moved" / "kanvo-agent-kit");
  app_.resource_dir = root() / "moved";
  const ino_t before = inode_of(local() / "index.json");
  const auto first = list_local_hot_templates(&app_);
  const ino_t rewritten = inode_of(local() / "index.json");
  EXPECT_NE(rewritten, before);
  // Reads the catalogue back from disk, since the returned list alone would not show that the new
  // paths were saved.
  for (const auto& r : read_local_hot_template_index().templates) {
    EXPECT_EQ(r.tool_dir, (root() / "moved" / "kanvo-agent-kit").string());
    EXPECT_EQ(r.skill_dir, (root() / "moved" / "kanvo-agent-kit" / "skills" / "kanvo-hot-template-skill").string());
  }
  list_local_hot_templates(&app_);
  EXPECT_EQ(inode_of(local() / "index.json"), rewritten);
  EXPECT_EQ(first.templates.size(), 2u);
}

TEST_F(LocalHotLibraryTest, RemovalRefusesBadSlugsBeforeAnythingChanges) {
  ASSERT_TRUE(write_local_hot_template_index({record("a", "standard", 1)}));
  const std::string before = read_file(local() / "index.json");
  // An empty slug or "." joined to the library's path names the library itself, and separators or
  // ".." could lead to another folder. They have to be refused before a path is built for removal.
  for (const std::string slug : {"", "  ", "a/b", "a\\b", "a..b", ".", "./"}) {
    SCOPED_TRACE(slug);
    const auto answer = delete_local_hot_template(slug);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "模板名称无效。");
    EXPECT_EQ(read_file(local() / "index.json"), before);
    EXPECT_TRUE(fs::is_directory(local() / "a"));
  }
}

// The slug is trimmed, the entry leaves the catalogue and its folder is deleted. The linked folder
// is not in the catalogue at all, and its removal still succeeds.
TEST_F(LocalHotLibraryTest, RemovalRemovesTheFolderAndOnlyTheLinkOfALinkedEntry) {
  ASSERT_TRUE(write_local_hot_template_index({record("a", "standard", 2), record("b", "standard", 1)}));
  const auto removed = delete_local_hot_template(" a ");
  ASSERT_TRUE(removed) << removed.error();
  ASSERT_EQ(removed->templates.size(), 1u);
  EXPECT_EQ(removed->templates[0].slug, "b");
  EXPECT_FALSE(fs::exists(local() / "a"));

  write_file(root() / "outside" / "keep.txt", "keep");
  fs::create_directory_symlink(root() / "outside", local() / "linked");
  // The link goes as a link; what it names stays.
  const auto unlinked = delete_local_hot_template("linked");
  ASSERT_TRUE(unlinked) << unlinked.error();
  // symlink_status looks at the link itself. A plain exists() would follow it and report on the
  // target instead.
  EXPECT_FALSE(fs::exists(fs::symlink_status(local() / "linked")));
  EXPECT_EQ(read_file(root() / "outside" / "keep.txt"), "keep");
}

}  // namespace
}  // namespace kanvo::hot_template_library

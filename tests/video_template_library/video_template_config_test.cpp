// Saving the configuration pair of an installed video template, and a preset folder as a local
// video template, on fixture presets with the real video-template and draft-template analyses.
#include "video_template_library/video_template_config.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "library_fixture.h"
#include "support/older_markup.h"
#include "support/preset_fixture.h"
#include "support/temp_app_dir.h"
#include "video_template_library/local_template_index.h"

namespace kanvo::video_template_library {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::read_file;
using kanvo::testing::write_file;

// A draft with an opening title compound that carries audio and a sticker, and a short
// highlight compound: the draft-template analysis finds presets that make a replica.
std::string replica_draft_text() {
  // preset() falls back on this text when a test names no draft of its own, so moving or reshaping
  // the fixture breaks those tests as well. The path starts at KANVO_SOURCE_DIR, not at the test's
  // temporary root(), and must stay read-only here.
  return read_file(fs::path(KANVO_SOURCE_DIR) / "tests" / "draft_template" / "fixtures" / "video-templates-local" /
                   "opening" / "opening" / "preset_draft" / "draft_content.json");
}

// The same draft with the highlight compound stretched beyond a highlight's length and the
// title compound stripped of its audio, stickers and effects: only a title preset whose three
// counts are 0 is left.
std::string standard_draft_text() {
  // The text is derived from the replica draft by matching two compound ids. If the fixture
  // renames them, nothing is changed below, the draft still makes a replica, and
  // LocalStandardTemplates fails on its kind.
  Json draft = Json::parse(replica_draft_text());
  for (Json& element : draft["materials"]["drafts"]) {
    // A non-const lookup of a missing key would insert a null "draft" into the element and so
    // change the text that is dumped.
    if (!element.contains("draft")) continue;
    Json& nested = element["draft"];
    if (element["id"] == "highlight-compound") nested["duration"] = 20000000;
    if (element["id"] == "title-compound") {
      // The buckets are emptied, not erased, so the keys stay in place. Four buckets cover the
      // three counts, since effects and video_effects both hold effects.
      for (const char* bucket : {"audios", "stickers", "effects", "video_effects"}) nested["materials"][bucket] = Json::array();
    }
  }
  return draft.dump();
}

// Gives a test a temporary application folder, a kit folder below the resource folder and a frozen
// clock, so that paths and times can be compared exactly. A test builds a preset with preset(),
// saves it through save() or save_local_preset_as_video_template, and reads the written files back
// from installed() or local().
class VideoTemplateConfigTest : public kanvo::testing::TempAppDirTest {
 protected:
  void SetUp() override {
    TempAppDirTest::SetUp();
    // The saved results report tool_dir as the kit folder below this resource folder, so both have
    // to be in place before a test saves.
    app_.resource_dir = root() / "res";
    fs::create_directories(root() / "res" / "kanvo-agent-kit");
    set_clock(1'700'000'000);
  }
  void TearDown() override {
    // The override is held outside the fixture object, so it would outlast the test unless an
    // empty function replaces it.
    set_clock_for_testing({});
    TempAppDirTest::TearDown();
  }
  static void set_clock(std::int64_t seconds) {
    // The seconds are captured by value because the function is called long after this one has
    // returned. Time stands still until a test sets the clock again.
    set_clock_for_testing([seconds] { return std::chrono::system_clock::time_point(std::chrono::seconds(seconds)); });
  }

  fs::path presets() const { return root() / "presets"; }
  // The name in the spec differs from the folder name on purpose of comparison: a record called
  // 清单里的名字 took its name from the preset's own data, one called like the folder took it from the
  // slug.
  fs::path preset(const std::string& name, std::optional<std::string> draft = std::nullopt) {
    kanvo::testing::PresetFolderSpec spec;
    spec.folder_name = name;
    spec.name = "清单里的名字";
    spec.draft_text = draft ? *draft : replica_draft_text();
    return kanvo::testing::make_preset_folder(presets(), spec);
  }
  fs::path installed(const std::string& slug) const { return app_data() / "video-templates" / slug; }
  fs::path local(const std::string& slug) const { return app_data() / "video-templates-local" / slug; }
  static Json json_at(const fs::path& file) { return Json::parse(read_file(file)); }

  // The name comes last here but second in the function under test. Leaving it out passes nullopt,
  // which is not the same input as a blank name.
  Result<HotTemplateConfigResult> save(std::string_view slug, std::string_view dir, std::string_view config,
                                       std::optional<std::string> name = std::nullopt) {
    return save_video_template_config(&app_, slug, name, dir, config);
  }

  AppHandle app_;
};

TEST_F(VideoTemplateConfigTest, InstalledRefusals) {
  struct Case {
    std::string slug, dir, config, error;  // a text ending in "：" is a prefix
  };
  // The last row needs a folder that does not exist: with a preset to analyse, the list [1] would
  // be replaced by the fresh analysis and the save would succeed. With nothing to analyse the list
  // itself is judged, and refused.
  const std::vector<Case> cases = {
      {"  ", "/p", "{}", "视频模板名称无效。"},
      {"a/b", "/p", "{}", "视频模板名称无效。"},
      {"a..b", "/p", "{}", "视频模板名称无效。"},
      {".", "/p", "{}", "视频模板名称无效。"},
      {"s", " \n", "{}", "视频模板目录不能为空。"},
      {"s", "/p", "{", "解析视频模板参数失败："},
      {"s", (root() / "no-preset").string(), "[1]", "视频模板参数必须是 JSON 对象。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slug + " " + c.config);
    const auto result = save(c.slug, c.dir, c.config);
    ASSERT_FALSE(result);
    // The texts that end in a full-width colon are followed by the JSON parser's own message, so
    // they are compared as a prefix and the other texts in full.
    if (c.error.ends_with("：")) {
      EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
    } else {
      EXPECT_EQ(result.error(), c.error);
    }
  }
  // Not even the parent folder may exist after the refusals, so the checks have to stay ahead of
  // the first directory creation.
  EXPECT_FALSE(fs::exists(app_data() / "video-templates"));
}

TEST_F(VideoTemplateConfigTest, ReviewedConfigurationsAreWrittenAsSentOthersAreAnalysedAgain) {
  const fs::path p = preset("P");
  // The last four keys are machine paths or a file reference that must not reach the assembly
  // file; x stands for an ordinary edit that must.
  const Json sent = {{"analysis_reviewed", true}, {"x", 1}, {"tool_dir", "/t"}, {"skill_dir", "/s"},
                     {"local_template_path", "/l"}, {"assembly_config_file", "/abs/a.json"}};
  // The blanks around the slug and the folder are trimmed, as the paths below show, while the name
  // keeps its blanks: " s " gives s, but " 名 " stays as sent.
  auto result = save(" s ", " " + p.string() + " ", sent.dump(), std::string(" 名 "));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->config_path, (installed("s") / "s.template.json").string());
  EXPECT_EQ(result->tool_dir, (root() / "res" / "kanvo-agent-kit").string());
  Json assembly = json_at(installed("s") / "s.assembly.json");
  EXPECT_EQ(assembly["x"], 1);
  EXPECT_EQ(assembly["template_name"], " 名 ");
  EXPECT_EQ(assembly["template_slug"], "s");
  EXPECT_EQ(assembly["template_type"], "video_template");
  // None of the next three keys was sent, so native, the empty list and version 2 are the values
  // the save fills in.
  EXPECT_EQ(assembly["title_template_duration_mode"], "native");
  EXPECT_EQ(assembly["title_occupancies"], Json::array());
  EXPECT_EQ(assembly["schema_version"], 2);
  // The preset holds the replica draft, yet the kind is standard: on this road the kind follows a
  // draft_template_manifest.json, and this folder has none.
  EXPECT_EQ(assembly["template_kind"], "standard");
  EXPECT_FALSE(assembly.contains("draft_template_manifest_file"));
  EXPECT_EQ(assembly["source_preset_dir"], p.string());
  // The backup lies inside the template's folder under the slug once more, so s/s is the copy of
  // the preset and s holds the configuration pair.
  EXPECT_EQ(assembly["backup_preset_dir"], (installed("s") / "s").string());
  EXPECT_TRUE(fs::exists(installed("s") / "s" / "preset_draft" / "draft_content.json"));
  for (const char* key : {"tool_dir", "skill_dir", "local_template_path", "assembly_config_file"}) {
    EXPECT_FALSE(assembly.contains(key)) << key;
  }
  const Json agent = json_at(installed("s") / "s.template.json");
  // The bare file name replaces the absolute path that was sent, so the pair still belongs
  // together after its folder is moved.
  EXPECT_EQ(agent["assembly_config_file"], "s.assembly.json");
  for (const char* file : {"s.assembly.json", "s.template.json"}) {
    EXPECT_TRUE(read_file(installed("s") / file).ends_with("}\n")) << file;
  }

  // Not reviewed: the fresh analysis replaces the edits, a list included.
  for (const std::string config : {R"({"analysis_reviewed": false, "x": 1})", R"({"x": 1})", "[1]"}) {
    SCOPED_TRACE(config);
    // This saves over the reviewed pair written above, so a leftover x would show here. A name of
    // blanks counts as no name, and the slug takes its place.
    result = save("s", p.string(), config, std::string("  "));
    ASSERT_TRUE(result) << result.error();
    assembly = json_at(installed("s") / "s.assembly.json");
    EXPECT_FALSE(assembly.contains("x"));
    EXPECT_TRUE(assembly.contains("title_slots"));
    EXPECT_TRUE(assembly.contains("subtitle_style_groups"));
    EXPECT_EQ(assembly["template_name"], "s");
  }
}

TEST_F(VideoTemplateConfigTest, TitleOccupancies) {
  // One enabled slot from 0 ms lasting 3000 ms is enough to trace the computed occupancy below.
  const Json slot = {{"enabled", true}, {"index", 0}, {"start_ms", 0}, {"duration_ms", 3000}, {"y", 0.5},
                     {"sample_text", "标题"}};
  struct Case {
    std::string name;
    Json config;
    Json expected;
  };
  // Traced from the slot: index 0 becomes slot_index 0, the start 0 plus the duration 3000 gives
  // end_ms 3000, and y 0.5 is reported as position top. The sample text and y are carried over.
  const Json computed = Json::array({{{"end_ms", 3000}, {"position", "top"}, {"sample_text", "标题"},
                                      {"slot_index", 0}, {"source", "title_slot"}, {"start_ms", 0}, {"y", 0.5}}});
  // A list with entries is the caller's and stays; an empty or absent one is computed from the
  // slots. In the last row the value is a text and there are no slots, so the result is an empty
  // list.
  const std::vector<Case> cases = {
      {"empty list recomputed", {{"title_slots", {slot}}, {"title_occupancies", Json::array()}}, computed},
      {"absent computed", {{"title_slots", {slot}}}, computed},
      {"non-empty list kept", {{"title_slots", {slot}}, {"title_occupancies", {{{"kept", true}}}}},
       Json::array({{{"kept", true}}})},
      {"no slots", {{"title_occupancies", "x"}}, Json::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json config = c.config;
    config["analysis_reviewed"] = true;
    // A mode that was sent must survive; native is filled in where the key is absent.
    config["title_template_duration_mode"] = "full_video";
    // The folder does not exist, so neither an analysis nor a backup can influence the
    // occupancies; they come from the sent configuration alone.
    ASSERT_TRUE(save("s", (root() / "none").string(), config.dump()));
    const Json assembly = json_at(installed("s") / "s.assembly.json");
    EXPECT_EQ(assembly["title_occupancies"], c.expected);
    EXPECT_EQ(assembly["title_template_duration_mode"], "full_video");
  }
}

// A manifest beside the draft counts when it names the slug being saved, and it is then copied
// next to the pair with its analysis. Failing that, the parent folder's manifest is tried. A
// manifest kept in the backup still makes a replica although nothing is copied.
TEST_F(VideoTemplateConfigTest, TheManifestSourceDecidesTheKind) {
  const auto manifest = [](std::string_view slug) { return to_pretty(Json{{"template_slug", slug}}); };
  struct Case {
    std::string name;
    bool preset_draft;                   // the folder is a preset (backup made)
    std::optional<std::string> own;      // its draft_template_manifest.json names this slug
    std::optional<std::string> parent;   // the parent's names this slug
    std::string kind;
    std::string copied_from;             // "own", "parent" or "" (nothing copied)
  };
  const std::vector<Case> cases = {
      {"nothing anywhere", true, std::nullopt, std::nullopt, "standard", ""},
      {"the preset's own", true, "s", "s", "replica", "own"},
      {"another slug, then the parent's", false, "other", "s", "replica", "parent"},
      {"another slug and no parent", false, "other", std::nullopt, "standard", ""},
      {"another slug kept in the backup", true, "other", std::nullopt, "replica", ""},
      {"parent not JSON", false, std::nullopt, "", "standard", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A numbered parent per case keeps one case's parent manifest out of the next one's reach. The
    // installed folder is shared by the cases, which is why it gets stale files again in every
    // round.
    const fs::path parent = root() / ("case" + std::to_string(n++));
    const fs::path folder = parent / "T";
    fs::create_directories(folder);
    // The presence of this draft is what makes the folder a preset, and so decides whether a
    // backup is expected below.
    if (c.preset_draft) write_file(folder / "preset_draft" / "draft_content.json", replica_draft_text());
    if (c.own) {
      write_file(folder / "draft_template_manifest.json", manifest(*c.own));
      // The "from" value marks the origin, so the copy that ends up installed tells which of the
      // two folders it was taken from.
      write_file(folder / "draft_template_analysis.json", R"({"from": "own"})");
    }
    if (c.parent) {
      // Two kinds of nothing are told apart: nullopt writes no parent file, an empty slug writes
      // one that is not JSON.
      write_file(parent / "draft_template_manifest.json", c.parent->empty() ? "{oops" : manifest(*c.parent));
      write_file(parent / "draft_template_analysis.json", R"({"from": "parent"})");
    }
    // Stale files of an earlier save go first.
    write_file(installed("s") / "draft_template_manifest.json", manifest("s"));
    // The stale manifest names the right slug, so a save that read it before clearing it would
    // report a replica. The "stale" mark would show the same for the analysis file.
    write_file(installed("s") / "draft_template_analysis.json", R"({"from": "stale"})");

    // The trailing separator matters for the parent lookup: the parent_path of "case2/T/" is
    // "case2/T", not "case2", so a save that skipped this detail would look in the wrong folder.
    const auto result = save("s", folder.string() + "/", R"({"analysis_reviewed": true})");
    ASSERT_TRUE(result) << result.error();
    const Json assembly = json_at(installed("s") / "s.assembly.json");
    const Json agent = json_at(installed("s") / "s.template.json");
    EXPECT_EQ(assembly["template_kind"], c.kind);
    if (c.kind == "replica") {
      EXPECT_EQ(assembly["draft_template_manifest_file"], "draft_template_manifest.json");
    } else {
      EXPECT_FALSE(assembly.contains("draft_template_manifest_file"));
      EXPECT_FALSE(agent.contains("draft_template_manifest_file"));
    }
    EXPECT_EQ(assembly.contains("backup_preset_dir"), c.preset_draft);
    // With nothing to copy, both stale files must be gone and not merely ignored, since a later
    // reader would take them for this template's analysis.
    if (c.copied_from.empty()) {
      EXPECT_FALSE(fs::exists(installed("s") / "draft_template_manifest.json"));
      EXPECT_FALSE(fs::exists(installed("s") / "draft_template_analysis.json"));
    } else {
      EXPECT_EQ(json_at(installed("s") / "draft_template_analysis.json")["from"], c.copied_from);
      EXPECT_EQ(json_at(installed("s") / "draft_template_manifest.json")["template_slug"], "s");
    }
  }
}

TEST_F(VideoTemplateConfigTest, AFolderThatDoesNotExistStillGivesAPair) {
  const std::string missing = (root() / "nowhere").string();
  // The configuration is not marked as reviewed, yet x survives: without a folder there is no
  // fresh analysis to replace it. The leading blank is trimmed before the path is stored.
  ASSERT_TRUE(save("s", " " + missing, R"({"x": 2})"));
  const Json assembly = json_at(installed("s") / "s.assembly.json");
  EXPECT_EQ(assembly["x"], 2);
  EXPECT_EQ(assembly["template_kind"], "standard");
  EXPECT_EQ(assembly["source_preset_dir"], missing);
  EXPECT_FALSE(assembly.contains("backup_preset_dir"));
  EXPECT_FALSE(fs::exists(installed("s") / "s"));
}

// Faults are provoked by putting a folder where a file belongs, and at the end a file where a
// folder belongs. Each obstacle is taken away before the next save, or the earlier error would
// hide the later one.
TEST_F(VideoTemplateConfigTest, InstalledWriteFaults) {
  const std::string config = R"({"analysis_reviewed": true})";
  const std::string none = (root() / "none").string();
  fs::create_directories(installed("s") / "s.assembly.json");
  auto result = save("s", none, config);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("写入视频模板组装参数失败：")) << result.error();
  fs::remove(installed("s") / "s.assembly.json");

  // Writing a file below the target path turns s.template.json into a folder that is not empty.
  write_file(installed("s") / "s.template.json" / "keep", "");
  result = save("s", none, config);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("写入视频模板参数失败：")) << result.error();
  // The assembly file is written before the template file, so a failure at the second leaves the
  // first on disk.
  EXPECT_TRUE(fs::exists(installed("s") / "s.assembly.json"));
  fs::remove_all(installed("s") / "s.template.json");

  // The file inside matters: an empty folder could be deleted by a plain remove, and the clearing
  // of stale files would then succeed.
  write_file(installed("s") / "draft_template_analysis.json" / "keep", "");
  result = save("s", none, config);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("清理旧视频模板分析文件失败（" +
                                         (installed("s") / "draft_template_analysis.json").string() + "）："))
      << result.error();
  fs::remove_all(installed("s") / "draft_template_analysis.json");

  // The earlier saves created this folder, so it has to go before a plain file can take its name
  // and block the directory creation.
  fs::remove_all(app_data() / "video-templates");
  write_file(app_data() / "video-templates", "a file");
  result = save("s", none, config);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("创建视频模板参数目录失败：")) << result.error();
}

TEST_F(VideoTemplateConfigTest, LocalRefusals) {
  // This folder exists but has no preset_draft, which separates the check for a preset from the
  // check for a folder.
  fs::create_directories(presets() / "plain");
  // The presets with bad names are complete ones, so their refusal can come from the name alone.
  preset("a..b");
  preset("index.json");
  // The byte 0xff does not occur in valid UTF-8, so the folder name cannot be turned into text.
  // The test needs a file system that accepts such names.
  const std::string bad_name = std::string("bad\xff");
  preset(bad_name);
  struct Case {
    std::string dir, error;
  };
  const std::vector<Case> cases = {
      {(presets() / "missing").string(), "请选择有效的剪映预设目录，目录下需要包含 preset_draft。"},
      {(presets() / "plain").string(), "请选择有效的剪映预设目录，目录下需要包含 preset_draft。"},
      {"  ", "请选择有效的剪映预设目录，目录下需要包含 preset_draft。"},
      {(presets() / "a..b").string(), "视频模板名称无效。"},
      // The catalogue's own name: a folder there would stop every later save and listing.
      {(presets() / "index.json").string(), "视频模板名称无效。"},
      {(presets() / bad_name).string(), "无法识别预设目录名称。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    const auto result = save_local_preset_as_video_template(&app_, c.dir, std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
  // The refusals come before the local template root is created.
  EXPECT_FALSE(fs::exists(app_data() / "video-templates-local"));
}

TEST_F(VideoTemplateConfigTest, LocalReplicaFromAPreset) {
  const fs::path p = preset("开场");
  // A png is added beside the jpg of the same name; the jpg is the one expected as the cover
  // below.
  write_file(p / "开场.png", "png");
  // The newline is trimmed but the separator in front of it stays, so the slug must be found
  // although the path ends in "/".
  const auto record = save_local_preset_as_video_template(&app_, p.string() + "/\n", std::nullopt);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->slug, "开场");
  EXPECT_EQ(record->name, "清单里的名字");
  EXPECT_EQ(record->template_dir, local("开场").string());
  EXPECT_EQ(record->template_config_file, (local("开场") / "开场.template.json").string());
  EXPECT_EQ(record->tool_dir, (root() / "res" / "kanvo-agent-kit").string());
  EXPECT_EQ(record->cover_url, (p / "开场.jpg").string());
  EXPECT_EQ(record->preview_url, (p / "开场.mp4").string());
  EXPECT_EQ(record->template_kind, "replica");
  EXPECT_EQ(record->created_at, 1'700'000'000u);
  EXPECT_EQ(record->updated_at, 1'700'000'000u);
  ASSERT_FALSE(record->tags.empty());
  EXPECT_EQ(record->tags[0], "本地视频模板");
  EXPECT_TRUE(record->template_config.is_object());
  EXPECT_EQ(record->template_config["assembly_config_file"], "开场.assembly.json");

  const Json assembly = json_at(local("开场") / "开场.assembly.json");
  EXPECT_EQ(assembly["template_kind"], "replica");
  EXPECT_EQ(assembly["template_kind_source"], "automatic_analysis");
  EXPECT_EQ(assembly["draft_template_manifest_file"], "draft_template_manifest.json");
  EXPECT_EQ(assembly["schema_version"], 2);
  // The trimmed argument as sent, its separator included.
  EXPECT_EQ(assembly["source_preset_dir"], p.string() + "/");
  EXPECT_EQ(assembly["backup_preset_dir"], (local("开场") / "开场").string());
  // The record handed back carries the same configuration as the file, so a caller need not read
  // it again.
  EXPECT_EQ(json_at(local("开场") / "开场.template.json"), record->template_config);
  EXPECT_TRUE(fs::exists(local("开场") / "draft_template_manifest.json"));
  EXPECT_TRUE(fs::exists(local("开场") / "draft_template_analysis.json"));

  const auto index = read_local_video_template_index();
  ASSERT_EQ(index.templates.size(), 1u);
  EXPECT_TRUE(index.templates[0].template_config.is_null());
  // The check above would also pass for a stored null, so the raw text is searched to show that
  // the key itself is left out of the catalogue.
  EXPECT_FALSE(read_file(local_video_template_index_path()).contains("\"template_config\""));
}

TEST_F(VideoTemplateConfigTest, LocalStandardTemplates) {
  struct Case {
    std::string name;
    std::string draft;
  };
  const std::vector<Case> cases = {
      {"title presets whose counts are all 0", standard_draft_text()},
      {"a draft the draft-template analysis cannot read", R"({"duration": 3000000, "tracks": []})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = preset("std", c.draft);
    // A blank name counts as none, and the preset's own name is used.
    const auto record = save_local_preset_as_video_template(&app_, p.string(), std::string("  "));
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->template_kind, "standard");
    EXPECT_EQ(record->name, "清单里的名字");
    const Json assembly = json_at(local("std") / "std.assembly.json");
    EXPECT_EQ(assembly["template_kind"], "standard");
    EXPECT_EQ(assembly["template_kind_source"], "automatic_analysis");
    EXPECT_FALSE(assembly.contains("draft_template_manifest_file"));
    EXPECT_FALSE(fs::exists(local("std") / "draft_template_manifest.json"));
    EXPECT_FALSE(fs::exists(local("std") / "draft_template_analysis.json"));
    // The preset is removed so that the next case can build the same folder afresh. The template
    // saved for it stays, so the second case saves over the first.
    fs::remove_all(p);
  }
}

TEST_F(VideoTemplateConfigTest, LocalNamesTagsAndMedia) {
  kanvo::testing::PresetFolderSpec spec;
  spec.folder_name = " 空白 ";
  // Without a name in the preset and without a name argument, the slug is the last resort, which
  // is the folder name with its blanks trimmed.
  spec.name.reset();
  spec.cover = false;
  spec.preview = false;
  spec.draft_text = R"({"duration": 3000000, "tracks": []})";
  const fs::path p = kanvo::testing::make_preset_folder(presets(), spec);
  // Media files are looked up by the folder's untrimmed name. This mov is therefore found as the
  // preview, while the jpg named after the slug is not taken as a cover.
  write_file(p / " 空白 .mov", "mov");
  write_file(p / "空白.jpg", "named after the slug, not the folder");
  // The trailing blank of the folder survives the trimming only behind a separator.
  auto record = save_local_preset_as_video_template(&app_, p.string() + "/", std::nullopt);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->slug, "空白");
  EXPECT_EQ(record->name, "空白");
  EXPECT_EQ(record->tags, std::vector<std::string>{"本地视频模板"});
  EXPECT_FALSE(record->cover_url);
  EXPECT_EQ(record->preview_url, (p / " 空白 .mov").string());
  EXPECT_TRUE(fs::exists(local("空白") / "空白.template.json"));

  record = save_local_preset_as_video_template(&app_, p.string() + "/", std::string(" 我的 "));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->name, " 我的 ");

  // Three title slots in the analysis give the second tag.
  const fs::path titled = preset("标题三段");
  record = save_local_preset_as_video_template(&app_, titled.string(), std::nullopt);
  ASSERT_TRUE(record);
  const Json assembly = json_at(local("标题三段") / "标题三段.assembly.json");
  // The expected tag is built from the count in the assembly file, so it holds whatever the
  // analysis finds: 3 slots give 文字3段, and 0 slots give no second tag.
  const std::size_t slots = assembly["title_slots"].size();
  if (slots == 0) {
    EXPECT_EQ(record->tags, std::vector<std::string>{"本地视频模板"});
  } else {
    EXPECT_EQ(record->tags, (std::vector<std::string>{"本地视频模板", "文字" + std::to_string(slots) + "段"}));
  }
}

TEST_F(VideoTemplateConfigTest, LocalTemplateOfAnOlderDraftStoresItsWords) {
  const fs::path p =
      preset("旧版", read_file(kanvo::testing::older_markup_preset() / "preset_draft" / "draft_content.json"));
  const auto record = save_local_preset_as_video_template(&app_, p.string(), std::nullopt);
  ASSERT_TRUE(record) << record.error();
  // Every file written beside the preset's backup, which keeps the draft as it was.
  std::size_t files = 0;
  // The iterator does not descend, and the backup is a folder, so the untouched older draft inside
  // it is not examined.
  for (const auto& entry : fs::directory_iterator(local("旧版"))) {
    if (!entry.is_regular_file()) continue;
    ++files;
    EXPECT_EQ(kanvo::testing::markup_left_in(json_at(entry.path())), std::nullopt) << entry.path();
  }
  // Without a lower bound the loop could pass by visiting nothing; the template and the assembly
  // file are the two that must be there.
  EXPECT_GE(files, 2u);
  EXPECT_EQ(kanvo::testing::markup_left_in(record->template_config), std::nullopt);
  EXPECT_EQ(record->tags, (std::vector<std::string>{"本地视频模板", "文字1段"}));
  const Json& variants = record->template_config.at("subtitle_style_groups").at(0).at("variants");
  ASSERT_FALSE(variants.empty());
  EXPECT_EQ(variants[0]["sample_text"], "欢迎来到频道");
}

TEST_F(VideoTemplateConfigTest, SavingAgainKeepsOneRecordAndItsFirstCreation) {
  const fs::path p = preset("P");
  // The other record's 1'700'000'500 lies between the two times at which P is saved, so P has the
  // later time after its second save.
  ASSERT_TRUE(write_local_video_template_index({test::record_in(local(""), "other", 1'700'000'500)}));
  ASSERT_TRUE(save_local_preset_as_video_template(&app_, p.string(), std::nullopt));
  set_clock(1'700'001'000);
  const auto again = save_local_preset_as_video_template(&app_, p.string(), std::nullopt);
  ASSERT_TRUE(again) << again.error();
  const auto index = read_local_video_template_index();
  ASSERT_EQ(index.templates.size(), 2u);
  EXPECT_EQ(index.templates[0].slug, "P");
  // A save over an existing slug keeps the first creation time and moves the update time, here by
  // the 1000 seconds the clock was set forward.
  EXPECT_EQ(index.templates[0].created_at, 1'700'000'000u);
  EXPECT_EQ(index.templates[0].updated_at, 1'700'001'000u);
  EXPECT_EQ(index.templates[1].slug, "other");

  // A second folder whose name trims to the same slug replaces the first one's template.
  kanvo::testing::PresetFolderSpec spec;
  spec.folder_name = " P";
  spec.name = "另一个";
  spec.draft_text = R"({"duration": 3000000, "tracks": []})";
  // The twin needs another parent folder so that both presets exist at once; " P" and "P" meet in
  // the slug, not on disk.
  const fs::path twin = kanvo::testing::make_preset_folder(root() / "elsewhere", spec);
  ASSERT_TRUE(save_local_preset_as_video_template(&app_, twin.string(), std::nullopt));
  const auto replaced = read_local_video_template_index();
  // The count stays at 2 because the catalogue is keyed by slug: the twin takes over P's record
  // instead of adding a third.
  ASSERT_EQ(replaced.templates.size(), 2u);
  EXPECT_EQ(replaced.templates[0].name, "另一个");
  EXPECT_EQ(json_at(local("P") / "P.assembly.json")["source_preset_dir"], twin.string());
}

TEST_F(VideoTemplateConfigTest, LocalWriteFaults) {
  const fs::path p = preset("P");
  // The same obstacles as for installed templates, on the local road with its own error texts.
  // This empty folder stands where the assembly file goes.
  fs::create_directories(local("P") / "P.assembly.json");
  auto result = save_local_preset_as_video_template(&app_, p.string(), std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("写入本地视频模板组装参数失败：")) << result.error();
  fs::remove(local("P") / "P.assembly.json");

  write_file(local("P") / "P.template.json" / "keep", "");
  result = save_local_preset_as_video_template(&app_, p.string(), std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("写入本地视频模板参数失败：")) << result.error();
  fs::remove_all(local("P") / "P.template.json");

  // A folder where the draft-template analysis belongs: that analysis fails, the template is a
  // standard one, and the stale folder cannot be cleared away.
  write_file(local("P") / "draft_template_analysis.json" / "keep", "");
  // The preset would make a replica, but the failed analysis does not end the save; the error
  // arises later, when the leftovers of a replica are cleared.
  result = save_local_preset_as_video_template(&app_, p.string(), std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("清理通用模板分析文件失败（" +
                                         (local("P") / "draft_template_analysis.json").string() + "）："))
      << result.error();
  fs::remove_all(local("P") / "draft_template_analysis.json");

  // The catalogue cannot be written: the configuration files stay, no record is added.
  fs::create_directories(local_video_template_index_path());
  // The catalogue is written after the configuration pair, so a folder at its path makes the save
  // fail with both files already in place.
  result = save_local_preset_as_video_template(&app_, p.string(), std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_TRUE(fs::exists(local("P") / "P.assembly.json"));
  EXPECT_TRUE(fs::exists(local("P") / "P.template.json"));
  fs::remove_all(local_video_template_index_path());
  // With the blocking folder gone the catalogue reads as empty, which also covers a catalogue that
  // does not exist.
  EXPECT_TRUE(read_local_video_template_index().templates.empty());

  // The whole local root is replaced by a file, so the template's folder cannot be created and the
  // save ends before its first write.
  fs::remove_all(app_data() / "video-templates-local");
  write_file(app_data() / "video-templates-local", "a file");
  result = save_local_preset_as_video_template(&app_, p.string(), std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("创建本地视频模板目录失败：")) << result.error();
}

}  // namespace
}  // namespace kanvo::video_template_library

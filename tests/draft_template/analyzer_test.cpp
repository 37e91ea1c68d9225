#include "draft_template/analyzer.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "draft_template/draft_template_commands.h"
#include "draft_template/template_sidecars.h"
#include "draft_template/validator.h"
#include "base/atomic_file.h"
#include "base/json_kept.h"
#include "support/draft_generator.h"
#include "support/temp_app_dir.h"

namespace kanvo::draft_template::analyzer {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::read_file;
using kanvo::testing::TempAppDirTest;
using kanvo::testing::write_file;

const fs::path kFixtures = fs::path(KANVO_SOURCE_DIR) / "tests/draft_template/fixtures";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class AnalyzerTest : public TempAppDirTest {
 protected:
  void SetUp() override {
    TempAppDirTest::SetUp();
    library_ = app_data() / "video-templates-local";
    fs::create_directories(library_);
    fs::copy(kFixtures / "video-templates-local", library_, fs::copy_options::recursive);
  }
  void TearDown() override {
    set_atomic_write_fault_for_testing({});
    set_persist_fault_for_testing({});
    TempAppDirTest::TearDown();
  }
  fs::path demo() const { return library_ / "demo"; }

  // Stored bytes with the machine-specific folder replaced, so they can be compared.
  std::string stored(std::string_view name) const {
    return replace_all(read_file(demo() / name), demo().string(), "{TEMPLATE}");
  }

  // Every file below the live package folder with its content.
  std::set<std::pair<std::string, std::string>> package_files() const {
    std::set<std::pair<std::string, std::string>> out;
    const fs::path root = package_dir(demo(), "demo");
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.is_regular_file()) out.emplace(fs::relative(e.path(), root).string(), read_file(e.path()));
    }
    return out;
  }

  // Names directly in the template folder.
  std::set<std::string> template_entries() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(demo())) out.insert(e.path().filename().string());
    return out;
  }

  fs::path library_;
};

// Large drafts are read in parts at once: every byte lands where it stands in the file, whatever
// the size's remainder; a file that cannot be read says which.
TEST_F(AnalyzerTest, DraftFilesAreReadWhole) {
  const fs::path file = app_data() / "draft.json";
  for (const std::size_t size : {std::size_t{0}, std::size_t{5}, (std::size_t{8} << 20) - 1, std::size_t{8} << 20,
                                 (std::size_t{8} << 20) + 7}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761U) >> 13);
    write_file(file, bytes);
    auto read = read_draft_file(file);
    ASSERT_TRUE(read) << read.error();
    EXPECT_TRUE(*read == bytes) << size;
  }
  auto missing = read_draft_file(app_data() / "absent.json");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("读取完整草稿失败"), std::string::npos) << missing.error();
}

TEST_F(AnalyzerTest, GoldenDocumentsTwiceInARow) {
  for (int run = 0; run < 2; ++run) {
    auto documents = analyze(demo(), "demo");
    ASSERT_TRUE(documents) << documents.error();
    ASSERT_TRUE(persist(demo(), *documents));
    const std::string manifest = stored("draft_template_manifest.json");
    const std::string analysis = stored("draft_template_analysis.json");
    if (std::getenv("KANVO_UPDATE_GOLDEN") != nullptr) {
      write_file(kFixtures / "golden_manifest.json", manifest);
      write_file(kFixtures / "golden_analysis.json", analysis);
    }
    EXPECT_EQ(manifest, read_file(kFixtures / "golden_manifest.json")) << "run " << run;
    EXPECT_EQ(analysis, read_file(kFixtures / "golden_analysis.json")) << "run " << run;
    EXPECT_EQ(package_files().size(), 2u) << "run " << run;
    // The staging folder, with what was replaced, is gone once the documents are.
    documents = fail("dropped");
    EXPECT_EQ(template_entries(),
              (std::set<std::string>{"demo", "draft_template_analysis.json", "draft_template_manifest.json"}))
        << "run " << run;
  }
}

// A thin root around the main draft, an opening title compound (one of its texts in the
// markup older editors wrote), a highlight, an element without a draft and a compound with
// four texts; fixtures/expected_catalog.py computes the expected presets on its own.
TEST_F(AnalyzerTest, TitleAndHighlightPresetsOfNestedDraftsMatchAnIndependentComputation) {
  auto documents = analyze(library_ / "opening", "opening");
  ASSERT_TRUE(documents) << documents.error();
  const Json expected = parse_json(read_file(kFixtures / "expected_catalog.json")).value();
  const Json& catalog = documents->manifest["semantic_catalog"];
  EXPECT_EQ(documents->manifest["source"]["main_draft_json_path"], "root.materials.drafts[0].draft");
  EXPECT_EQ(catalog["title_presets"], expected["title_presets"]) << catalog["title_presets"].dump(1);
  EXPECT_EQ(catalog["highlight_presets"], expected["highlight_presets"]) << catalog["highlight_presets"].dump(1);
  EXPECT_EQ(catalog["highlight_source"], "template_only");
}

// Over 512 assets in several groups: the catalog is written in slices on several threads.
void write_catalog_draft(const fs::path& draft_file) {
  kanvo::testing::DraftShape shape;
  shape.tracks = 4;
  shape.segments_per_track = 60;
  shape.materials_per_bucket = 700;
  write_file(draft_file, to_compact(kanvo::testing::generate_draft(shape)));
}

std::string catalog_of(const AnalysisDocuments& documents) {
  const Json* assets = json_get(documents.manifest, "assets");
  const auto text = assets != nullptr ? prewritten_text(*assets) : std::nullopt;
  return text ? std::string(*text) : std::string();
}

void expect_same_refs(const AssetRefs& got, const AssetRefs& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got.ref(i), want.ref(i)) << i;
}

// Edits a caller could make: each depends only on the asset and its group.
class MarkingEdits final : public AssetEdits {
 public:
  void prepare(const Json& semantic_catalog) override {
    ++prepared;
    saw_catalog = semantic_catalog.is_object();
  }
  void edit(std::string_view group, Json& asset) const override { apply(group, asset); }
  static void apply(std::string_view group, Json& asset) {
    if (!asset.is_object()) return;
    asset["edited_in"] = std::string(group);
    const std::string ref(json_str(asset, "asset_ref").value_or(""));
    if (ref.ends_with('7')) asset["asset_ref"] = "";  // an asset left without a reference
    if (ref.ends_with('3')) asset.erase("name");
    if (ref.ends_with('1')) asset["note"] = Json{{"z", 1}, {"a", Json::array({"中文", 2.5})}};
  }
  int prepared = 0;
  bool saw_catalog = false;
};

// Edited as it is written, the catalog is the tree's text with each asset edited the same way;
// its references are read after the edits.
TEST_F(AnalyzerTest, ACatalogEditedAsItIsWrittenIsTheEditedTreesText) {
  write_catalog_draft(demo() / "demo/preset_draft/draft_content.json");
  MarkingEdits edits;
  auto edited = analyze(demo(), "demo", &edits);
  ASSERT_TRUE(edited) << edited.error();
  EXPECT_EQ(edits.prepared, 1);
  EXPECT_TRUE(edits.saw_catalog);
  auto plain = analyze(demo(), "demo");
  ASSERT_TRUE(plain) << plain.error();

  Json tree = parse_json(catalog_of(*plain)).value();
  std::size_t assets = 0;
  for (auto& [group, list] : tree.items()) {
    if (!list.is_array()) continue;
    for (Json& asset : list) MarkingEdits::apply(group, asset);
    assets += list.size();
  }
  ASSERT_GT(assets, 3000u);
  EXPECT_TRUE(catalog_of(*edited) == to_compact(tree));
  expect_same_refs(edited->asset_refs, AssetRefs::of(tree));
  expect_same_refs(plain->asset_refs, AssetRefs::of(parse_json(catalog_of(*plain)).value()));
}

// The command's own edits (title slots, then what the earlier manifest carries over) give the
// catalog that marking and carrying over in the tree give.
TEST_F(AnalyzerTest, TheCommandsCatalogEditsAreTheTreeEdits) {
  write_catalog_draft(demo() / "demo/preset_draft/draft_content.json");
  ASSERT_TRUE(analyze_draft_template(analysis_pipeline(), "demo"));
  // The user's edits in the stored manifest, and title slots for two text templates.
  const fs::path manifest_path = demo() / std::string(kManifestFile);
  Json stored = parse_json(read_file(manifest_path)).value();
  Json& templates = stored["assets"]["text_templates"];
  ASSERT_GT(templates.size(), 600u);
  templates[5]["classification_source"] = "user";
  templates[5]["text_role"] = "body";
  templates[5]["display_name"] = "mine";
  templates[9]["enabled"] = false;
  templates[640]["classification_source"] = "agent";
  templates[640]["text_role"] = "title";
  stored["assets"]["stickers"][600]["usage_note"] = "keep";
  stored["overrides"] = Json{{"k", "v"}};
  write_file(demo() / "demo.assembly.json",
             Json{{"title_slots",
                   Json::array({Json{{"material_id", templates[5]["material_id"]}, {"sample_text", " 标题 "}},
                                Json{{"material_id", templates[7]["material_id"]}, {"original_text", "旧"}}})}}
                 .dump());

  const std::string stored_text = to_pretty(stored);
  // With the earlier manifest, and with none (title slots alone).
  for (const bool with_earlier : {true, false}) {
    SCOPED_TRACE(with_earlier ? "earlier manifest" : "no earlier manifest");
    if (with_earlier) {
      write_file(manifest_path, stored_text);
    } else {
      fs::remove(manifest_path);
    }
    auto plain = analyze(demo(), "demo");
    ASSERT_TRUE(plain) << plain.error();
    Json manifest = Json{{"assets", parse_json(catalog_of(*plain)).value()},
                         {"semantic_catalog", plain->manifest["semantic_catalog"]}};
    attach_video_title_metadata(demo(), "demo", manifest);
    if (with_earlier) {
      const auto earlier = json_file_kept(manifest_path, earlier_manifest_rules());
      ASSERT_TRUE(earlier);
      carry_over_edits(*earlier, manifest);
    }
    const std::string want = to_compact(manifest["assets"]);
    ASSERT_NE(want, catalog_of(*plain));
    plain = AnalysisDocuments();

    auto answer = analyze_draft_template(analysis_pipeline(), "demo");
    ASSERT_TRUE(answer) << answer.error();
    const auto held = prewritten_text(answer->manifest["assets"]);
    ASSERT_TRUE(held);
    EXPECT_TRUE(*held == want);
    EXPECT_EQ(answer->manifest["overrides"], (with_earlier ? Json{{"k", "v"}} : Json::object()));
    EXPECT_EQ(answer->manifest["video_title_material_ids"], manifest["video_title_material_ids"]);
    EXPECT_TRUE(to_compact(parse_json(read_file(manifest_path)).value()["assets"]) == want);
  }
}

TEST_F(AnalyzerTest, FreshAnalysisPassesItsOwnValidator) {
  auto documents = analyze(demo(), "demo");
  ASSERT_TRUE(documents) << documents.error();
  ASSERT_TRUE(persist(demo(), *documents));
  // With the events' references handed over, and with the held events read back.
  const draft_reading::EventRefs* written = &documents->event_refs;
  for (const draft_reading::EventRefs* refs : {written, static_cast<const draft_reading::EventRefs*>(nullptr)}) {
    const ValidationResult result = validate(demo(), documents->manifest, refs);
    EXPECT_TRUE(result.valid) << to_compact(Json(to_json(result).dump()));
    EXPECT_TRUE(result.errors.empty());
    EXPECT_TRUE(result.warnings.empty());
  }
  const auto text = prewritten_text(documents->manifest["events"]);
  ASSERT_TRUE(text);
  EXPECT_TRUE(documents->event_refs == draft_reading::read_event_refs(parse_json(*text).value()));
  EXPECT_GT(documents->event_refs.size(), 0u);
}

// A draft as the editor writes it: every segment names a speed, canvas, channel mapping,
// separation, placeholder and animation of its own, text segments have no source range, and
// compound clips sit in the main draft inside a thin root.
TEST_F(AnalyzerTest, DraftWithTheEditorsWholeMemberSet) {
  const fs::path folder = library_ / "full";
  const kanvo::testing::DraftShape shape{
      .tracks = 10, .segments_per_track = 8, .materials_per_bucket = 16, .nested_drafts = 2, .nested_scale = 0.3,
      .resource_dir = folder / "media", .resource_files = 6, .thin_root = true, .text_chars = 20,
      .full_members = true};
  write_file(folder / "full/preset_draft/draft_content.json", to_compact(kanvo::testing::generate_draft(shape)));
  auto documents = analyze(folder, "full");
  ASSERT_TRUE(documents) << documents.error();
  ASSERT_TRUE(persist(folder, *documents));
  const Json manifest = parse_json(read_file(folder / "draft_template_manifest.json")).value();
  EXPECT_EQ(manifest["source"]["main_draft_json_path"], "root.materials.drafts[0].draft");
  // Two text template tracks and two audio tracks of 8 segments; on the four picture tracks every
  // fourth segment names a transition.
  std::map<std::string, int> kinds;
  for (const Json& event : manifest["events"]) ++kinds[event["kind"].get<std::string>()];
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"bgm", 16}, {"text_template", 16}, {"transition", 8}}));
  for (const Json& event : manifest["events"]) {
    if (event["kind"] != "text_template") continue;
    EXPECT_EQ(event["editable_text_material_ids"].size(), 1u) << event["event_id"];
  }
  ASSERT_EQ(manifest["tracks"].size(), 10u);
  EXPECT_EQ(manifest["tracks"][0]["segments"].size(), 8u);
  const ValidationResult result = validate(folder, manifest);
  EXPECT_TRUE(result.valid) << to_compact(Json(to_json(result).dump()));
}

TEST_F(AnalyzerTest, DraftValues) {
  struct Case {
    const char* name;
    const char* draft;
    const char* pointer;
    const char* expected;  // compact JSON
  };
  const std::vector<Case> cases = {
      {"float duration", R"({"duration":12.5,"materials":{}})", "/duration_us", "0"},
      {"negative duration", R"({"duration":-1,"materials":{}})", "/duration_us", "0"},
      {"no canvas", R"({"materials":{}})", "/canvas", "{}"},
      {"canvas not an object", R"({"canvas_config":[1],"materials":{}})", "/canvas", "[1]"},
      {"nested main draft",
       R"({"materials":{"drafts":[{"id":"d","draft":{"duration":7,"materials":{}}}]}})",
       "/source/main_draft_json_path", R"("root.materials.drafts[0].draft")"},
      {"id in audios and videos belongs to videos",
       R"({"materials":{"audios":[{"id":"x","type":"music"}],"videos":[{"id":"x"}]},
           "tracks":[{"segments":[{"material_id":"x"}]}]})",
       "/events", "[]"},
  };
  for (const auto& c : cases) {
    write_file(demo() / "demo/preset_draft/draft_content.json", c.draft);
    auto documents = analyze(demo(), "demo");
    ASSERT_TRUE(documents) << c.name << ": " << documents.error();
    EXPECT_EQ(to_compact(documents->manifest.at(Json::json_pointer(c.pointer))), c.expected) << c.name;
  }
}

// Parts larger than the steps they are compressed in: every record there, in order, in both
// kinds of text.
TEST_F(AnalyzerTest, LargeHeldPartsReadWhole) {
  constexpr int kEffects = 12000;
  std::string draft = R"({"materials":{"effects":[)";
  for (int i = 0; i < kEffects; ++i) {
    draft += (i ? R"(,{"id":"e)" : R"({"id":"e)") + std::to_string(i) + R"(","name":")" + std::string(60, 'n') +
             R"(","path":"https://example.invalid/)" + std::to_string(i) + R"(.zip"})";
  }
  draft += "]}}";
  write_file(demo() / "demo/preset_draft/draft_content.json", draft);
  auto documents = analyze(demo(), "demo");
  ASSERT_TRUE(documents) << documents.error();
  for (const bool pretty : {false, true}) {
    const auto analysis = parse_json(pretty ? to_pretty(documents->analysis) : to_compact(documents->analysis));
    const auto manifest = parse_json(pretty ? to_pretty(documents->manifest) : to_compact(documents->manifest));
    ASSERT_TRUE(analysis && manifest) << pretty;
    const Json& diagnostics = analysis->at("resource_diagnostics");
    const Json& effects = manifest->at("raw_material_buckets").at("effects");
    ASSERT_EQ(diagnostics.size(), std::size_t{kEffects});
    ASSERT_EQ(effects.size(), std::size_t{kEffects});
    for (int i = 0; i < kEffects; i += 997) {
      EXPECT_EQ(diagnostics[i].at("material_id"), "e" + std::to_string(i));
      EXPECT_EQ(diagnostics[i].at("status"), "remote");
      EXPECT_EQ(effects[i], Json({{"id", "e" + std::to_string(i)}, {"name", std::string(60, 'n')}}));
    }
  }
}

TEST_F(AnalyzerTest, Failures) {
  struct Case {
    const char* name;
    std::string draft;
    std::string expected_prefix;
  };
  // 80 KB of nesting: walks and writers recurse, so the parse must refuse it.
  const std::string deep = R"({"materials":{"videos":)" + std::string(40000, '[') + std::string(40000, ']') + "}}";
  // Read in pieces that give the text back as they go, then refused at its end: the error is the
  // one-thread reading's, of the text read again.
  std::string large = R"({"materials":{"videos":[)";
  for (int i = 0; large.size() < (std::size_t{9} << 20); ++i) {
    large += (i ? R"(,{"id":"v)" : R"({"id":"v)") + std::to_string(i) + R"(","name":")" + std::string(40, 'n') + "\"}";
  }
  large += "]}";
  const std::vector<Case> cases = {
      {"not json", "{oops", "解析完整草稿 JSON 失败："},
      {"a large draft without its last brace", large, "解析完整草稿 JSON 失败：" + parse_json(large).error()},
      {"nested 40,000 deep", deep, "解析完整草稿 JSON 失败：parse error at line 1, column "},
      {"materials missing", R"({"tracks":[]})", "完整草稿缺少 materials 对象。"},
      {"materials not an object", R"({"materials":[]})", "完整草稿缺少 materials 对象。"},
      {"conflicting assets", R"({"materials":{"stickers":[{"name":"a"},{"name":"b"}]}})",
       "模板素材 asset_ref 重复且内容冲突：sticker:demo:"},
      {"resource folder holding the package", R"({"materials":{"videos":[{"id":"V","path":"../.."}]}})",
       "资源目录包含模板资源包目录，已停止打包："},
      {"both lanes failing: the walk's error first",
       R"({"materials":{"stickers":[{"name":"a"},{"name":"b"}],"videos":[{"id":"V","path":"../.."}]}})",
       "资源目录包含模板资源包目录，已停止打包："},
  };
  for (const auto& c : cases) {
    write_file(demo() / "demo/preset_draft/draft_content.json", c.draft);
    auto documents = analyze(demo(), "demo");
    ASSERT_FALSE(documents) << c.name;
    EXPECT_TRUE(documents.error().starts_with(c.expected_prefix)) << c.name << ": " << documents.error();
  }
  // A failed run removes its staging folder.
  EXPECT_EQ(template_entries(), std::set<std::string>{"demo"});
}

TEST_F(AnalyzerTest, PackagePathThatIsAFileStopsTheAnalysis) {
  write_file(package_dir(demo(), "demo"), "not a folder");
  auto documents = analyze(demo(), "demo");
  ASSERT_FALSE(documents);
  EXPECT_EQ(documents.error(), "模板生成资源路径不是目录，无法重新分析：" +
                                   package_dir(demo(), "demo").string());
  EXPECT_EQ(read_file(package_dir(demo(), "demo")), "not a folder");
}

TEST_F(AnalyzerTest, MaterialsDeletedFromTheDraftLeaveNoPackagedFile) {
  auto first = analyze(demo(), "demo");
  ASSERT_TRUE(first && persist(demo(), *first));
  ASSERT_EQ(package_files().size(), 2u);
  write_file(demo() / "demo/preset_draft/draft_content.json",
             R"({"materials":{"audios":[{"id":"A","type":"music","path":"../Resources/bgm.mp3"}]}})");
  auto second = analyze(demo(), "demo");
  ASSERT_TRUE(second && persist(demo(), *second));
  const auto files = package_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.begin()->second, "ID3 fake music bytes\n");
}

// A failed re-analysis or a failed write keeps the stored documents and the working package.
TEST_F(AnalyzerTest, FailuresKeepTheStoredDocumentsAndPackage) {
  const fs::path draft_file = demo() / "demo/preset_draft/draft_content.json";
  const std::string original_draft = read_file(draft_file);
  const auto store_original = [&] {
    write_file(draft_file, original_draft);
    auto documents = analyze(demo(), "demo");
    return documents && persist(demo(), *documents);
  };
  const std::string changed_draft =
      R"({"materials":{"audios":[{"id":"A","type":"music","path":"../Resources/bgm.mp3"}]}})";

  struct Case {
    const char* name;
    std::function<void()> arm;  // makes one step fail
    bool needs_earlier;         // the step only exists when documents and package were stored before
  };
  const auto persist_step = [](PersistStep failing) {
    return [failing] {
      set_persist_fault_for_testing([failing](PersistStep step) -> std::error_code {
        if (step == failing) return std::make_error_code(std::errc::io_error);
        return {};
      });
    };
  };
  // The n-th document write to come to this step of the atomic writer fails there (the two
  // documents are staged at once, in either order).
  const auto write_step = [](AtomicWriteStep failing, int failing_write) {
    return [failing, failing_write] {
      auto reached = std::make_shared<int>(0);
      set_atomic_write_fault_for_testing([=](AtomicWriteStep step) -> std::error_code {
        if (step == failing && (*reached)++ == failing_write) return std::make_error_code(std::errc::io_error);
        return {};
      });
    };
  };
  const std::vector<Case> cases = {
      {"first temp file", write_step(AtomicWriteStep::WriteTemp, 0), false},
      {"first document staged", write_step(AtomicWriteStep::Commit, 0), false},
      {"second temp file", write_step(AtomicWriteStep::WriteTemp, 1), false},
      {"second document staged", write_step(AtomicWriteStep::Commit, 1), false},
      {"staging the manifest", persist_step(PersistStep::StageManifest), false},
      {"staging the analysis", persist_step(PersistStep::StageAnalysis), false},
      {"moving the old package aside", persist_step(PersistStep::RetirePackage), true},
      {"moving the new package in", persist_step(PersistStep::PlacePackage), false},
      {"keeping the old analysis", persist_step(PersistStep::KeepAnalysis), true},
      {"replacing the analysis", persist_step(PersistStep::CommitAnalysis), false},
      {"keeping the old manifest", persist_step(PersistStep::KeepManifest), true},
      {"replacing the manifest", persist_step(PersistStep::CommitManifest), false},
  };
  const fs::path manifest_path = demo() / "draft_template_manifest.json";
  const fs::path analysis_path = demo() / "draft_template_analysis.json";
  for (const bool earlier : {true, false}) {
    for (const auto& c : cases) {
      if (c.needs_earlier && !earlier) continue;
      SCOPED_TRACE(std::string(c.name) + (earlier ? " (stored before)" : " (first analysis)"));
      if (earlier) {
        ASSERT_TRUE(store_original());
      } else {
        fs::remove(manifest_path);
        fs::remove(analysis_path);
        fs::remove_all(package_dir(demo(), "demo"));
      }
      const std::optional<std::string> manifest =
          earlier ? std::optional(read_file(manifest_path)) : std::nullopt;
      const std::optional<std::string> analysis =
          earlier ? std::optional(read_file(analysis_path)) : std::nullopt;
      const auto package = package_files();
      ASSERT_EQ(package.size(), earlier ? 2u : 0u);
      const auto entries_before = template_entries();

      write_file(draft_file, changed_draft);
      auto documents = analyze(demo(), "demo");
      ASSERT_TRUE(documents) << documents.error();
      c.arm();
      const Status st = persist(demo(), *documents);
      set_atomic_write_fault_for_testing({});
      set_persist_fault_for_testing({});
      EXPECT_FALSE(st);

      if (manifest) {
        EXPECT_EQ(read_file(manifest_path), *manifest);
        EXPECT_EQ(read_file(analysis_path), *analysis);
      } else {
        EXPECT_FALSE(fs::exists(manifest_path));
        EXPECT_FALSE(fs::exists(analysis_path));
      }
      EXPECT_EQ(package_files(), package);
      // No staging folder, temporary file or backup is left beside the documents.
      EXPECT_EQ(template_entries(), entries_before);
    }
  }
  ASSERT_TRUE(store_original());
  const std::string manifest = read_file(manifest_path);
  const auto package = package_files();

  // An analysis that fails leaves everything too.
  write_file(draft_file, "{broken");
  ASSERT_FALSE(analyze(demo(), "demo"));
  EXPECT_EQ(read_file(manifest_path), manifest);
  EXPECT_EQ(package_files(), package);
}

TEST_F(AnalyzerTest, EachAnalysisStagesInAFolderOfItsOwn) {
  auto first = analyze(demo(), "demo");
  auto second = analyze(demo(), "demo");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->staged_package, second->staged_package);
  EXPECT_TRUE(fs::is_directory(first->staged_package));
  EXPECT_TRUE(fs::is_directory(second->staged_package));
  ASSERT_TRUE(persist(demo(), *second));
  // Storing one leaves the other's package alone; a run that is dropped takes its folder along.
  EXPECT_TRUE(fs::is_directory(first->staged_package));
  const fs::path dropped = first->staged_package;
  first = fail("dropped");
  EXPECT_FALSE(fs::exists(dropped));
  // Stored once; the staged package is gone, so a second store is refused, not half done.
  EXPECT_FALSE(persist(demo(), *second));
  EXPECT_EQ(package_files().size(), 2u);
  // The stored run's folder goes beside the caller's next steps, done once its last owner goes.
  second = fail("stored");
  EXPECT_EQ(template_entries(), (std::set<std::string>{"demo", "draft_template_analysis.json",
                                                       "draft_template_manifest.json"}));
}

TEST_F(AnalyzerTest, TwoStoresOfOneTemplateDoNotOverlap) {
  auto one = analyze(demo(), "demo");
  write_file(demo() / "demo/preset_draft/draft_content.json",
             R"({"materials":{"audios":[{"id":"A","type":"music","path":"../Resources/bgm.mp3"}]}})");
  auto two = analyze(demo(), "demo");
  ASSERT_TRUE(one && two);

  std::mutex mutex;
  std::vector<std::pair<std::thread::id, PersistStep>> steps;
  set_persist_fault_for_testing([&](PersistStep step) -> std::error_code {
    {
      std::lock_guard lock(mutex);
      steps.emplace_back(std::this_thread::get_id(), step);
    }
    // Leaves the other store time to start in the middle of this one, were it allowed to.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return {};
  });
  Status first_result;
  Status second_result;
  std::thread first([&] { first_result = persist(demo(), *one); });
  std::thread second([&] { second_result = persist(demo(), *two); });
  first.join();
  second.join();
  set_persist_fault_for_testing({});
  ASSERT_TRUE(first_result) << first_result.error();
  ASSERT_TRUE(second_result) << second_result.error();

  ASSERT_FALSE(steps.empty());
  std::size_t switches = 0;
  for (std::size_t i = 1; i < steps.size(); ++i) switches += steps[i].first != steps[i - 1].first;
  EXPECT_EQ(switches, 1u);
  // The documents and the package on disk all come from one and the same store.
  const std::string stored_manifest = read_file(demo() / "draft_template_manifest.json");
  const auto& last = stored_manifest == to_pretty(one->manifest) + "\n" ? *one : *two;
  EXPECT_EQ(stored_manifest, to_pretty(last.manifest) + "\n");
  EXPECT_EQ(read_file(demo() / "draft_template_analysis.json"), to_pretty(last.analysis) + "\n");
  EXPECT_EQ(package_files().size(), &last == &*one ? 2u : 1u);
}

TEST_F(AnalyzerTest, WriteJsonAtomic) {
  const fs::path target = root() / "new/folder/doc.json";
  ASSERT_TRUE(write_json_atomic(target, Json{{"b", 1}, {"a", "中文"}}));
  EXPECT_EQ(read_file(target), "{\n  \"a\": \"中文\",\n  \"b\": 1\n}\n");

  write_file(root() / "new/folder/doc.json.bak", "stale");
  ASSERT_TRUE(write_json_atomic(target, Json::array({1.0})));
  EXPECT_EQ(read_file(target), "[\n  1.0\n]\n");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(root() / "new/folder")) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"doc.json"});  // no backup, no temporary file

  const Status no_parent = write_json_atomic("doc.json", Json::object());
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error(), "输出路径缺少父目录。");

  write_file(root() / "blocker", "x");
  const Status blocked = write_json_atomic(root() / "blocker/doc.json", Json::object());
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("创建模板目录失败：")) << blocked.error();
}

}  // namespace
}  // namespace kanvo::draft_template::analyzer

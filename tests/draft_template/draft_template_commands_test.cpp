// The four draft-template commands through the registry and dispatcher the window uses, on
// a template folder in a fresh data folder. The analysis pipeline is a stand-in here that
// hands out prepared documents, so these cases pin the commands' own steps: slug checks,
// carry-over, which files are written when, and the answers' layout.
#include "draft_template/commands.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "draft_template/template_sidecars.h"
#include "base/paths.h"
#include "support/temp_app_dir.h"
#include "support/inline_json.h"

namespace kanvo::draft_template {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

using testing::parse;

// Stored documents are pretty text plus one final newline. The prepared pipeline's writes and the
// expectations both go through this helper, so a test can compare whole files byte for byte.
std::string pretty_file(const Json& value) { return to_pretty(value) + "\n"; }

// Counts what the commands ask of the pipeline and answers with what the case prepared.
struct StandInPipeline {
  // Both documents are read when a command runs, not when bind() is called, so a case may still
  // change them after SetUp.
  Json manifest;
  Json analysis;
  // When set, analyze fails with exactly this text, and a case can then check that the command
  // passes the message on unchanged.
  std::optional<std::string> analyze_error;
  // The verdict for any manifest that is a JSON object; the default is valid with no errors or
  // warnings. A manifest that is not an object never gets this verdict.
  model::ValidationResult validation{true, {}, {}};
  // The counters show which steps a command reached. A refused or failed analysis still counts,
  // because each callback counts before it does anything else.
  int analyses = 0;
  int validations = 0;
  // Counts calls, not files: persist writes two documents but adds one, and write_manifest also
  // adds one. Sidecar updates made by the commands themselves do not show up here.
  int writes = 0;

  // The callbacks capture this, so the object must stay at the same address and outlive every
  // command that holds the returned Pipeline.
  Pipeline bind() {
    Pipeline p;
    // Folder, slug and asset edits are ignored: the answer depends only on the prepared members.
    // The two remaining parts of the documents are left empty.
    p.analyze = [this](const fs::path&, std::string_view,
                       analyzer::AssetEdits*) -> Result<analyzer::AnalysisDocuments> {
      ++analyses;
      if (analyze_error) return fail(*analyze_error);
      return analyzer::AnalysisDocuments{manifest, analysis, {}, {}};
    };
    // Stores whatever documents the command hands over, so the files show the manifest after the
    // command's own additions, not the one analyze returned.
    p.persist = [this](const fs::path& dir, const analyzer::AnalysisDocuments& documents) -> Status {
      ++writes;
      write_file(dir / "draft_template_manifest.json", pretty_file(documents.manifest));
      write_file(dir / "draft_template_analysis.json", pretty_file(documents.analysis));
      return ok();
    };
    p.write_manifest = [this](const fs::path& dir, const Json& m) -> Status {
      ++writes;
      write_file(dir / "draft_template_manifest.json", pretty_file(m));
      return ok();
    };
    p.validate = [this](const fs::path&, const Json& m, const draft_reading::EventRefs*, const analyzer::AssetRefs*,
                        analyzer::EarlyDigest*) {
      ++validations;
      // Only the object check is imitated, with the same message the real validator gives for an
      // array. It comes before the prepared verdict, so a valid default cannot hide a manifest of
      // the wrong kind.
      if (!m.is_object()) return model::ValidationResult{false, {"manifest 必须是 JSON 对象。"}, {}};
      return validation;
    };
    return p;
  }
};

// Gives each test its own data folder with an existing but empty "demo" template. Sidecars and
// stored documents are added by the cases that need them.
class DraftTemplateCommandsTest : public testing::TempAppDirTest {
 protected:
  void SetUp() override {
    TempAppDirTest::SetUp();
    // The folder must exist before a command runs, since a slug without a folder is refused as an
    // unknown template.
    fs::create_directories(dir());
    // The one asset carries two keys that different steps use: carry-over matches on asset_ref
    // "t:demo:a", while a title slot in the assembly file matches on material_id "a". Its role
    // starts as "body" from "analysis", so a change by either step is visible.
    pipeline_.manifest = parse(R"({"assets":{"text_templates":[{"asset_ref":"t:demo:a","material_id":"a",)"
                               R"("text_role":"body","classification_source":"analysis"}]},)"
                               R"("overrides":{},"schema_version":1,"template_slug":"demo"})");
    pipeline_.analysis = parse(R"({"schema_version":1,"template_slug":"demo"})");
    register_draft_template_commands(registry_, pipeline_.bind());
    // The dispatcher is optional so that it can be built here, after the commands are in the
    // registry.
    dispatcher_.emplace(registry_, runtime_, bridge::InjectedState{});
  }

  fs::path dir() const { return app_data() / "video-templates-local" / "demo"; }
  fs::path manifest_file() const { return dir() / "draft_template_manifest.json"; }
  fs::path analysis_file() const { return dir() / "draft_template_analysis.json"; }
  // The two sidecars are named after the slug, while the manifest and analysis documents have
  // fixed names in each template folder.
  fs::path template_file() const { return dir() / "demo.template.json"; }
  fs::path assembly_file() const { return dir() / "demo.assembly.json"; }

  bridge::Answer call(std::string_view name, const Json& args) { return dispatcher_->call(name, args); }

  // A resolved answer as JSON; fails the test on a rejection.
  Json resolved(std::string_view name, const Json& args) {
    // Uses EXPECT because gtest's ASSERT macros return without a value and so cannot be used in a
    // function that returns Json. After a rejection the caller goes on with a null Json, and the
    // test is already marked as failed.
    const auto answer = call(name, args);
    EXPECT_TRUE(answer.resolved) << answer.message;
    return answer.resolved ? parse(answer.json) : Json();
  }

  // The manifest travels as a string of JSON text inside the arguments, not as a nested object, so
  // the command has to parse it itself.
  Json save_args(const Json& manifest) { return Json{{"slug", "demo"}, {"manifestJson", to_compact(manifest)}}; }

  // Declared first and therefore destroyed last: the callbacks held through registry_ point into
  // this object. The dispatcher, built on the registry and runtime, goes first for the same
  // reason.
  StandInPipeline pipeline_;
  bridge::CommandRegistry registry_;
  bridge::TaskRuntime runtime_;
  std::optional<bridge::Dispatcher> dispatcher_;
};

TEST_F(DraftTemplateCommandsTest, RegistersFourLaneCommands) {
  for (const char* name : {"analyze_draft_template", "load_draft_template_editor", "validate_draft_template_manifest",
                           "save_draft_template_manifest"}) {
    // ASSERT stops the test here when a command is missing, since the next line dereferences the
    // result of find.
    ASSERT_NE(registry_.find(name), nullptr) << name;
    EXPECT_EQ(registry_.find(name)->mode, bridge::ExecMode::Lane) << name;
  }
  // Together with the four names above, the count makes sure nothing else gets registered.
  EXPECT_EQ(registry_.size(), 4u);
}

TEST_F(DraftTemplateCommandsTest, RefusesBadSlugsBeforeTouchingAnything) {
  // With a folder "x" in the library, a check that cut "../x" down to its last part would find a
  // template and go on. The case therefore proves that the slug is refused as a whole.
  fs::create_directories(app_data() / "video-templates-local" / "x");
  struct Case {
    const char* name;
    std::string slug;
    std::string message;
  };
  // Blanks around a slug are trimmed first: "  " becomes empty and invalid, and " nowhere " is
  // looked up and reported as "nowhere". The Nul case passes the length 6 explicitly, because a
  // plain C string would end after "demo" and name the existing template.
  const std::vector<Case> cases = {
      {"Empty", "  ", "视频模板名称无效。"},
      {"ClimbsOut", "../x", "视频模板名称无效。"},
      {"Dot", ".", "视频模板名称无效。"},
      {"Nul", std::string("demo\0x", 6), "视频模板名称无效。"},
      {"Backslash", "a\\b", "视频模板名称无效。"},
      {"Missing", " nowhere ", "未找到本地 AI 剪辑模板：nowhere"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* command : {"analyze_draft_template", "load_draft_template_editor"}) {
      const auto answer = call(command, Json{{"slug", c.slug}});
      EXPECT_FALSE(answer.resolved);
      EXPECT_EQ(answer.message, c.message) << command;
    }
    // These two also take manifestJson. An object that parses is passed, so the slug is the only
    // thing left to refuse.
    for (const char* command : {"validate_draft_template_manifest", "save_draft_template_manifest"}) {
      const auto answer = call(command, Json{{"slug", c.slug}, {"manifestJson", "{}"}});
      EXPECT_FALSE(answer.resolved);
      EXPECT_EQ(answer.message, c.message) << command;
    }
  }
  // The counters only go up, so a sum of zero means that each of them is zero.
  EXPECT_EQ(pipeline_.analyses + pipeline_.validations + pipeline_.writes, 0);
  // The template folder started empty, so this also rules out sidecars or documents written
  // outside the pipeline.
  EXPECT_TRUE(fs::is_empty(dir()));
}

// Follows one full analysis: the ai_usage notes come from the template file, the title from the
// assembly file's slot, both documents are stored and both sidecars are updated. The slug is
// passed with blanks to show that the trimmed form is used for the paths.
TEST_F(DraftTemplateCommandsTest, AnalyseWithoutEarlierManifestStoresBothAndMarksThePair) {
  write_file(template_file(), R"({"ai_usage":{"goal":"g"},"template_kind":"ordinary"})");
  write_file(assembly_file(), R"({"title_slots":[{"material_id":"a","sample_text":" 片名 "}]})");
  const auto answer = call("analyze_draft_template", Json{{"slug", " demo "}});
  ASSERT_TRUE(answer.resolved) << answer.message;

  // The expected manifest is the analysed one plus the command's additions. Slot material "a"
  // matches the asset's material_id, so its role turns from "body" to "title", and the sample text
  // " 片名 " is trimmed to give the display name.
  Json manifest = pipeline_.manifest;
  manifest["ai_usage"] = parse(R"({"goal":"g"})");
  manifest["video_title_material_ids"] = parse(R"(["a"])");
  auto& title = manifest["assets"]["text_templates"][0];
  title["text_role"] = "title";
  title["classification_source"] = "assembly_title_slot";
  title["classification_confidence"] = "high";
  title["classification_reason"] = "客户端标题槽位已确认该文字属于视频标题。";
  title["display_name"] = "片名";
  // Compared as text, not as parsed JSON, because the order of the top-level keys is part of what
  // is pinned: manifest, analysis, the three paths, then validation with valid before errors and
  // warnings.
  EXPECT_EQ(answer.json, "{\"manifest\":" + to_compact(manifest) + ",\"analysis\":" +
                             to_compact(pipeline_.analysis) + ",\"template_dir\":" + to_compact(Json(display_path(dir()))) +
                             ",\"manifest_path\":" + to_compact(Json(display_path(manifest_file()))) +
                             ",\"analysis_path\":" + to_compact(Json(display_path(analysis_file()))) +
                             R"(,"validation":{"valid":true,"errors":[],"warnings":[]}})");
  // The stored manifest includes the notes and the title classification, so these must be added
  // before persist is called.
  EXPECT_EQ(read_file(manifest_file()), pretty_file(manifest));
  EXPECT_EQ(read_file(analysis_file()), pretty_file(pipeline_.analysis));
  // The template file said "ordinary" before. Analysing turns it into "replica" and gives the
  // assembly file, which had no version, schema_version 2.
  EXPECT_EQ(parse(read_file(template_file()))["template_kind"], "replica");
  EXPECT_EQ(parse(read_file(assembly_file()))["schema_version"], 2);
}

// The answer is written straight from the documents; it must be the text of the record form.
TEST(DraftTemplateAnswerText, EqualsTheRecordFormWritten) {
  // The values are picked for what a hand-made writer can get wrong: keys out of sorted order, a
  // quote inside a key, a control character, negative zero, nested empty containers, and paths
  // holding quotes, a backslash and a line break.
  model::EditorResponse response{
      .manifest = parse(R"({"z":[1,2.5,-0.0,null,true],"a":{"quote\"":"\u0001/é","nested":{"b":[],"a":{}}}})"),
      .analysis = parse(R"([{"k":"v"},"text",7])"),
      .template_dir = "/data/视频\"模板",
      .manifest_path = "C:\\x\ny",
      .analysis_path = "",
      .validation = {false, {"错误 \"一\""}, {"warning\t2", "三"}},
  };
  // Given up, the response frees its documents' parts as they are written: the same text.
  const auto given_up = [](model::EditorResponse r) { return model::to_answer_text(std::move(r)); };
  // The response is passed as an lvalue here and must stay whole, since the right-hand side and
  // the later checks read it again. given_up takes its parameter by value, so moving from that
  // copy leaves this one untouched.
  EXPECT_EQ(model::to_answer_text(response), to_compact(model::to_answer_json(response)));
  EXPECT_EQ(given_up(response), to_compact(model::to_answer_json(response)));
  // Second round with the smallest documents, a null and an empty object, and with empty error and
  // warning lists.
  response.manifest = Json();
  response.analysis = Json::object();
  response.validation = {true, {}, {}};
  EXPECT_EQ(model::to_answer_text(response), to_compact(model::to_answer_json(response)));
  EXPECT_EQ(given_up(response), to_compact(model::to_answer_json(response)));
  // Prewritten parts hold finished JSON text. They must come out as plain JSON, not as quoted
  // strings, both as a member inside a document and as a whole document.
  response.manifest = Json{{"events", prewritten_json(R"([{"b":1},"x"])")}, {"a", Json::array()}};
  response.analysis = prewritten_json(R"({"k":[]})");
  EXPECT_EQ(given_up(response), model::to_answer_text(response));
  EXPECT_EQ(given_up(response), to_compact(model::to_answer_json(response)));
}

TEST_F(DraftTemplateCommandsTest, AnalyseCarriesEditsFromAnEarlierManifestOnly) {
  struct Case {
    const char* name;
    std::optional<std::string> earlier;
    std::string expected_assets;
    std::string expected_overrides;
  };
  // Expected texts have their keys in sorted order, as to_compact writes them. A broken earlier
  // manifest gives the same result as none, not an error. In the last case explicit nulls count as
  // edits: enabled is added as null, and null replaces the analysed empty overrides.
  const std::vector<Case> cases = {
      {"NoEarlier", std::nullopt,
       R"({"text_templates":[{"asset_ref":"t:demo:a","classification_source":"analysis","material_id":"a","text_role":"body"}]})",
       "{}"},
      {"BrokenEarlier", "{\"overrides\":",
       R"({"text_templates":[{"asset_ref":"t:demo:a","classification_source":"analysis","material_id":"a","text_role":"body"}]})",
       "{}"},
      {"UserClassifiedAndNullOverrides",
       R"({"assets":{"text_templates":[{"asset_ref":"t:demo:a","classification_source":"user","text_role":"title","enabled":null}]},"overrides":null})",
       R"({"text_templates":[{"asset_ref":"t:demo:a","classification_source":"user","enabled":null,"material_id":"a","text_role":"title"}]})",
       "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each analysis stores a manifest, which would become the next case's earlier one if it
    // stayed. The no-earlier case depends on this.
    fs::remove(manifest_file());
    if (c.earlier) write_file(manifest_file(), *c.earlier);
    const Json answer = resolved("analyze_draft_template", Json{{"slug", "demo"}});
    EXPECT_EQ(to_compact(answer["manifest"]["assets"]), c.expected_assets);
    EXPECT_EQ(to_compact(answer["manifest"]["overrides"]), c.expected_overrides);
    EXPECT_EQ(read_file(manifest_file()), pretty_file(answer["manifest"]));
  }
}

// Both sources speak about the same asset: the slot wants "title", the earlier manifest says
// "body" from "agent". The result is decided field by field, with earlier values on top and the
// slot's values left where the earlier asset has none. The list of title materials still names
// "a", as it follows the slot and not the asset's role.
TEST_F(DraftTemplateCommandsTest, EarlierUserClassificationBeatsTheTitleSlot) {
  write_file(assembly_file(), R"({"title_slots":[{"material_id":"a","sample_text":"片名"}]})");
  write_file(manifest_file(), R"({"assets":{"text_templates":[{"asset_ref":"t:demo:a","classification_source":"agent",)"
                              R"("text_role":"body","classification_reason":"r","display_name":"正文"}]}})");
  const Json answer = resolved("analyze_draft_template", Json{{"slug", "demo"}});
  const Json& asset = answer["manifest"]["assets"]["text_templates"][0];
  EXPECT_EQ(asset["text_role"], "body");
  EXPECT_EQ(asset["classification_source"], "agent");
  EXPECT_EQ(asset["classification_reason"], "r");
  EXPECT_EQ(asset["classification_confidence"], "high") << "not in the earlier asset, so the slot's value stays";
  EXPECT_EQ(asset["display_name"], "正文");
  EXPECT_EQ(answer["manifest"]["video_title_material_ids"], parse(R"(["a"])"));
}

// Analysis fails before anything is stored, so the old manifest keeps its bytes and the template
// file is not marked as a replica either.
TEST_F(DraftTemplateCommandsTest, FailedAnalysisLeavesDocumentsAsTheyWere) {
  write_file(manifest_file(), "{\"old\":1}");
  write_file(template_file(), "{}");
  pipeline_.analyze_error = "完整草稿缺少 materials 对象。";
  const auto answer = call("analyze_draft_template", Json{{"slug", "demo"}});
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.message, "完整草稿缺少 materials 对象。");
  EXPECT_EQ(read_file(manifest_file()), "{\"old\":1}");
  EXPECT_EQ(read_file(template_file()), "{}");
  EXPECT_EQ(pipeline_.writes, 0);
}

// Calls carry_over_edits directly, without a command or pipeline, to pin which fields move from an
// earlier manifest to a fresh one and how their assets are paired.
TEST_F(DraftTemplateCommandsTest, CarryOverTable) {
  struct Case {
    const char* name;
    std::string earlier;
    std::string fresh;
    std::string expected;
  };
  // These six fields are carried whatever the earlier classification_source says.
  const std::string six =
      R"("enabled":false,"display_name":"D","usage_note":"U","text_capacity":3,"recommended_min_chars":1,"recommended_max_chars":9)";
  // These five, and classification_source itself, are carried only when the earlier source is
  // "user" or "agent". With the six above that makes the twelve of the first case.
  const std::string classification =
      R"("text_role":"title","duration_policy":"fixed","custom_duration_ms":500,"classification_confidence":"high","classification_reason":"R")";
  // Every field shared with the earlier asset has a different value here, such as "body" against
  // "title" or true against false, so the result shows which side won.
  const std::string analysed =
      R"("asset_ref":"r","text_role":"body","duration_policy":"follow","classification_source":"analysis","enabled":true)";
  // The source is compared case-sensitively, so "User" does not count as "user". A fresh asset
  // whose asset_ref is missing or not a string looks for an earlier "" reference: {"id":1} and the
  // one with 7 both get "e". The earlier asset with reference 5 is passed over, or its "n" would
  // have won as the first.
  const std::vector<Case> cases = {
      {"UserTakesAllTwelve", R"({"assets":{"g":[{"asset_ref":"r","classification_source":"user",)" + six + "," +
                                 classification + "}]}}",
       R"({"assets":{"g":[{)" + analysed + "}]}}",
       R"({"assets":{"g":[{"asset_ref":"r","classification_confidence":"high","classification_reason":"R",)"
       R"("classification_source":"user","custom_duration_ms":500,"display_name":"D","duration_policy":"fixed",)"
       R"("enabled":false,"recommended_max_chars":9,"recommended_min_chars":1,"text_capacity":3,"text_role":"title","usage_note":"U"}]}})"},
      {"AgentCountsAsUser", R"({"assets":{"g":[{"asset_ref":"r","classification_source":"agent","text_role":"title"}]}})",
       R"({"assets":{"g":[{)" + analysed + "}]}}",
       R"({"assets":{"g":[{"asset_ref":"r","classification_source":"agent","duration_policy":"follow","enabled":true,"text_role":"title"}]}})"},
      {"OtherSourceTakesOnlyTheSix", R"({"assets":{"g":[{"asset_ref":"r","classification_source":"User",)" + six + "," +
                                         classification + "}]}}",
       R"({"assets":{"g":[{)" + analysed + "}]}}",
       R"({"assets":{"g":[{"asset_ref":"r","classification_source":"analysis","display_name":"D","duration_policy":"follow",)"
       R"("enabled":false,"recommended_max_chars":9,"recommended_min_chars":1,"text_capacity":3,"text_role":"body","usage_note":"U"}]}})"},
      {"NoSourceTakesOnlyTheSix", R"({"assets":{"g":[{"asset_ref":"r","text_role":"title","usage_note":"U"}]}})",
       R"({"assets":{"g":[{)" + analysed + "}]}}",
       R"({"assets":{"g":[{"asset_ref":"r","classification_source":"analysis","duration_policy":"follow","enabled":true,"text_role":"body","usage_note":"U"}]}})"},
      {"EnabledNullCarried", R"({"assets":{"g":[{"asset_ref":"r","enabled":null}]}})",
       R"({"assets":{"g":[{"asset_ref":"r","enabled":true}]}})", R"({"assets":{"g":[{"asset_ref":"r","enabled":null}]}})"},
      {"DuplicateRefsTakeTheFirstEarlier",
       R"({"assets":{"g":[{"asset_ref":"r","usage_note":"first"},{"asset_ref":"r","usage_note":"second"}]}})",
       R"({"assets":{"g":[{"asset_ref":"r"},{"asset_ref":"r"}]}})",
       R"({"assets":{"g":[{"asset_ref":"r","usage_note":"first"},{"asset_ref":"r","usage_note":"first"}]}})"},
      {"MissingRefMatchesEmptyRef", R"({"assets":{"g":[{"asset_ref":5,"usage_note":"n"},{"asset_ref":"","usage_note":"e"}]}})",
       R"({"assets":{"g":[{"id":1},{"asset_ref":7}]}})",
       R"({"assets":{"g":[{"id":1,"usage_note":"e"},{"asset_ref":7,"usage_note":"e"}]}})"},
      {"OnlySameGroupMatches", R"({"assets":{"h":[{"asset_ref":"r","usage_note":"n"}],"g":{"asset_ref":"r"}}})",
       R"({"assets":{"g":[{"asset_ref":"r"}]}})", R"({"assets":{"g":[{"asset_ref":"r"}]}})"},
      {"NonObjectAssetLeftAlone", R"({"assets":{"g":[{"asset_ref":"","usage_note":"n"}]}})",
       R"({"assets":{"g":["x",null]}})", R"({"assets":{"g":["x",null]}})"},
      {"NoMatchKeepsAnalysed", R"({"assets":{"g":[{"asset_ref":"other","usage_note":"n"}]}})",
       R"({"assets":{"g":[{"asset_ref":"r"}]}})", R"({"assets":{"g":[{"asset_ref":"r"}]}})"},
      {"OverridesNullCarried", R"({"overrides":null})", R"({"overrides":{}})", R"({"overrides":null})"},
      {"OverridesAddedWhereMissing", R"({"overrides":{"k":[1]}})", R"({})", R"({"overrides":{"k":[1]}})"},
      {"NoOverridesKeepsAnalysed", R"({})", R"({"overrides":{}})", R"({"overrides":{}})"},
      {"EarlierNotObject", R"([1])", R"({"overrides":{}})", R"({"overrides":{}})"},
      {"FreshNotObject", R"({"overrides":1})", R"([])", R"([])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json fresh = parse(c.fresh);
    // The fresh manifest is changed in place; the earlier one is only read.
    carry_over_edits(parse(c.earlier), fresh);
    // The expected text is parsed and written again, so key order and spacing in the table do not
    // matter.
    EXPECT_EQ(to_compact(fresh), to_compact(parse(c.expected)));
    // The command reads only what the carrying needs of the earlier manifest.
    const auto kept = parse_json_kept(c.earlier, earlier_manifest_rules());
    // Reading by the rules must succeed for every earlier text in the table, including the array
    // [1] and the empty object.
    ASSERT_TRUE(kept.has_value());
    // The first run has already changed its copy, so the second needs a fresh parse; otherwise
    // carried values would be there before the call.
    Json from_kept = parse(c.fresh);
    carry_over_edits(*kept, from_kept);
    EXPECT_EQ(to_compact(from_kept), to_compact(parse(c.expected))) << "from the kept parts";
  }
}

TEST_F(DraftTemplateCommandsTest, LoadWithBothDocumentsRewritesNeither) {
  // Stored as compact text on purpose: a rewrite would produce the pretty form and change the
  // bytes even if the content were equal.
  const std::string stored_manifest = R"({"assets":{"text_templates":[{"material_id":"a"}]},"template_slug":"demo"})";
  const std::string stored_analysis = R"({"notes":[]})";
  write_file(manifest_file(), stored_manifest);
  write_file(analysis_file(), stored_analysis);
  write_file(template_file(), R"({"ai_usage":"notes"})");
  write_file(assembly_file(), R"({"title_slots":[{"material_id":"a"}]})");

  const Json answer = resolved("load_draft_template_editor", Json{{"slug", "demo"}});
  // Notes and title slots are merged into the answer only. The stored manifest has no ai_usage and
  // keeps its bytes, as checked below.
  EXPECT_EQ(answer["manifest"]["ai_usage"], "notes");
  EXPECT_EQ(answer["manifest"]["video_title_material_ids"], parse(R"(["a"])"));
  EXPECT_EQ(answer["manifest"]["assets"]["text_templates"][0]["text_role"], "title");
  EXPECT_EQ(answer["analysis"], parse(stored_analysis));
  EXPECT_EQ(read_file(manifest_file()), stored_manifest);
  EXPECT_EQ(read_file(analysis_file()), stored_analysis);
  EXPECT_EQ(pipeline_.analyses + pipeline_.writes, 0);
  EXPECT_EQ(pipeline_.validations, 1);
  EXPECT_EQ(parse(read_file(template_file()))["template_kind"], "replica") << "the pair is still marked";
}

TEST_F(DraftTemplateCommandsTest, LoadAnalysesWhenADocumentIsMissingAndDropsEdits) {
  // Only the manifest exists, and one missing document is enough to trigger a new analysis. Unlike
  // the analyse command, loading does not carry over the overrides or the usage note stored here.
  write_file(manifest_file(), R"({"overrides":{"kept":false},"assets":{"text_templates":[{"asset_ref":"t:demo:a","usage_note":"n"}]}})");
  const Json answer = resolved("load_draft_template_editor", Json{{"slug", "demo"}});
  EXPECT_EQ(pipeline_.analyses, 1);
  // Without sidecars nothing is merged in, so the answer equals the analysed manifest exactly.
  EXPECT_EQ(answer["manifest"], pipeline_.manifest);
  EXPECT_EQ(read_file(manifest_file()), pretty_file(pipeline_.manifest));
  EXPECT_EQ(read_file(analysis_file()), pretty_file(pipeline_.analysis));
}

// Both files exist, so loading reads them and reports the one that does not parse. The analyse
// command treats a broken manifest as absent instead. Only the start of the message is compared,
// because details of the parse error follow it.
TEST_F(DraftTemplateCommandsTest, LoadFailsOnABrokenStoredDocumentWithoutAnalysing) {
  write_file(manifest_file(), "{");
  write_file(analysis_file(), "{}");
  const auto answer = call("load_draft_template_editor", Json{{"slug", "demo"}});
  EXPECT_FALSE(answer.resolved);
  EXPECT_TRUE(answer.message.starts_with("解析模板文件失败（" + display_path(manifest_file()) + "）：")) << answer.message;
  EXPECT_EQ(pipeline_.analyses, 0);
}

TEST_F(DraftTemplateCommandsTest, ValidateAddsTheSlugCheckAndWritesNothing) {
  struct Case {
    const char* name;
    std::string manifest_json;
    std::optional<std::string> analysis;  // stored analysis document
    bool resolved;
    std::string expected;  // validation and analysis as compact JSON, or the message prefix
  };
  // The slug check adds its error after the validator's, so an array gets both. The manifest's
  // slug is not trimmed, so " demo" does not match, although the slug argument may have blanks.
  // Without a stored analysis the answer holds an empty object; broken JSON in either document
  // rejects the call.
  const std::vector<Case> cases = {
      {"Array", "[1]", std::nullopt, true,
       R"({"analysis":{},"validation":{"valid":false,"errors":["manifest 必须是 JSON 对象。","模板清单的 template_slug 与当前本地模板不一致。"],"warnings":[]}})"},
      {"SlugWithBlanks", R"({"template_slug":" demo"})", R"({"a":1})", true,
       R"({"analysis":{"a":1},"validation":{"valid":false,"errors":["模板清单的 template_slug 与当前本地模板不一致。"],"warnings":[]}})"},
      {"Matching", R"({"template_slug":"demo"})", std::nullopt, true,
       R"({"analysis":{},"validation":{"valid":true,"errors":[],"warnings":[]}})"},
      {"NotJson", "{x", std::nullopt, false, "解析完整草稿模板清单失败："},
      {"BrokenAnalysis", R"({"template_slug":"demo"})", "[", false, "解析模板文件失败（"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An analysis left by the case before would show up in the answer, for example {"a":1} in the
    // Matching case, which expects an empty object.
    fs::remove(analysis_file());
    if (c.analysis) write_file(analysis_file(), *c.analysis);
    const auto answer = call("validate_draft_template_manifest", Json{{"slug", "demo"}, {"manifestJson", c.manifest_json}});
    ASSERT_EQ(answer.resolved, c.resolved) << answer.message;
    if (!c.resolved) {
      EXPECT_TRUE(answer.message.starts_with(c.expected)) << answer.message;
      // The message must be longer than the prefix, so some detail about the failure has to follow
      // it.
      EXPECT_GT(answer.message.size(), c.expected.size());
      continue;
    }
    const Json got = parse(answer.json);
    // Only these two members are compared, as the answer's paths depend on the temporary folder.
    EXPECT_EQ(to_compact(Json{{"analysis", got["analysis"]}, {"validation", got["validation"]}}),
              to_compact(parse(c.expected)));
    EXPECT_EQ(got["manifest"], parse(c.manifest_json));
  }
  EXPECT_FALSE(fs::exists(manifest_file()));
  EXPECT_EQ(pipeline_.writes, 0);
}

// A foreign slug is only a validation error in the validate command, but here it rejects the call.
// It is checked first, so the validator never runs and the notes in the template file stay "old".
TEST_F(DraftTemplateCommandsTest, SaveRefusesAForeignSlugBeforeValidating) {
  write_file(template_file(), R"({"ai_usage":"old"})");
  const auto answer = call("save_draft_template_manifest", save_args(parse(R"({"template_slug":"other","ai_usage":"new"})")));
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.message, "模板清单的 template_slug 与当前本地模板不一致。");
  EXPECT_EQ(pipeline_.validations, 0);
  EXPECT_FALSE(fs::exists(manifest_file()));
  EXPECT_EQ(read_file(template_file()), R"({"ai_usage":"old"})");
}

TEST_F(DraftTemplateCommandsTest, SaveJoinsValidatorErrorsAndStoresNothing) {
  // Errors are joined with "；" and each keeps its own full stop, which gives "。；" between them.
  // The warning "w" does not appear in the message.
  pipeline_.validation = {false, {"schema_version 必须为 1。", "manifest 缺少 tracks 数组。"}, {"w"}};
  const auto answer = call("save_draft_template_manifest", save_args(parse(R"({"template_slug":"demo"})")));
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.message, "模板清单校验失败：schema_version 必须为 1。；manifest 缺少 tracks 数组。");
  EXPECT_FALSE(fs::exists(manifest_file()));
  EXPECT_EQ(pipeline_.writes, 0);
}

// Warnings do not block a save. The manifest's ai_usage goes into the template file, the opposite
// direction to loading, where the template file's notes go into the manifest.
TEST_F(DraftTemplateCommandsTest, SaveWithWarningsStoresTheManifestAndTheNotes) {
  pipeline_.validation = {true, {}, {"manifest 没有 resource_package.resources。"}};
  write_file(template_file(), R"({"ai_usage":"old","name":"n"})");
  write_file(assembly_file(), R"({"title_slots":[]})");
  const Json manifest = parse(R"({"template_slug":"demo","ai_usage":{"goal":"new"},"z":[1.5]})");
  const Json answer = resolved("save_draft_template_manifest", save_args(manifest));
  EXPECT_EQ(answer["manifest"], manifest);
  EXPECT_EQ(answer["analysis"], Json::object());
  EXPECT_EQ(to_compact(answer["validation"]),
            R"({"errors":[],"valid":true,"warnings":["manifest 没有 resource_package.resources。"]})");
  EXPECT_EQ(pipeline_.validations, 2) << "checked before storing and again for the answer";
  EXPECT_EQ(read_file(manifest_file()), pretty_file(manifest));
  // The whole text is compared: "ai_usage" is replaced, the unrelated "name" survives, and the
  // manifest file name, schema version and kind are added.
  EXPECT_EQ(read_file(template_file()),
            "{\n  \"ai_usage\": {\n    \"goal\": \"new\"\n  },\n  \"draft_template_manifest_file\": "
            "\"draft_template_manifest.json\",\n  \"name\": \"n\",\n  \"schema_version\": 2,\n"
            "  \"template_kind\": \"replica\"\n}\n");
  EXPECT_EQ(parse(read_file(assembly_file()))["template_kind"], "replica");
}

// Pins the order of a save: manifest first, then the template file, then the assembly file. The
// template file holds an array, so the call is rejected there, with the manifest already stored
// and the assembly file not yet touched. A rejected save can therefore leave a new manifest
// behind.
TEST_F(DraftTemplateCommandsTest, SaveReportsASidecarFailureAfterStoringTheManifest) {
  write_file(template_file(), "[]");
  write_file(assembly_file(), R"({"title_slots":[]})");
  const auto answer = call("save_draft_template_manifest", save_args(parse(R"({"template_slug":"demo","ai_usage":1})")));
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.message, "模板参数不是 JSON 对象：" + display_path(template_file()));
  EXPECT_TRUE(fs::exists(manifest_file()));
  EXPECT_EQ(read_file(assembly_file()), R"({"title_slots":[]})");
}

}  // namespace
}  // namespace kanvo::draft_template

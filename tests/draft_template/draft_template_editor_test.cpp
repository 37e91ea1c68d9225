// The draft-template commands with the real analysis and validator, through the dispatcher,
// on a copy of the fixture template folder.
#include "draft_template/commands.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_app_dir.h"
#include "support/inline_json.h"

namespace kanvo::draft_template {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// KANVO_SOURCE_DIR is set by the build, so the fixtures are found whatever the working directory
// is. The tests only read from here and change the copy.
const fs::path kEditorFixtures = fs::path(KANVO_SOURCE_DIR) / "tests/draft_template/fixtures";

using testing::parse;

// Runs the same commands as the tests with prepared documents, but nothing is counted here: the
// checks rest on answers and files alone.
class DraftTemplateEditorTest : public testing::TempAppDirTest {
 protected:
  void SetUp() override {
    TempAppDirTest::SetUp();
    const fs::path library = app_data() / "video-templates-local";
    fs::create_directories(library);
    // The target folder already exists, so the recursive copy puts the fixture's contents into it,
    // and its template folder ends up at the path dir() returns.
    fs::copy(kEditorFixtures / "video-templates-local", library, fs::copy_options::recursive);
    // No pipeline is passed, so the commands use their default one with the real analysis and
    // validator.
    register_draft_template_commands(registry_);
    dispatcher_.emplace(registry_, runtime_, bridge::InjectedState{});
  }

  fs::path dir() const { return app_data() / "video-templates-local" / "demo"; }
  fs::path manifest_file() const { return dir() / "draft_template_manifest.json"; }
  fs::path analysis_file() const { return dir() / "draft_template_analysis.json"; }

  bridge::Answer call(std::string_view name, const Json& args) { return dispatcher_->call(name, args); }

  Json resolved(std::string_view name, const Json& args) {
    const auto answer = call(name, args);
    EXPECT_TRUE(answer.resolved) << answer.message;
    return answer.resolved ? parse(answer.json) : Json();
  }

  // Also used for its side effect: it leaves both documents stored in the template folder, which
  // several tests need as their starting point.
  Json analysed() { return resolved("analyze_draft_template", Json{{"slug", "demo"}}); }

  bridge::CommandRegistry registry_;
  bridge::TaskRuntime runtime_;
  std::optional<bridge::Dispatcher> dispatcher_;
};

TEST_F(DraftTemplateEditorTest, AnalyseStoresValidDocumentsAndMarksThePair) {
  // Written before analysing, so the notes have to reach the manifest and the kind has to change
  // from "ordinary" to "replica".
  write_file(dir() / "demo.template.json", R"({"ai_usage":{"goal":"g"},"template_kind":"ordinary"})");
  const Json answer = analysed();
  EXPECT_EQ(answer["validation"], parse(R"({"valid":true,"errors":[],"warnings":[]})"));
  EXPECT_EQ(answer["manifest"]["template_slug"], "demo");
  EXPECT_EQ(answer["manifest"]["ai_usage"], parse(R"({"goal":"g"})"));
  // Both sides are compared as parsed JSON: this checks that the stored and answered documents
  // agree, not how they are laid out.
  EXPECT_EQ(parse(read_file(manifest_file())), answer["manifest"]);
  EXPECT_EQ(parse(read_file(analysis_file())), answer["analysis"]);
  EXPECT_EQ(parse(read_file(dir() / "demo.template.json"))["template_kind"], "replica");
}

TEST_F(DraftTemplateEditorTest, ReanalysisKeepsEditsAndOverrides) {
  Json manifest = analysed()["manifest"];
  ASSERT_TRUE(manifest["assets"].is_object());
  std::string group;
  // Finds a usable group instead of naming one, so the test does not depend on how the fixture's
  // assets are grouped. The loop does not stop at the first hit, so the last matching group is
  // used.
  for (auto it = manifest["assets"].begin(); it != manifest["assets"].end(); ++it) {
    if (it.value().is_array() && !it.value().empty() && it.value()[0].contains("asset_ref")) group = it.key();
  }
  ASSERT_FALSE(group.empty()) << "the fixture catalogues at least one asset";
  // A reference into manifest, so the edits below change the document that is written back.
  Json& asset = manifest["assets"][group][0];
  asset["usage_note"] = "用户说明";
  // Null is a value of its own here: it must come back as null and not be replaced by the analysed
  // value, and the same goes for overrides.
  asset["enabled"] = nullptr;
  manifest["overrides"] = nullptr;
  write_file(manifest_file(), to_pretty(manifest) + "\n");

  // The second run reads the edited file as the earlier manifest and carries the edits over by
  // asset_ref. The same index can be checked because the draft has not changed between the runs.
  const Json again = analysed();
  EXPECT_EQ(again["manifest"]["assets"][group][0]["usage_note"], "用户说明");
  EXPECT_TRUE(again["manifest"]["assets"][group][0]["enabled"].is_null());
  EXPECT_TRUE(again["manifest"]["overrides"].is_null());
}

TEST_F(DraftTemplateEditorTest, AnalyseReplacesABrokenManifest) {
  // The text breaks off after the key, so nothing can be carried over. Analysing still succeeds,
  // with empty overrides, and replaces the file with one that parses.
  write_file(manifest_file(), "{\"overrides\":");
  const Json answer = analysed();
  EXPECT_EQ(answer["manifest"]["overrides"], Json::object());
  EXPECT_EQ(parse(read_file(manifest_file())), answer["manifest"]);
}

TEST_F(DraftTemplateEditorTest, LoadWithBothDocumentsRewritesNeither) {
  analysed();
  const std::string manifest = read_file(manifest_file());
  const std::string analysis = read_file(analysis_file());
  // Written after both documents were stored and read, so the note can only reach the answer by
  // being merged during the load. The stored manifest must not pick it up.
  write_file(dir() / "demo.template.json", R"({"ai_usage":"说明"})");
  const Json answer = resolved("load_draft_template_editor", Json{{"slug", "demo"}});
  EXPECT_EQ(answer["manifest"]["ai_usage"], "说明");
  EXPECT_EQ(read_file(manifest_file()), manifest);
  EXPECT_EQ(read_file(analysis_file()), analysis);
}

// The real validator has to give the same object error that the prepared pipeline imitates,
// followed by the slug error the command adds.
TEST_F(DraftTemplateEditorTest, ValidateAnArray) {
  const Json answer = resolved("validate_draft_template_manifest", Json{{"slug", "demo"}, {"manifestJson", "[]"}});
  EXPECT_EQ(answer["validation"],
            parse(R"({"valid":false,"errors":["manifest 必须是 JSON 对象。","模板清单的 template_slug 与当前本地模板不一致。"],"warnings":[]})"));
  EXPECT_EQ(answer["analysis"], Json::object());
  EXPECT_FALSE(fs::exists(manifest_file()));
}

TEST_F(DraftTemplateEditorTest, SaveChecksSlugThenValidatorAndStoresWithWarnings) {
  const Json fresh = analysed()["manifest"];
  struct Case {
    const char* name;
    Json manifest;
    std::optional<std::string> message;  // nullopt: saved
  };
  Json foreign = fresh;
  foreign["template_slug"] = "other";
  // A wrong schema version would also fail validation. The case expects the slug message alone,
  // which shows that the slug is checked first.
  foreign["schema_version"] = 2;
  Json two_errors = fresh;
  // The version must be the number 1, so the string "1" is an error. With tracks removed as well,
  // the message has to list both errors in the validator's order.
  two_errors["schema_version"] = "1";
  two_errors.erase("tracks");
  Json warnings_only = fresh;
  // A missing resource_package gives only a warning, so this manifest is saved. The changed
  // overrides make it carry an edit as well.
  warnings_only.erase("resource_package");
  warnings_only["overrides"] = parse(R"({"k":1})");
  const std::vector<Case> cases = {
      {"ForeignSlug", foreign, "模板清单的 template_slug 与当前本地模板不一致。"},
      {"TwoErrors", two_errors, "模板清单校验失败：schema_version 必须为 1。；manifest 缺少 tracks 数组。"},
      {"WarningsOnly", warnings_only, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Read again for each case, so a refused save is compared with the file as it stood just
    // before the call.
    const std::string before = read_file(manifest_file());
    const auto answer =
        call("save_draft_template_manifest", Json{{"slug", "demo"}, {"manifestJson", to_compact(c.manifest)}});
    if (c.message) {
      EXPECT_FALSE(answer.resolved);
      EXPECT_EQ(answer.message, *c.message);
      EXPECT_EQ(read_file(manifest_file()), before);
      continue;
    }
    ASSERT_TRUE(answer.resolved) << answer.message;
    const Json got = parse(answer.json);
    EXPECT_EQ(got["validation"],
              parse(R"({"valid":true,"errors":[],"warnings":["manifest 没有 resource_package.resources。"]})"));
    // The manifest is stored as it was sent, in pretty form with a final newline, and the warning
    // is reported in the answer only.
    EXPECT_EQ(read_file(manifest_file()), to_pretty(c.manifest) + "\n");
  }
}

}  // namespace
}  // namespace kanvo::draft_template

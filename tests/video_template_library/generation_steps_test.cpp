// Editing settings in a plan, the plan text of a request and the shared generator steps.
#include "video_template_library/generation_steps.h"

#include <gtest/gtest.h>

#include "base/guarded.h"
#include "base/hashing.h"
#include "shell/agent_context.h"
#include "support/temp_app_dir.h"

namespace kanvo::video_template_library {
namespace {

// Checks how editing settings are normalised and merged into a plan, how the plan text is taken
// from a request, and the helpers for plan ids, request files and context snapshots. The first
// three tests are tables: a loop runs each case and attaches its name to a failure. The last two
// run in a temporary app folder, and their steps depend on order: the request folder is checked as
// absent before it is created, and the context is read before its lock is broken on purpose.
Json settings_with(const Json& trim) { return Json{{"source_trim", trim}}; }

TEST(VideoEditingSettings, NormalisedHeadTrim) {
  struct Case {
    const char* name;
    Json settings;
    std::uint64_t head_ms;
  };
  // Values outside the accepted set fall back to 500 instead of being clamped or rounded: 5000
  // gives 500, not 3000. The stored type counts too, so 1000 passes while 1000.0 and "1000" do
  // not. When the newer key is present it decides even if it is null, and the older key is then
  // not consulted.
  const std::vector<Case> cases = {
      {"1000", settings_with({{"video_head_ms", 1000}}), 1000},
      {"0", settings_with({{"video_head_ms", 0}}), 0},
      {"3000", settings_with({{"video_head_ms", 3000}}), 3000},
      {"750", settings_with({{"video_head_ms", 750}}), 500},
      {"5000", settings_with({{"video_head_ms", 5000}}), 500},
      {"-500", settings_with({{"video_head_ms", -500}}), 500},
      {"1000.0", settings_with({{"video_head_ms", 1000.0}}), 500},
      {"text", settings_with({{"video_head_ms", "1000"}}), 500},
      {"null", settings_with({{"video_head_ms", nullptr}}), 500},
      {"older key", settings_with({{"video_head_trim_ms", 2000}}), 2000},
      {"null beats the older key", settings_with({{"video_head_ms", nullptr}, {"video_head_trim_ms", 2000}}), 500},
      {"no source_trim", Json{{"other", 1}}, 500},
      {"source_trim not an object", Json{{"source_trim", 1000}}, 500},
      {"null settings", nullptr, 500},
      {"array settings", Json::array({1}), 500},
  };
  for (const auto& c : cases) {
    const Json out = shell::normalized_video_editing_settings(c.settings);
    EXPECT_EQ(out["source_trim"]["video_head_ms"], c.head_ms) << c.name;
    // Two members are left in every case, so an unknown one such as "other" has been dropped.
    EXPECT_EQ(out.size(), 2u) << c.name;
  }
  // Of these members just the head trim survives: "split" becomes "compound", "extra" goes, and
  // apply_to and the note are overwritten with fixed texts.
  const Json fixed =
      shell::normalized_video_editing_settings({{"fragment_import_mode", "split"},
                                                {"extra", 1},
                                                {"source_trim", {{"apply_to", "all"}, {"video_head_ms", 1000}}}});
  EXPECT_EQ(fixed, (Json{{"fragment_import_mode", "compound"},
                         {"source_trim",
                          {{"apply_to", "matched_broll_video"},
                           {"note", "仅用于匹配到的 B-roll 视频素材，不影响主视频、口播 A-roll 和图片素材。"},
                           {"video_head_ms", 1000}}}}));
  EXPECT_EQ(shell::normalized_video_editing_settings(nullptr), shell::default_video_editing_settings());
}

TEST(VideoEditingSettings, MergedIntoPlans) {
  const Json settings = settings_with({{"video_head_ms", 2000}});
  // The expected plans reuse the normaliser's result, so this table tests the merging and does not
  // repeat the texts checked above.
  const Json normalised = shell::normalized_video_editing_settings(settings);
  struct Case {
    const char* name;
    Json plan;
    Json expected;
  };
  // Merging fills gaps and does not correct what a plan already holds: its own 750 stays 750,
  // although normalising would give 500. An empty settings object gains the mode but no trim. The
  // trim added to a material plan comes from the request's settings (2000 here), not from the
  // plan's own.
  const std::vector<Case> cases = {
      {"no settings in the plan", Json::object(), Json{{"video_editing_settings", normalised}}},
      {"own settings kept, mode fixed",
       Json{{"video_editing_settings", {{"fragment_import_mode", "x"}, {"source_trim", {{"video_head_ms", 750}}}}}},
       Json{{"video_editing_settings", {{"fragment_import_mode", "compound"}, {"source_trim", {{"video_head_ms", 750}}}}}}},
      {"settings that are not an object stay", Json{{"video_editing_settings", 5}}, Json{{"video_editing_settings", 5}}},
      {"material plan gains the trim",
       Json{{"video_editing_settings", Json::object()}, {"material_plan", {{"items", Json::array()}}}},
       Json{{"video_editing_settings", {{"fragment_import_mode", "compound"}}},
            {"material_plan", {{"items", Json::array()}, {"source_trim", normalised["source_trim"]}}}}},
      {"own material trim kept",
       Json{{"video_editing_settings", Json::object()}, {"material_plan", {{"source_trim", 1}}}},
       Json{{"video_editing_settings", {{"fragment_import_mode", "compound"}}}, {"material_plan", {{"source_trim", 1}}}}},
      {"material plan not an object", Json{{"video_editing_settings", 0}, {"material_plan", "x"}},
       Json{{"video_editing_settings", 0}, {"material_plan", "x"}}},
      {"array plan untouched", Json::array({1}), Json::array({1})},
  };
  for (const auto& c : cases) {
    // The merge edits its argument in place, so it gets a copy of the constant case.
    Json plan = c.plan;
    apply_video_editing_settings_to_plan(plan, settings);
    EXPECT_EQ(plan, c.expected) << c.name;
  }
}

TEST(GenerationPlanJson, FromRequest) {
  struct Case {
    const char* name;
    Json request;
    std::string expected;  // the text, or the message
    bool ok;
  };
  // Text that is not blank is passed on without parsing, so even "{not json}" succeeds. Blank text
  // falls through to the object, which is written compactly with sorted keys: b, a comes out as a,
  // b.
  const std::vector<Case> cases = {
      {"text wins, trimmed and unparsed", Json{{"generation_plan_json", "  {not json} "}, {"generation_plan", {{"a", 1}}}},
       "{not json}", true},
      {"blank text beside an object", Json{{"generation_plan_json", "  "}, {"generation_plan", {{"b", 1}, {"a", 2}}}},
       "{\"a\":2,\"b\":1}", true},
      {"array plan", Json{{"generation_plan", Json::array()}}, "缺少 generation_plan_json 或 generation_plan。", false},
      {"string plan", Json{{"generation_plan", "{}"}}, "缺少 generation_plan_json 或 generation_plan。", false},
      {"nothing", Json::object(), "缺少 generation_plan_json 或 generation_plan。", false},
  };
  for (const auto& c : cases) {
    const auto text = generation_plan_json_from_request(c.request);
    // This has to stop the test on a mismatch, because the next line reads either the value or the
    // error, and reading the wrong one is undefined.
    ASSERT_EQ(text.has_value(), c.ok) << c.name;
    EXPECT_EQ(c.ok ? *text : text.error(), c.expected) << c.name;
  }
}

class GenerationStepsTest : public kanvo::testing::TempAppDirTest {};

TEST_F(GenerationStepsTest, PlanIdsAndRequestFiles) {
  const Json blank = "  ";
  const Json given = " a/b c ";
  const Json number = 5;
  // Without a usable id the name is the prefix plus the first 24 hex digits of the body's SHA-256,
  // so the same body leads to the same id.
  const std::string hashed = "video-template-" + sha256_hex("body").substr(0, 24);
  // A given id is trimmed first, then the slash and the inner blank become underscores, so it
  // cannot add a folder level. It gets no prefix.
  EXPECT_EQ(generation_plan_id(&given, "video-template-", "body"), "a_b_c");
  EXPECT_EQ(generation_plan_id(&blank, "video-template-", "body"), hashed);
  EXPECT_EQ(generation_plan_id(&number, "video-template-", "body"), hashed);
  EXPECT_EQ(generation_plan_id(nullptr, "video-template-", "body"), hashed);

  EXPECT_EQ(ai_editing_request_dir(), app_data() / "ai-editing-requests");
  // Asking for the path must not create the folder, which can be seen only before the next call.
  EXPECT_FALSE(std::filesystem::exists(ai_editing_request_dir()));
  ASSERT_TRUE(create_ai_editing_request_dir());
  const auto file = ai_editing_request_dir() / "x.json";
  ASSERT_TRUE(write_request_file(file, "{}\n", "写入失败：{}"));
  EXPECT_EQ(kanvo::testing::read_file(file), "{}\n");

  // A plain file where the parent folder should be makes the write fail without relying on
  // permissions.
  kanvo::testing::write_file(app_data() / "blocked", "");
  const auto refused = write_request_file(app_data() / "blocked" / "x.json", "{}", "写入失败：{}");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("写入失败：")) << refused.error();
}

TEST_F(GenerationStepsTest, ContextSnapshotAndBrokenLock) {
  auto context = std::make_shared<Guarded<shell::AgentApiRuntimeContext>>();
  {
    // The inner scope releases the lock before the snapshot, which needs the same context.
    auto locked = context->lock("x");
    ASSERT_TRUE(locked);
    (*locked)->ai_editing_enabled = true;
    (*locked)->draft_output_dir = "/drafts";
  }
  auto snapshot = snapshot_agent_context(context);
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->ai_editing_enabled);
  EXPECT_EQ(snapshot->draft_output_dir, "/drafts");
  EXPECT_EQ(snapshot->video_editing_settings, shell::default_video_editing_settings());

  // An exception that unwinds while the lock is held leaves the context unusable for later
  // callers. The snapshot then reports an error, the same one as for a null context. This comes
  // last because the earlier checks need a working lock.
  try {
    auto locked = context->lock("x");
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(snapshot_agent_context(context).error(), "AI 剪辑本地 API 状态锁定失败。");
  EXPECT_EQ(snapshot_agent_context(nullptr).error(), "AI 剪辑本地 API 状态锁定失败。");
}

}  // namespace
}  // namespace kanvo::video_template_library

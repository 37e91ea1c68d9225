// GET /status through the running server: the pushed context, the kit and material folders
// resolved with the application handle, the runtime states and the local addresses.
#include "agent_api/status_report.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent_api/register_routes.h"
#include "agent_api/skill_version.h"
#include "base/guarded.h"
#include "base/paths.h"
#include "engine_bridge/python_core.h"
#include "engine_bridge/runtime_status.h"
#include "shell/agent_context.h"
#include "shell/ai_preset_index.h"
#include "support/agent_api_server/agent_api_fixture.h"
#include "support/inline_json.h"

namespace kanvo::agent_api {
namespace {

namespace fs = std::filesystem;

// The tests ask a running server for GET /status and compare its JSON with values worked out from
// the same handle, folders and context. A server test first prepares what the report will read
// (context_, files or PATH), then calls start_with_status, then sends requests. The context can
// still change while the server runs, as it sits behind the lock that push takes. The kit test at
// the end needs no server and reads the skill folders straight from this fixture directory.
const fs::path kFixtures = fs::path(KANVO_SOURCE_DIR) / "tests" / "agent_api" / "fixtures";

class StatusReportTest : public testing::AgentApiServerTest {
 protected:
  // Points the handle at the fixtures before the server starts, so the kit resolves to
  // fixtures/kanvo-agent-kit. Registration has to be complete before the routes are moved into the
  // server.
  void start_with_status() {
    app_.resource_dir = kFixtures;
    AgentApiRoutes routes;
    register_agent_api_routes(routes);
    start_server(std::move(routes));
  }

  // Replaces the whole context, so a member left unset in `value` loses its earlier content. The
  // lock is a temporary that ends with this statement; a later request can therefore take it.
  void push(const shell::AgentApiRuntimeContext& value) { **context_->lock("test") = value; }

  // The tests call this only once the server is up, because the address depends on its port.
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port()); }
};

TEST_F(StatusReportTest, ReportsTheStartUpContextWithExactlyItsKeys) {
  // The innermost braces make an object and the pair around it a one-element array; with one pair
  // fewer, `presets` would be an object. The id "a" is enabled but has no preset.
  const Json stored = {{"enabled_preset_ids", {"a", "b"}}, {"presets", {{{"preset_id", "b"}}}}};
  testing::write_file(app_data() / "ai-presets" / "index.json", to_compact(stored));
  // Comes after the index file is written and before the server starts, so the report can show the
  // stored presets from a context that nothing has pushed to.
  context_ = shell::make_startup_agent_context();
  start_with_status();

  const auto answer = request("GET", "/status");
  ASSERT_EQ(answer.status, 200) << answer.raw;
  const Json report = answer.json();
  // Comparing the full list makes an added key fail as well as a missing one. The values of
  // ffmpeg, local_api and python_core are checked in the tests below.
  EXPECT_EQ(testing::json_keys(report),
            (std::vector<std::string>{"agent_context_file", "agent_kit_dir", "ai_editing_enabled", "ai_preset_index",
                                      "api_base_urls", "authenticated", "draft_output_dir", "draft_output_dir_exists",
                                      "editing_workbench_url", "ffmpeg", "hot_template_skill_dir", "local_api", "ok",
                                      "port", "python_core", "service", "sucai_db_path", "sucai_library_base_dir",
                                      "sucai_skill_dir", "template_designer_skill_dir", "video_template_skill_dir"}));
  const fs::path kit = kFixtures / "kanvo-agent-kit";
  EXPECT_EQ(report["agent_context_file"], display_path(app_data() / "agent-context.json"));
  EXPECT_EQ(report["agent_kit_dir"], display_path(kit));
  EXPECT_EQ(report["ai_editing_enabled"], false);
  EXPECT_EQ(report["ai_preset_index"], shell::build_ai_preset_agent_index(stored));
  // Without base URLs the key stays and holds an empty array, not null.
  EXPECT_EQ(report["api_base_urls"], Json::array());
  EXPECT_EQ(report["authenticated"], false);
  EXPECT_EQ(report["draft_output_dir"], "");
  EXPECT_EQ(report["draft_output_dir_exists"], false);
  EXPECT_EQ(report["editing_workbench_url"], base() + "/kanvo/{task_id}");
  EXPECT_EQ(report["hot_template_skill_dir"], display_path(kit / "skills" / "kanvo-hot-template-skill"));
  EXPECT_EQ(report["ok"], true);
  EXPECT_EQ(report["port"], port());
  EXPECT_EQ(report["service"], "velarino-agent-api");
  EXPECT_EQ(report["sucai_db_path"], display_path(app_data() / "sucai" / "kanvo-sucai.db"));
  EXPECT_EQ(report["sucai_library_base_dir"], display_path(app_data() / "sucai" / "libraries"));
  EXPECT_EQ(report["sucai_skill_dir"], display_path(kit / "skills" / "kanvo-sucai-skill"));
  EXPECT_EQ(report["template_designer_skill_dir"], display_path(kit / "skills" / "kanvo-template-designer-skill"));
  EXPECT_EQ(report["video_template_skill_dir"], display_path(kit / "skills" / "kanvo-video-template-skill"));
  // The report reads; it writes no index file.
  EXPECT_FALSE(fs::exists(shell::local_ai_preset_agent_index_path()));
}

TEST_F(StatusReportTest, PublishesTheLocalAddressesWithTheirPlaceholders) {
  start_with_status();
  const Json report = request("GET", "/status").json();
  const std::string b = base();
  // The whole object is compared, so an extra address fails too. {task_id} and {job_id} must
  // arrive as literal text for the caller to fill in; only the port differs between runs.
  EXPECT_EQ(report["local_api"],
            (Json{{"cover_template_preview_url", b + "/kanvo/cover-templates/"},
                  {"editing_workbench_open_url", b + "/ai-editing/workbench/open"},
                  {"editing_workbench_url", b + "/kanvo/{task_id}"},
                  {"editing_workbench_url_format", b + "/kanvo/{task_id}"},
                  {"handwrite_preview_url_format", b + "/kanvo/handwrite-preview/?task_id={task_id}"},
                  {"job_url_format", b + "/ai-editing/jobs/{job_id}"},
                  {"jobs_url", b + "/ai-editing/jobs"},
                  {"sucai_build_embeddings_url", b + "/sucai/embeddings/build"},
                  {"sucai_embeddings_url", b + "/sucai/embeddings"},
                  {"template_designer_generate_url", b + "/ai-editing/template-designer/generate"}}));
  // The same address is published at the top level and inside local_api, and the two must not
  // drift apart.
  EXPECT_EQ(report["editing_workbench_url"], report["local_api"]["editing_workbench_url_format"]);
}

TEST_F(StatusReportTest, ReportsThePushedContextButNeverTheToken) {
  // A distinctive text, searched for in the raw body below, so that a leak under any key or at any
  // depth is found.
  const std::string token = "tok-never-shown-92ab";
  shell::AgentApiRuntimeContext pushed;
  pushed.ai_editing_enabled = true;
  pushed.auth_token = token;
  // "b" stands before "a" to show that the list keeps its pushed order and is not sorted.
  pushed.api_base_urls = {"https://b", "https://a"};
  pushed.ai_preset_index = Json{{"kind", "ai_preset_index"}, {"marker", 1}};
  // The path exists but is a regular file, so draft_output_dir_exists has to be false: the flag
  // asks for a folder, not for mere existence.
  testing::write_file(root() / "plain-file", "x");
  pushed.draft_output_dir = (root() / "plain-file").string();
  push(pushed);
  start_with_status();

  const auto answer = request("GET", "/status");
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body.find(token), std::string::npos);
  Json report = answer.json();
  EXPECT_EQ(report["ai_editing_enabled"], true);
  EXPECT_EQ(report["authenticated"], true);
  EXPECT_EQ(report["api_base_urls"], Json::array({"https://b", "https://a"}));
  EXPECT_EQ(report["ai_preset_index"], pushed.ai_preset_index);
  EXPECT_EQ(report["draft_output_dir"], pushed.draft_output_dir);
  EXPECT_EQ(report["draft_output_dir_exists"], false);

  // A folder there, stored with white space around it: the text as stored, the test trimmed.
  fs::create_directories(root() / "drafts");
  // A folder test on the untrimmed text would look for a path with a leading space and report
  // false.
  pushed.draft_output_dir = " " + (root() / "drafts").string() + " ";
  // White space alone does not count as a token: the string is not empty, yet authenticated turns
  // false.
  pushed.auth_token = " \t ";
  push(pushed);
  // The server was not restarted after the second push, so this answer shows that the context is
  // read for each request and not kept from the start.
  report = request("GET", "/status").json();
  EXPECT_EQ(report["draft_output_dir"], pushed.draft_output_dir);
  EXPECT_EQ(report["draft_output_dir_exists"], true);
  EXPECT_EQ(report["authenticated"], false);
}

TEST_F(StatusReportTest, EmbedsTheRuntimeStatesUnchanged) {
  const fs::path bin = root() / "bin";
  fs::create_directories(bin);
  for (const char* tool : {"ffmpeg", "ffprobe"}) fs::copy_file(KANVO_RUNTIME_STUB, bin / tool);
  // PATH holds only the stub folder, which keeps an ffmpeg installed on the machine from being
  // found through it. The object is named so that it lives through both the request and the direct
  // status calls below.
  testing::ScopedEnv path("PATH", bin.string());
  start_with_status();

  const Json report = request("GET", "/status").json();
  EXPECT_EQ(report["ffmpeg"], engine_bridge::ffmpeg_runtime_status_value());
  EXPECT_EQ(report["ffmpeg"]["ffmpeg_path"], display_path(bin / "ffmpeg"));
  // Uses the handle whose resource_dir start_with_status has set; another handle could resolve the
  // core differently and break the comparison.
  EXPECT_EQ(report["python_core"], engine_bridge::core_status(&app_));
  EXPECT_EQ(report["python_core"]["resource_name"], "kanvo-python-core");
}

TEST_F(StatusReportTest, ABrokenLockAnswers500WhileHealthStillAnswers) {
  start_with_status();
  try {
    auto locked = context_->lock("test");
    ASSERT_TRUE(locked);
    // Unwinding destroys `locked` while the exception is in flight, and that is what leaves the
    // lock broken. A normal release, as in push, leaves it usable.
    throw std::runtime_error("a holder fails while holding the lock");
  } catch (const std::runtime_error&) {
  }
  // Asked twice because the failure has to last: answering the first 500 must not repair the lock.
  // The body is compared as text, which also fixes the key order and the unescaped message.
  for (int i = 0; i < 2; ++i) {
    const auto status = request("GET", "/status");
    EXPECT_EQ(status.status, 500);
    EXPECT_EQ(status.body, R"({"error":"AI 剪辑本地 API 状态锁定失败。","ok":false})");
  }
  // Health must not depend on the context lock, so it still answers 200 with the port after
  // /status has failed.
  const auto health = request("GET", "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.json(), (Json{{"ok", true}, {"port", port()}, {"service", "velarino-agent-api"}}));
}

// Versions come back as the text declared, so the two-part "0.4" is not padded to three parts. A
// skill for which no version is found gives std::nullopt, not an empty string.
TEST(AgentKitFixtureTest, SkillsOfTheFixtureKitDeclareTheirVersions) {
  const fs::path skills = kFixtures / "kanvo-agent-kit" / "skills";
  EXPECT_EQ(read_skill_version(skills / "kanvo-video-template-skill"), "2.3.0");
  EXPECT_EQ(read_skill_version(skills / "kanvo-template-designer-skill"), "1.0.1");
  EXPECT_EQ(read_skill_version(skills / "kanvo-sucai-skill"), "0.4");
  EXPECT_EQ(read_skill_version(skills / "kanvo-hot-template-skill"), std::nullopt);
}

}  // namespace
}  // namespace kanvo::agent_api

// The library's commands through the application's dispatcher and through kanvo-invoke.
#include <sys/wait.h>

#include <cstdio>
#include <tuple>

#include <gtest/gtest.h>

#include "app/all_commands.h"
#include "bridge/app_handle.h"
#include "bridge/bridge.h"
#include "library_fixture.h"
#include "support/preset_fixture.h"
#include "support/temp_app_dir.h"
#include "video_template_library/local_template_index.h"

namespace kanvo::video_template_library {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::write_file;

// Runs the registered commands in process through call(), against a temporary app data folder. The
// tests that use invoke() start the kanvo-invoke program instead and look at its effects in that
// same folder.
class LibraryCommandsTest : public kanvo::testing::TempAppDirTest {
 protected:
  void SetUp() override {
    TempAppDirTest::SetUp();
    fs::create_directories(root() / "res" / "kanvo-agent-kit");
    // The list command reports a tool_dir below this folder, which is why kanvo-agent-kit is
    // created there first.
    app_.resource_dir = root() / "res";
    register_all_commands(registry_);
    // Built last, once the registry is filled and resource_dir is set; the optional is what allows
    // this delay.
    dispatcher_.emplace(registry_, runtime_, bridge::InjectedState{&app_, {}});
  }

  bridge::Answer call(const char* name, Json args = Json::object()) { return dispatcher_->call(name, std::move(args)); }

  AppHandle app_;
  bridge::CommandRegistry registry_;
  bridge::TaskRuntime runtime_;
  // Declared after the registry, the runtime and the app handle, so it is destroyed before the
  // objects it was built from.
  std::optional<bridge::Dispatcher> dispatcher_;
};

TEST_F(LibraryCommandsTest, ScansAnswerMapsOfDownloadedTemplates) {
  // The two trees differ in depth. A video template keeps preset_draft in V/V, a hot template one
  // folder lower in H/H/P, and the answered template_path is in both cases the folder that holds
  // preset_draft.
  fs::create_directories(app_data() / "video-templates" / "V" / "V" / "preset_draft");
  fs::create_directories(app_data() / "hot-templates" / "H" / "H" / "P" / "preset_draft");
  write_file(app_data() / "hot-templates" / "H" / "H.template.json", "{}");
  const fs::path v = app_data() / "video-templates" / "V" / "V";
  const fs::path h = app_data() / "hot-templates" / "H";

  auto video = call("scan_video_template_cache");
  ASSERT_TRUE(video.resolved) << video.message;
  // Compared as raw text, so the key order and the explicit nulls are part of what callers get. V
  // has no V.template.json beside its package, hence the null config_path.
  EXPECT_EQ(video.json, "{\"V\":{\"template_path\":\"" + v.string() + "\",\"config_path\":null,\"template_kind\":null}}");
  auto hot = call("scan_hot_template_cache");
  ASSERT_TRUE(hot.resolved) << hot.message;
  EXPECT_EQ(hot.json, "{\"H\":{\"template_path\":\"" + (h / "H" / "P").string() + "\",\"config_path\":\"" +
                          (h / "H.template.json").string() + "\",\"template_kind\":null}}");
}

TEST_F(LibraryCommandsTest, ListsAndDeletesLocalTemplates) {
  const fs::path lib = app_data() / "video-templates-local";
  auto a = test::record_in(lib, "a", 1);
  auto b = test::record_in(lib, "b", 2);
  fs::create_directories(lib / "a");
  fs::create_directories(lib / "b");
  // The records go in as a, b, but the list below must start with b.
  ASSERT_TRUE(write_local_video_template_index({a, b}));

  auto listed = call("list_local_video_templates");
  ASSERT_TRUE(listed.resolved) << listed.message;
  const auto list = Json::parse(listed.json);
  ASSERT_EQ(list["templates"].size(), 2u);
  EXPECT_EQ(list["templates"][0]["slug"], "b");
  EXPECT_EQ(list["templates"][0]["tool_dir"], (root() / "res" / "kanvo-agent-kit").string());
  // The list leaves template_config out, although the answer of the save command carries it.
  EXPECT_FALSE(list["templates"][0].contains("template_config"));

  auto deleted = call("delete_local_video_template", Json{{"slug", "b"}});
  ASSERT_TRUE(deleted.resolved) << deleted.message;
  EXPECT_EQ(Json::parse(deleted.json)["templates"].size(), 1u);
  EXPECT_FALSE(fs::exists(lib / "b"));

  auto refused = call("delete_local_video_template", Json{{"slug", "../x"}});
  EXPECT_FALSE(refused.resolved);
  EXPECT_EQ(refused.message, "视频模板名称无效。");
  // A missing or mistyped argument has to name slug in its message; the exact wording is left
  // open, unlike the refusal of a bad name above.
  auto missing = call("delete_local_video_template");
  EXPECT_FALSE(missing.resolved);
  EXPECT_NE(missing.message.find("slug"), std::string::npos) << missing.message;
  auto mistyped = call("delete_local_video_template", Json{{"slug", 3}});
  EXPECT_FALSE(mistyped.resolved);
  EXPECT_NE(mistyped.message.find("slug"), std::string::npos) << mistyped.message;
}

// Wraps text in single quotes so the shell passes JSON quotes and backslashes through untouched. A
// single quote inside closes the string, adds an escaped quote and opens it again: a'b becomes
// 'a'\''b'.
std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Returns the exit code and the standard output of one kanvo-invoke run. Standard error is not
// captured. The code is -1 when the pipe cannot be opened or the process did not exit normally,
// for instance when a signal ended it.
std::pair<int, std::string> invoke(const std::string& name, const std::string& args) {
  const std::string command = shell_quote(KANVO_INVOKE_PATH) + " " + shell_quote(name) + " " + shell_quote(args);
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  // Called after the output has been read to its end, so the child is not cut off while still
  // writing. The result is a wait status and has to be decoded before it is compared with an exit
  // code.
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST_F(LibraryCommandsTest, KanvoInvokeRunsTheCommands) {
  struct Case {
    std::string name;
    std::string args;
    int exit_code;
    std::string output;
  };
  // Deleting an unknown slug is no error: " gone " succeeds and answers the empty list. In the
  // last case the C++ and JSON escapes leave the slug a\b, whose backslash makes the name invalid,
  // so the message is printed with exit code 1.
  const std::vector<Case> cases = {
      {"scan_video_template_cache", "{}", 0, "{}\n"},
      {"scan_hot_template_cache", "{}", 0, "{}\n"},
      {"list_local_video_templates", "{}", 0, "{\"templates\":[]}\n"},
      {"delete_local_video_template", "{\"slug\":\" gone \"}", 0, "{\"templates\":[]}\n"},
      {"delete_local_video_template", "{\"slug\":\"a\\\\b\"}", 1, "视频模板名称无效。\n"},
  };
  for (const auto& c : cases) {
    const auto [code, output] = invoke(c.name, c.args);
    EXPECT_EQ(code, c.exit_code) << c.name << " " << c.args;
    EXPECT_EQ(output, c.output) << c.name << " " << c.args;
  }
  // An index file is on disk after these runs although no template was ever stored.
  EXPECT_TRUE(fs::exists(app_data() / "video-templates-local" / "index.json"));
}

// A new user's road through kanvo-invoke: a preset saved as a local template, listed, saved
// again, an installed template saved and found by the cache scan, the local template deleted.
TEST_F(LibraryCommandsTest, KanvoInvokeSavesTemplatesAsAUserWould) {
  kanvo::testing::PresetFolderSpec spec;
  spec.folder_name = "口播";
  spec.name = "口播模板";
  const fs::path preset = kanvo::testing::make_preset_folder(root() / "presets", spec);

  auto [code, output] = invoke("save_local_preset_as_video_template", Json{{"presetDir", preset.string()}}.dump());
  ASSERT_EQ(code, 0) << output;
  // Kept until the second save, whose record must carry the same created_at.
  const Json first = Json::parse(output);
  EXPECT_EQ(first["slug"], "口播");
  EXPECT_EQ(first["name"], "口播模板");
  EXPECT_TRUE(first["template_config"].is_object());

  std::tie(code, output) = invoke("list_local_video_templates", "{}");
  ASSERT_EQ(code, 0) << output;
  Json listed = Json::parse(output);
  ASSERT_EQ(listed["templates"].size(), 1u);
  EXPECT_EQ(listed["templates"][0]["slug"], "口播");

  // Saving the same folder again replaces the record with slug 口播 instead of adding one: the list
  // still has one entry, with the new name and the first creation time.
  std::tie(code, output) =
      invoke("save_local_preset_as_video_template", Json{{"presetDir", preset.string()}, {"templateName", "新名"}}.dump());
  ASSERT_EQ(code, 0) << output;
  std::tie(code, output) = invoke("list_local_video_templates", "{}");
  listed = Json::parse(output);
  ASSERT_EQ(listed["templates"].size(), 1u);
  EXPECT_EQ(listed["templates"][0]["name"], "新名");
  EXPECT_EQ(listed["templates"][0]["created_at"], first["created_at"]);

  // A download tree: video-templates/<slug>/<slug> holds the package.
  const fs::path download = app_data() / "video-templates" / "下载";
  // Just the folder name changes; the spec's other fields stay as they were for the first preset.
  spec.folder_name = "下载";
  kanvo::testing::make_preset_folder(download, spec);
  std::tie(code, output) = invoke("save_video_template_config",
                                  Json{{"slug", "下载"}, {"templateDir", (download / "下载").string()},
                                       {"templateConfigJson", "{}"}}
                                      .dump());
  ASSERT_EQ(code, 0) << output;
  const Json saved = Json::parse(output);
  // The config lands beside the package folder, not inside it, and the scan that follows must
  // report this same path.
  EXPECT_EQ(saved["config_path"], (download / "下载.template.json").string());
  std::tie(code, output) = invoke("scan_video_template_cache", "{}");
  ASSERT_EQ(code, 0) << output;
  EXPECT_EQ(Json::parse(output)["下载"]["config_path"], saved["config_path"]);

  // Both the index record and the template's folder have to be gone afterwards.
  std::tie(code, output) = invoke("delete_local_video_template", Json{{"slug", "口播"}}.dump());
  ASSERT_EQ(code, 0) << output;
  EXPECT_EQ(Json::parse(output)["templates"].size(), 0u);
  EXPECT_FALSE(fs::exists(app_data() / "video-templates-local" / "口播"));
}

}  // namespace
}  // namespace kanvo::video_template_library

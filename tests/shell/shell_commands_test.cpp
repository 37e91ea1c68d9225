// The shell's commands through the same registry and dispatcher the window uses.
#include "shell/commands.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/app_handle.h"
#include "shell/folder_commands.h"
#include "base/guarded.h"
#include "shell/agent_context.h"
#include "base/paths.h"
#include "support/fake_platform.h"
#include "support/temp_app_dir.h"

namespace kanvo::shell {
namespace {

namespace fs = std::filesystem;

class ShellCommandsTest : public testing::TempAppDirTest {
 protected:
  void SetUp() override {
    TempAppDirTest::SetUp();
    key_store_ = std::make_shared<testing::MemoryKeyStore>();
    opener_ = std::make_shared<testing::RecordingFolderOpener>();
    ShellServices services;
    services.key_store = key_store_;
    services.opener = opener_;
    // The services are moved away here. The fixture still shares the key store and the opener
    // through its own members.
    register_shell_commands(registry_, std::move(services));
    dispatcher_.emplace(registry_, runtime_,
                        bridge::InjectedState{&app_, std::make_shared<Guarded<AgentApiRuntimeContext>>()});
  }

  // The arguments must be valid JSON, because the parse result is dereferenced without a check.
  bridge::Answer call(std::string_view name, std::string_view args) {
    return dispatcher_->call(name, *parse_json(args));
  }

  std::shared_ptr<testing::MemoryKeyStore> key_store_;
  std::shared_ptr<testing::RecordingFolderOpener> opener_;
  bridge::CommandRegistry registry_;
  bridge::TaskRuntime runtime_;
  AppHandle app_;
  // Optional so that it can be built in SetUp, after the commands are registered. As the last
  // member it is destroyed first, while the registry, runtime and app handle it was given still
  // exist.
  std::optional<bridge::Dispatcher> dispatcher_;
};

// The loop finds a missing or renamed command, and the final count finds an extra one, so a new
// command must be added to both.
TEST_F(ShellCommandsTest, RegistersTheTenShellCommands) {
  for (const char* name : {"load_client_settings", "save_client_setting", "load_auth_session", "save_auth_session",
                           "clear_auth_session", "clear_cache", "reset_local_data", "get_cache_dir",
                           "open_local_folder", "restart_jianying"}) {
    // Has to stop the test on failure, since the next line dereferences the same lookup.
    ASSERT_NE(registry_.find(name), nullptr) << name;
    EXPECT_EQ(registry_.find(name)->mode, bridge::ExecMode::Lane) << name;
  }
  EXPECT_EQ(registry_.size(), 10u);
}

// The cases share one fixture and depend on their order. The two saved settings are what the
// sorted listing reads back, and clearing the session is what changes "migrated" from false to
// true in the load after it.
TEST_F(ShellCommandsTest, AnswersInTheirResultKinds) {
  struct Case {
    const char* name;
    const char* command;
    const char* args;
    bool resolved;
    std::string text;
  };
  // An explicit null for an optional argument is accepted like an absent one, and an extra
  // argument is ignored, as the second restart shows. A missing "options" for the reset is refused
  // with the argument and command named. The restart notice is a resolved answer, not a refusal.
  const std::vector<Case> cases = {
      {"SettingsEmpty", "load_client_settings", "{}", true, "{}"},
      {"SaveText", "save_client_setting", R"({"key":"molan.customPresetDir","value":"/p"})", true, R"("/p")"},
      {"SaveFolder", "save_client_setting", R"({"key":"molan.draftOutputDir","value":"/d","onlyIfMissing":null})",
       true, R"("/d")"},
      {"SettingsSorted", "load_client_settings", "{}", true,
       R"({"molan.customPresetDir":"/p","molan.draftOutputDir":"/d"})"},
      {"SaveRefused", "save_client_setting", R"({"key":"molan.theme","value":"x"})", false, "不支持保存此设置。"},
      {"FreshSession", "load_auth_session", "{}", true, R"({"token":"","expires_at":0,"migrated":false})"},
      {"ClearAnswersNull", "clear_auth_session", R"({"expectedToken":null})", true, "null"},
      {"ClearedSession", "load_auth_session", "{}", true, R"({"token":"","expires_at":0,"migrated":true})"},
      {"BadToken", "save_auth_session", R"({"token":"a.b.c"})", false, "登录凭证格式异常，请重新登录。"},
      {"CacheNothing", "clear_cache", R"({"options":[false,false,false,false,false,false,false,false]})", true,
       R"("没有发现需要清理的缓存或临时文件。")"},
      {"ResetNeedsOptions", "reset_local_data", "{}", false,
       "invalid args `options` for command `reset_local_data`: command reset_local_data missing required key options"},
      {"ResetTextForBoolean", "reset_local_data", R"({"options":{"python_runtime":"yes"}})", false,
       "invalid args `options` for command `reset_local_data`: invalid type: string \"yes\", expected a boolean"},
      {"Restart", "restart_jianying", "{}", true, R"("当前系统暂不支持自动重启剪映，请手动重启。")"},
      {"RestartAgain", "restart_jianying", R"({"x":1})", true, R"("当前系统暂不支持自动重启剪映，请手动重启。")"},
  };
  for (const auto& c : cases) {
    const bridge::Answer answer = call(c.command, c.args);
    EXPECT_EQ(answer.resolved, c.resolved) << c.name;
    // A resolved answer is JSON, so its strings keep their quotes, while a refusal is plain text
    // without them.
    EXPECT_EQ(answer.resolved ? answer.json : answer.message, c.text) << c.name;
  }
}

// The first switch is valid and the second is not. The whole record must decode before anything is
// removed, or a bad call could stop halfway through a reset.
TEST_F(ShellCommandsTest, ResetWithAMistypedSwitchRemovesNothing) {
  testing::write_file(app_data() / "runtime" / "python39" / "bin", "x");
  EXPECT_FALSE(call("reset_local_data", R"({"options":{"hot_templates":true,"python_runtime":"yes"}})").resolved);
  EXPECT_TRUE(fs::exists(app_data() / "runtime" / "python39" / "bin"));
}

TEST_F(ShellCommandsTest, GetCacheDirCreatesAndAnswersTheDataFolder) {
  ASSERT_FALSE(fs::exists(app_data()));
  const bridge::Answer answer = call("get_cache_dir", "{}");
  ASSERT_TRUE(answer.resolved);
  // Compared after parsing, so the way the path is escaped inside the JSON text does not matter.
  EXPECT_EQ(*parse_json(answer.json), Json(app_data().string()));
  EXPECT_TRUE(fs::is_directory(app_data()));
}

// The command trims the path, resolves it to an existing folder and passes the opener a file URI.
// Anything else must be refused before the opener is reached.
TEST_F(ShellCommandsTest, OpenLocalFolderHandsACanonicalFileUriToTheOpener) {
  const fs::path plain = root() / "presets dir" / "我的预设";
  const fs::path dashed = root() / "-x";
  fs::create_directories(plain);
  fs::create_directories(dashed);
  fs::create_directory_symlink(plain, root() / "link");
  testing::write_file(root() / "file.txt", "x");
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> uri;  // nullopt: "未找到要打开的预设目录。" and nothing opened
  };
  // Built from the canonical root because the command resolves links too. If the temporary folder
  // is itself reached through a link, the unresolved path would give a different prefix.
  const std::string base = file_uri(fs::canonical(root()));
  // Blanks at both ends are trimmed, including the wide space U+3000. Spaces and Chinese
  // characters come out percent-encoded as UTF-8 bytes. In the dot-dot case the first step leaves
  // the inner folder, the second leaves "presets dir", and "-x" is then found under the root. A
  // path ending in a NUL byte is refused and not cut down to the valid folder before it.
  const std::vector<Case> cases = {
      {"WrappedInBlanks", " \t" + plain.string() + "\u3000\n",
       base + "/presets%20dir/%E6%88%91%E7%9A%84%E9%A2%84%E8%AE%BE"},
      {"DashName", dashed.string(), base + "/-x"},
      {"LinkResolved", (root() / "link").string(), base + "/presets%20dir/%E6%88%91%E7%9A%84%E9%A2%84%E8%AE%BE"},
      {"DotDotResolved", (plain / ".." / ".." / "-x").string(), base + "/-x"},
      {"File", (root() / "file.txt").string(), std::nullopt},
      {"Empty", "", std::nullopt},
      {"BlanksOnly", "  \u3000", std::nullopt},
      {"Missing", (root() / "nope").string(), std::nullopt},
      {"WithNul", plain.string() + std::string(1, '\0'), std::nullopt},
  };
  for (const auto& c : cases) {
    // The opener keeps the URIs of earlier cases, so a call is judged by how much the list has
    // grown.
    const auto before = opener_->uris().size();
    const bridge::Answer answer = call("open_local_folder", to_compact(Json{{"path", c.path}}));
    if (c.uri) {
      EXPECT_TRUE(answer.resolved) << c.name << ": " << answer.message;
      EXPECT_EQ(answer.json, "null") << c.name;
      ASSERT_EQ(opener_->uris().size(), before + 1) << c.name;
      EXPECT_EQ(opener_->uris().back(), *c.uri) << c.name;
    } else {
      EXPECT_EQ(answer.message, "未找到要打开的预设目录。") << c.name;
      EXPECT_EQ(opener_->uris().size(), before) << c.name;
    }
  }
  // Runs after the table so the forced failure cannot affect those cases. The path is a valid one,
  // so the error must come from the opener and appear behind the command's prefix.
  opener_->fail_with("No such file or directory");
  EXPECT_EQ(call("open_local_folder", to_compact(Json{{"path", plain.string()}})).message,
            "打开预设目录失败：No such file or directory");
}

TEST_F(ShellCommandsTest, LoginSessionRoundTripThroughTheCommands) {
  // A token expiring in 2286; the clock is the real one here.
  const std::string token = "eyJhbGciOiJIUzI1NiJ9.eyJleHAiOjk5OTk5OTk5OTl9.c2ln";
  EXPECT_EQ(call("save_auth_session", to_compact(Json{{"token", token}})).json,
            R"({"token":")" + token + R"(","expires_at":9999999999,"migrated":true})");
  EXPECT_EQ(call("load_auth_session", "{}").json,
            R"({"token":")" + token + R"(","expires_at":9999999999,"migrated":true})");
  // The entry must be present after the save, which shows that the session code uses the injected
  // key store.
  EXPECT_TRUE(key_store_->get("com.molan.tevani.login-encryption", "pdfdr-ace-m7").has_value());
  // A clear that names a different token still answers null but leaves the session alone, as the
  // next load shows. A null expected token, used in the table above, clears without comparing.
  EXPECT_EQ(call("clear_auth_session", R"({"expectedToken":"other"})").json, "null");
  // The expiry does not fit in 32 bits, so it has to stay a 64-bit number all the way through
  // storage and JSON.
  EXPECT_EQ(*parse_json(call("load_auth_session", "{}").json), (Json{{"token", token}, {"expires_at", 9999999999ull}, {"migrated", true}}));
}

}  // namespace
}  // namespace kanvo::shell

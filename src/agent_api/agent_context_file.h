// agent-context.json: what the agent skill kit's tools learn about this client (folders and
// index files, skills and their versions, tools, the material selection, the speech settings,
// the AI services with their parameters, the local API addresses). The front end asks for a
// fresh copy; the music and packaging index writers set their own index path in it. The file
// holds the user's service keys: it is owner-only and replaced atomically under one lock.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "agent_api/ai_service_hosts.h"
#include "base/json.h"
#include "base/result.h"
#include "bridge/app_handle.h"
#include "bridge/bridge_args.h"

namespace kanvo::agent_api {

struct AgentContextFileInput {
  std::string preset_dir;
  std::string draft_output_dir;
  std::string hot_template_skill_version;
  std::string video_template_skill_version;
  Json video_editing_settings;
  Json third_party_apis;  // used only when an array
  Json sucai_context;     // used only when an object
};

// What the save reaches outside this folder; the defaults are the production ones.
struct AgentContextFileServices {
  std::string ark_origin = std::string(kDefaultArkOrigin);
  // The plain layout rescan; its failure only shows in the file.
  std::function<Status()> rescan_layout_templates;
  // The cover library refresh: the library object, or a failure that only shows in the file.
  std::function<Result<Json>(const AppHandle*)> ensure_cover_template_library;
};

// The service list as the file keeps it: objects with a non-blank `name`, each reduced to
// {name, parameters (trimmed names to string values), type ("custom" when none)}.
Json normalized_third_party_apis(const Json& list);

// Writes the whole document anew and answers {agent_context_file, ok: true}. Messages:
// "创建 Agent 索引目录失败：{}", "生成 Agent 索引失败：{}", "写入 Agent 索引失败：{}".
Result<Json> save_agent_context_file(const AppHandle* app, const AgentContextFileInput& input,
                                     const AgentContextFileServices& services = {});

// Sets `paths.<key>` to the display text of `file`, keeping every other member (a missing or
// unreadable file, or one that is not a JSON object, counts as empty). The music and packaging
// index writers call it after writing their index. Same three messages.
Status set_agent_context_index_path(std::string_view key, const std::filesystem::path& file);

// ai-resources/bgm in the application data folder; the music index is bgm-library.json inside it.
std::filesystem::path bgm_root_dir();

// ai-resources/packaging in the application data folder; the index is
// packaging-resource-index.json inside it.
std::filesystem::path packaging_root_dir();

}  // namespace kanvo::agent_api

namespace kanvo::bridge {

struct AgentContextFileInputSpec {
  static constexpr std::string_view name = "AgentContextFileInput";
  static constexpr ArrayForm array_form = ArrayForm::Allowed;
  static constexpr auto fields() {
    using I = agent_api::AgentContextFileInput;
    return std::tuple{field("preset_dir", &I::preset_dir),
                      field("draft_output_dir", &I::draft_output_dir),
                      field("hot_template_skill_version", &I::hot_template_skill_version),
                      field("video_template_skill_version", &I::video_template_skill_version),
                      field("video_editing_settings", &I::video_editing_settings),
                      field("third_party_apis", &I::third_party_apis),
                      field("sucai_context", &I::sucai_context)};
  }
};
template <>
struct ArgCodec<agent_api::AgentContextFileInput>
    : RecordCodec<agent_api::AgentContextFileInput, AgentContextFileInputSpec> {};

}  // namespace kanvo::bridge

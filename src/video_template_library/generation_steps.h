// Steps every generator of drafts shares: the editing settings merged into a plan, the plan
// text of a request, the request folder and its file ids, atomic plan files and the snapshot
// of the shared agent context (the lock is never held while files are written or a child runs).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "bridge/agent_context_handle.h"
#include "shell/agent_context.h"

namespace kanvo::video_template_library {

// Merges the normalised settings into a plan object without overriding what it holds,
// except that the import mode is always "compound".
void apply_video_editing_settings_to_plan(Json& plan, const Json& settings);

// A request's `generation_plan_json` (trimmed, unparsed) or its `generation_plan` object as
// compact text; "缺少 generation_plan_json 或 generation_plan。" otherwise.
Result<std::string> generation_plan_json_from_request(const Json& request);

// `ai-editing-requests` in the data folder; created by the writers below.
std::filesystem::path ai_editing_request_dir();

// `safe_request_id` of a non-blank trimmed `request_id` string, else the prefix and the first
// 24 hexadecimal digits of the SHA-256 of `defining_text`.
std::string generation_plan_id(const Json* request_id, std::string_view prefix, std::string_view defining_text);
std::string hashed_plan_id(std::string_view prefix, std::string_view defining_text);

// Creates the request folder ("创建 AI 剪辑请求目录失败：{}").
Status create_ai_editing_request_dir();

// Replaces a file of the request folder atomically; every step fails with `write_text`.
Status write_request_file(const std::filesystem::path& path, std::string_view bytes, std::string_view write_text);

// What a generator needs of the shared context, copied under its lock.
struct ContextSnapshot {
  bool ai_editing_enabled = false;
  std::string draft_output_dir;
  Json video_editing_settings;
};

inline constexpr std::string_view kContextLockBrokenText = shell::kAgentContextLockBroken;

// "AI 剪辑本地 API 状态锁定失败。" when a holder left the lock broken (or there is no context).
Result<ContextSnapshot> snapshot_agent_context(const AgentContextHandle& context);

// The materials a new draft used, recorded in the material database and noted in the engine's
// result. Without a recorder set (tests set one to watch the calls) the material store's own
// recording runs.
using MaterialUsageRecorder = std::function<void(Json& result, const Json& plan, std::string_view task_id,
                                                 const std::filesystem::path& draft_output_dir)>;
void set_material_usage_recorder(MaterialUsageRecorder recorder);
void attach_material_usage_result(Json& result, const Json& plan, std::string_view task_id,
                                  const std::filesystem::path& draft_output_dir);

}  // namespace kanvo::video_template_library

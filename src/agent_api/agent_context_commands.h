// The two front-end commands around the shared agent runtime context: the update that the
// front end pushes on every change of its state, and the context report of its settings screen.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "bridge/agent_context_handle.h"
#include "bridge/bridge_args.h"

namespace kanvo::agent_api {

// What the front end sends under `input`; every key is optional and an absent one gives the
// field's default, so each update replaces the whole record.
struct AgentApiContextInput {
  bool ai_editing_enabled = false;
  std::string draft_output_dir;
  Json video_editing_settings;  // any value; null when absent
  std::string auth_token;
  std::vector<std::string> api_base_urls;
  Json ai_preset_index;  // any value; only an object is stored
};

// Each entry trimmed and stripped of trailing "/", kept only when it begins with "https://" or
// equals one of `loopback_origins` (a test build's stand-in service); order and duplicates stay.
std::vector<std::string> clean_api_base_urls(const std::vector<std::string>& urls,
                                             std::span<const std::string> loopback_origins = {});

// Whether the trimmed text names an existing folder; false for an empty text.
bool draft_output_dir_exists(const std::string& draft_output_dir);

// {ok, agent_api: {...}}; fails with the lock text or the index writer's text (the fields of
// the input then stay applied and the former agent index stays).
Result<Json> update_agent_api_context(const AgentContextHandle& state, const AgentApiContextInput& input,
                                      std::span<const std::string> loopback_origins = {});

// The context report, built under the lock; fails only with the lock text.
Result<Json> get_agent_api_context(const AgentContextHandle& state);

}  // namespace kanvo::agent_api

namespace kanvo::bridge {

struct AgentApiContextInputSpec {
  static constexpr std::string_view name = "AgentApiContextInput";
  static constexpr ArrayForm array_form = ArrayForm::Allowed;
  static constexpr auto fields() {
    using I = agent_api::AgentApiContextInput;
    return std::tuple{field("ai_editing_enabled", &I::ai_editing_enabled),
                      field("draft_output_dir", &I::draft_output_dir),
                      field("video_editing_settings", &I::video_editing_settings),
                      field("auth_token", &I::auth_token),
                      field("api_base_urls", &I::api_base_urls),
                      field("ai_preset_index", &I::ai_preset_index)};
  }
};
template <>
struct ArgCodec<agent_api::AgentApiContextInput>
    : RecordCodec<agent_api::AgentApiContextInput, AgentApiContextInputSpec> {};

}  // namespace kanvo::bridge

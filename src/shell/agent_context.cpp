/*
 * Reduces the front end's editing settings to a fixed form and builds the context the program
 * starts with. The record's default settings come from the same normalising function, given null,
 * so defaults and pushed settings share one shape.
 */
#include "shell/agent_context.h"

#include "base/guarded.h"
#include "shell/ai_preset_index.h"

namespace kanvo::shell {

namespace {

// The second key is read only when the first is absent, not when its value is refused:
// video_head_ms 700 beside video_head_trim_ms 1000 gives 500, not 1000.
std::uint64_t head_trim_ms(const Json& settings) {
  const Json* trim = json_obj(settings, "source_trim");
  if (trim == nullptr) return 500;
  const Json* value = json_get(*trim, "video_head_ms");
  if (value == nullptr) value = json_get(*trim, "video_head_trim_ms");
  if (value == nullptr) return 500;
  const auto ms = json_value_u64(*value);
  if (ms && (*ms == 0 || *ms == 500 || *ms == 1000 || *ms == 2000 || *ms == 3000)) return *ms;
  return 500;
}

}  // namespace

Json normalized_video_editing_settings(const Json& settings) {
  Json source_trim = Json::object();
  source_trim["apply_to"] = "matched_broll_video";
  source_trim["note"] = "仅用于匹配到的 B-roll 视频素材，不影响主视频、口播 A-roll 和图片素材。";
  source_trim["video_head_ms"] = head_trim_ms(settings);
  Json out = Json::object();
  out["fragment_import_mode"] = "compound";
  out["source_trim"] = std::move(source_trim);
  return out;
}

Json default_video_editing_settings() { return normalized_video_editing_settings(nullptr); }

AgentApiRuntimeContext startup_agent_api_context() {
  AgentApiRuntimeContext context;
  context.ai_preset_index = build_ai_preset_agent_index(read_local_ai_preset_index());
  return context;
}

AgentContextHandle make_startup_agent_context() {
  return std::make_shared<Guarded<AgentApiRuntimeContext>>(startup_agent_api_context());
}

}  // namespace kanvo::shell

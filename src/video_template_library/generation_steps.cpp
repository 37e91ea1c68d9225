// Steps shared by the generators; see generation_steps.h.
#include "video_template_library/generation_steps.h"

#include <mutex>
#include <system_error>
#include <utility>

#include "base/atomic_file.h"
#include "base/guarded.h"
#include "base/hashing.h"
#include "base/helpers.h"
#include "base/paths.h"
#include "base/text.h"
#include "material_store/material_usage.h"
#include "shell/agent_context.h"

namespace kanvo::video_template_library {

namespace fs = std::filesystem;

// A plan that is not an object is left untouched. The settings are normalised once, and both the
// block added to the plan and the `source_trim` further down are copied from that one value.
void apply_video_editing_settings_to_plan(Json& plan, const Json& settings) {
  if (!plan.is_object()) return;
  Json normalised = shell::normalized_video_editing_settings(settings);
  if (!plan.contains("video_editing_settings")) plan["video_editing_settings"] = normalised;
  // This runs on a block the caller supplied as well as on the one just added. A block that is
  // present but not an object stays as it is.
  if (Json& own = plan["video_editing_settings"]; own.is_object()) own["fragment_import_mode"] = "compound";
  // `contains` looks at the key alone, so a `source_trim` the plan holds as null counts as held
  // and is kept.
  if (auto it = plan.find("material_plan"); it != plan.end() && it->is_object() && !it->contains("source_trim")) {
    (*it)["source_trim"] = normalised["source_trim"];
  }
}

// A blank text does not end the search: `{"generation_plan_json":"  ","generation_plan":{"a":1}}`
// gives `{"a":1}`.
Result<std::string> generation_plan_json_from_request(const Json& request) {
  if (auto text = json_str(request, "generation_plan_json")) {
    const std::string_view trimmed = trim_unicode(*text);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  if (const Json* plan = json_obj(request, "generation_plan")) {
    try {
      // Turning the plan into text may throw; the catch makes it a failed Result, the way this
      // function reports every other failure.
      return to_compact(*plan);
    } catch (const std::exception& e) {
      return fail_fmt("生成 generation_plan_json 失败：{}", e.what());
    }
  }
  return fail("缺少 generation_plan_json 或 generation_plan。");
}

fs::path ai_editing_request_dir() { return app_data_dir() / "ai-editing-requests"; }

// Equal inputs give equal ids. The prefix "draft-engine-" (13 characters) gives an id of 37.
std::string hashed_plan_id(std::string_view prefix, std::string_view defining_text) {
  return std::string(prefix) + sha256_hex(defining_text).substr(0, 24);
}

// A null pointer, a value that is not a string and a blank string all lead to the hashed id. With
// a usable id, `defining_text` plays no part.
std::string generation_plan_id(const Json* request_id, std::string_view prefix, std::string_view defining_text) {
  if (request_id != nullptr && request_id->is_string()) {
    const std::string_view trimmed = trim_unicode(request_id->get_ref<const std::string&>());
    if (!trimmed.empty()) return safe_request_id(trimmed);
  }
  return hashed_plan_id(prefix, defining_text);
}

// A folder that already exists is no failure, so this can be called before each write.
Status create_ai_editing_request_dir() {
  std::error_code ec;
  fs::create_directories(ai_editing_request_dir(), ec);
  if (ec) return fail_fmt("创建 AI 剪辑请求目录失败：{}", ec.message());
  return ok();
}

Status write_request_file(const fs::path& path, std::string_view bytes, std::string_view write_text) {
  AtomicWriteOptions options;
  options.messages = AtomicWriteMessages::all(write_text);
  return atomic_write_file(path, bytes, options);
}

// The returned copy is independent of the shared context: a change made there later does not reach
// it.
Result<ContextSnapshot> snapshot_agent_context(const AgentContextHandle& context) {
  if (!context) return fail(std::string(kContextLockBrokenText));
  auto locked = context->lock(kContextLockBrokenText);
  if (!locked) return fail(std::move(locked.error()));
  ContextSnapshot snapshot;
  snapshot.ai_editing_enabled = (*locked)->ai_editing_enabled;
  snapshot.draft_output_dir = (*locked)->draft_output_dir;
  snapshot.video_editing_settings = (*locked)->video_editing_settings;
  return snapshot;
}

namespace {

// Guards `g_recorder`, for setting it and for copying it.
std::mutex g_recorder_mutex;
MaterialUsageRecorder g_recorder;

}  // namespace

// An empty function brings back the material store's own recording.
void set_material_usage_recorder(MaterialUsageRecorder recorder) {
  std::lock_guard lock(g_recorder_mutex);
  g_recorder = std::move(recorder);
}

// The recorder is copied under the lock and called after its release. A recorder that itself
// called `set_material_usage_recorder` would otherwise block on this non-recursive mutex.
void attach_material_usage_result(Json& result, const Json& plan, std::string_view task_id,
                                  const fs::path& draft_output_dir) {
  MaterialUsageRecorder recorder;
  {
    std::lock_guard lock(g_recorder_mutex);
    recorder = g_recorder;
  }
  if (recorder) {
    recorder(result, plan, task_id, draft_output_dir);
  } else {
    material_store::attach_material_usage_result(result, plan, task_id, draft_output_dir);
  }
}

}  // namespace kanvo::video_template_library

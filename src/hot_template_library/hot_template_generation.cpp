// Hot-template generation; see hot_template_generation.h.
#include "hot_template_library/hot_template_generation.h"

#include <exception>

#include <fmt/format.h>

#include "base/hashing.h"
#include "base/helpers.h"
#include "base/paths.h"
#include "base/text.h"
#include "engine_bridge/ai_draft.h"
#include "engine_bridge/python_core.h"
#include "video_template_library/draft_engine_command.h"
#include "video_template_library/generation_steps.h"

namespace kanvo::hot_template_library {

namespace fs = std::filesystem;
namespace vtl = video_template_library;

namespace {

// Turns a plan into a draft in two layers. The agent function reads the request body, settles the
// id and the drafts folder, and passes the plan on as text; the lower function, which can also be
// called directly, sets its keys, writes it to a file and runs the draft engine on that file. Both
// derive a missing id from default_id_text, so the three strings must reach it unchanged in both
// places for the reported id to fit the plan's.
constexpr std::string_view kDraftFolderPlaceholder = "未设置，请先在墨岚 Kanvo 设置页开启 AI 剪辑并填写剪映草稿目录。";

// The text the default id hashes: the folder, the file and the plan text, one per line.
std::string default_id_text(std::string_view template_dir, std::string_view config_file, std::string_view plan) {
  // Folder "a", file "b" and plan "{}" give the lines a, b and {}. The plan counts as raw text, so
  // a mere change of spacing in it changes what is hashed.
  return fmt::format("{}\n{}\n{}", template_dir, config_file, plan);
}

// A cleaned folder as a path; an unusable text (a NUL) gives an empty path the engine refuses.
fs::path cleaned_folder(std::string_view text) { return path_from_text(vtl::clean_quoted_path(text)).value_or(fs::path()); }

}  // namespace

// The engine receives the plan as a path, so the file has to be written before the run; any
// failure up to then returns without starting the engine.
Result<Json> generate_hot_template_draft_with_python_core(const AppHandle* app, const std::string& template_dir,
                                                          const std::string& template_config_file,
                                                          const std::string& draft_output_dir,
                                                          const std::string& generation_plan_json,
                                                          const std::optional<std::string>& request_id) {
  auto parsed = parse_json(trim_unicode(generation_plan_json));
  if (!parsed) return fail_fmt("解析 generation_plan_json 失败：{}", parsed.error());
  Json plan = std::move(*parsed);
  if (!plan.is_object()) return fail("generation_plan_json 必须是 JSON object。");
  // These assignments replace the same keys in the sent plan, so the plan the engine reads agrees
  // with the arguments of this call.
  plan["mode"] = "hot_template";
  plan["template_dir"] = template_dir;
  plan["template_config_file"] = template_config_file;
  plan["base_draft_dir"] = display_path(engine_bridge::resolve_base_draft_dir(app));
  std::string plan_text;
  // The folder and file texts went into the plan without passing the JSON reader, and serialising
  // can throw on text that is not valid UTF-8. The catch turns that into an ordinary error result.
  try {
    plan_text = to_compact(plan);
  } catch (const std::exception& e) {
    return fail_fmt("序列化爆款模板计划失败：{}", e.what());
  }

  const Json given_id = request_id ? Json(*request_id) : Json();
  // The default id is built from the arguments as received, not from the plan with its added keys,
  // so the agent function can form the same text before it calls this one.
  const std::string plan_id = vtl::generation_plan_id(
      &given_id, "hot-template-", default_id_text(template_dir, template_config_file, generation_plan_json));
  if (auto created = vtl::create_ai_editing_request_dir(); !created) return fail(std::move(created.error()));
  const fs::path plan_file = vtl::ai_editing_request_dir() / fmt::format("{}.generation_plan.json", plan_id);
  if (auto written = vtl::write_request_file(plan_file, plan_text + "\n", "写入 AI 剪辑计划失败：{}"); !written) {
    return fail(std::move(written.error()));
  }

  // Kept as a local because it is needed again for the usage note, after the request has been
  // moved into the engine call.
  const fs::path output = cleaned_folder(draft_output_dir);
  engine_bridge::DraftEngineRequest request;
  request.plan_path = plan_file;
  request.draft_output_dir = output;
  request.resource_root = cleaned_folder(template_dir);
  request.legacy_plan = true;
  request.overwrite = false;
  auto answer = engine_bridge::require_successful_answer(engine_bridge::run_draft_engine(app, std::move(request)),
                                                       engine_bridge::CoreProgram::DraftEngine);
  if (!answer) return fail(std::move(answer.error()));
  vtl::attach_material_usage_result(*answer, plan, plan_id, output);
  return std::move(*answer);
}

// Settles everything taken from the body first, then checks the context; the engine is reached
// only with AI editing enabled and a non-blank drafts folder.
Result<OrderedJson> generate_hot_template_from_agent_api(const AppHandle* app, const AgentContextHandle& context,
                                                         std::string_view body) {
  auto parsed = parse_json(body);
  if (!parsed) return fail_fmt("解析 Agent JSON 失败：{}", parsed.error());
  const Json& request = *parsed;
  auto template_dir = required_json_string(request, "template_dir");
  if (!template_dir) return fail(std::move(template_dir.error()));
  auto config_file = required_json_string(request, "template_config_file");
  if (!config_file) return fail(std::move(config_file.error()));
  auto plan_text = vtl::generation_plan_json_from_request(request);
  if (!plan_text) return fail(std::move(plan_text.error()));
  // Parsed only to reject bad JSON before the context is consulted. The text itself is passed on,
  // since it also feeds the default id.
  if (auto plan = parse_json(*plan_text); !plan) return fail_fmt("解析 generation_plan_json 失败：{}", plan.error());

  std::optional<std::string> request_id;
  // A blank id counts as none, and a usable one is trimmed, so " r1 " becomes "r1" both in the
  // answer and in the call below.
  if (auto id = json_str(request, "request_id"); id && !trim_unicode(*id).empty()) {
    request_id = std::string(trim_unicode(*id));
  }
  const std::string reported_id =
      request_id.value_or(vtl::hashed_plan_id("hot-template-", default_id_text(*template_dir, *config_file, *plan_text)));

  auto snapshot = vtl::snapshot_agent_context(context);
  if (!snapshot) return fail(std::move(snapshot.error()));
  if (!snapshot->ai_editing_enabled) return fail("请先在墨岚 Kanvo 设置页开启 AI 剪辑。");
  std::string chosen = snapshot->draft_output_dir;
  // The body's folder wins over the context's unless it is blank or equals the placeholder
  // sentence, which would otherwise be used as a path.
  if (auto own = json_str(request, "draft_output_dir")) {
    const std::string_view trimmed = trim_unicode(*own);
    if (!trimmed.empty() && trimmed != kDraftFolderPlaceholder) chosen = std::string(trimmed);
  }
  // The context's folder has not been trimmed so far, so the emptiness test comes after trimming
  // whichever folder was chosen.
  const std::string output(trim_unicode(chosen));
  if (output.empty()) return fail("请先在墨岚 Kanvo 设置页填写剪映草稿目录。");

  auto draft = generate_hot_template_draft_with_python_core(app, *template_dir, *config_file, output, *plan_text,
                                                            request_id);
  if (!draft) return fail(std::move(draft.error()));
  OrderedJson result = OrderedJson::object();
  result["draft"] = OrderedJson(*draft);
  result["ok"] = true;
  result["request_id"] = reported_id;
  return result;
}

}  // namespace kanvo::hot_template_library

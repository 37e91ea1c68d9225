// The generic draft-engine command and the template designer; see draft_engine_command.h.
#include "video_template_library/draft_engine_command.h"

#include <system_error>

#include "base/helpers.h"
#include "base/paths.h"
#include "base/text.h"
#include "engine_bridge/ai_draft.h"
#include "engine_bridge/python_core.h"
#include "video_template_library/generation_steps.h"

namespace kanvo::video_template_library {

namespace fs = std::filesystem;

namespace {

// Runs two engine programs on behalf of callers: the draft engine with a plan given as JSON text,
// and the assembler in template designer mode with a layout design. Both paths check the input and
// the output folder first, then write the input to a file in the shared request folder, and only
// then start the program, which is handed that file's path. A failure at any step returns at once
// with its message, so nothing is written for a rejected request. The helpers here turn optional
// or quoted path texts into paths and find the design in a request body.
std::optional<fs::path> given_path(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string cleaned = clean_quoted_path(*text);
  if (cleaned.empty()) return std::nullopt;
  return path_from_text(cleaned);
}

// The layout design a designer request names or carries.
struct LayoutDesign {
  Json design;
  Json source_file;  // the trimmed file text as given, or null
};

// Looks for a design in a fixed order: the file named by layout_design_file, or by
// layout_design_path when json_get finds no such key, then the inline layout_design. A name that
// is not a string or is blank falls through to the inline design, but a named file that cannot be
// read or parsed is an error and does not fall back. Whatever the source, the result is a JSON
// object, which the caller relies on when it adds keys.
Result<LayoutDesign> layout_design_of(const Json& body) {
  const Json* named = json_get(body, "layout_design_file");
  if (named == nullptr) named = json_get(body, "layout_design_path");
  if (named != nullptr && named->is_string()) {
    // Quotes are kept in this copy because it is reported back as source_file; only the path built
    // from it has them removed.
    const std::string trimmed(trim_unicode(named->get_ref<const std::string&>()));
    if (!trimmed.empty()) {
      const auto path = path_from_text(clean_quoted_path(trimmed));
      if (!path) return fail("读取 layout_design.json 失败：file name contained an unexpected NUL byte");
      auto text = read_regular_file(*path);
      if (!text) return fail_fmt("读取 layout_design.json 失败：{}", text.error());
      auto design = parse_json(*text);
      if (!design) return fail_fmt("解析 layout_design.json 失败：{}", design.error());
      if (!design->is_object()) return fail("layout_design.json 必须是 JSON object。");
      return LayoutDesign{std::move(*design), trimmed};
    }
  }
  const Json* inline_design = json_get(body, "layout_design");
  if (inline_design == nullptr) return fail("缺少 layout_design_file 或 layout_design。");
  // An inline design may also be JSON text inside a string; it is parsed once, so a string that
  // again holds a string is refused.
  if (inline_design->is_string()) {
    auto design = parse_json(trim_unicode(inline_design->get_ref<const std::string&>()));
    if (!design) return fail_fmt("解析 layout_design 失败：{}", design.error());
    if (!design->is_object()) return fail("layout_design.json 必须是 JSON object。");
    return LayoutDesign{std::move(*design), nullptr};
  }
  if (inline_design->is_object()) return LayoutDesign{*inline_design, nullptr};
  return fail("layout_design 必须是 JSON object 或 JSON 字符串。");
}

}  // namespace

// Trims outer whitespace first and then every leading and trailing double quote, so `  "D:\a b"  `
// gives `D:\a b`. Whitespace just inside the quotes stays, as there is no second trim.
std::string clean_quoted_path(std::string_view text) {
  std::string_view cleaned = trim_unicode(text);
  while (!cleaned.empty() && cleaned.front() == '"') cleaned.remove_prefix(1);
  while (!cleaned.empty() && cleaned.back() == '"') cleaned.remove_suffix(1);
  return std::string(cleaned);
}

Result<Json> generate_draft_with_new_engine(const AppHandle* app, const std::string& generation_plan_json,
                                            const std::string& draft_output_dir,
                                            const std::optional<std::string>& resource_root,
                                            const std::optional<std::string>& template_manifest,
                                            std::optional<bool> legacy_plan, std::optional<bool> overwrite) {
  auto plan = parse_json(trim_unicode(generation_plan_json));
  if (!plan) return fail_fmt("解析 generation_plan_json 失败：{}", plan.error());
  if (!plan->is_object()) return fail("generation_plan_json 必须是 JSON object。");
  const std::string output_text = clean_quoted_path(draft_output_dir);
  const auto output = path_from_text(output_text);
  // When the text cannot become a path there is nothing to display, so the message falls back to
  // the cleaned text.
  if (!output || !is_dir_following_links(*output)) return fail_fmt("剪映草稿目录不存在：{}", output ? display_path(*output) : output_text);

  if (auto created = create_ai_editing_request_dir(); !created) return fail(std::move(created.error()));
  // The stem is derived from the raw plan text, before trimming. It names the plan file and is
  // used again below to attach the material usage result.
  const std::string stem = hashed_plan_id("draft-engine-", generation_plan_json);
  const fs::path plan_file = ai_editing_request_dir() / fmt::format("{}.json", stem);
  // The caller's own text is written, not the parsed plan re-serialised, so its formatting and key
  // order reach the engine unchanged; only a line feed is added.
  if (auto written = write_request_file(plan_file, generation_plan_json + "\n", "写入新草稿引擎计划失败：{}");
      !written) {
    return fail(std::move(written.error()));
  }

  engine_bridge::DraftEngineRequest request;
  request.plan_path = plan_file;
  request.draft_output_dir = *output;
  // A blank or quotes-only text counts as not given, the same as an absent one.
  request.resource_root = given_path(resource_root);
  request.template_manifest = given_path(template_manifest);
  request.legacy_plan = legacy_plan.value_or(false);
  request.overwrite = overwrite.value_or(false);
  auto answer = engine_bridge::require_successful_answer(engine_bridge::run_draft_engine(app, std::move(request)),
                                                       engine_bridge::CoreProgram::DraftEngine);
  if (!answer) return fail(std::move(answer.error()));
  // Changes the answer in place, so it has to come before the answer is moved out.
  attach_material_usage_result(*answer, *plan, stem, *output);
  return std::move(*answer);
}

Result<OrderedJson> generate_template_designer_from_agent_api(const AppHandle* app, const AgentContextHandle& context,
                                                              std::string_view body) {
  auto request = parse_json(body);
  if (!request) return fail_fmt("解析 Agent JSON 失败：{}", request.error());
  // The id falls back on the request body when building its value, and names both the design file
  // and the request_id in the reply.
  const std::string plan_id = generation_plan_id(json_get(*request, "request_id"), "template-designer-", body);
  auto layout = layout_design_of(*request);
  if (!layout) return fail(std::move(layout.error()));
  for (const char* key : {"draft_name", "audio_path", "source_audio_path", "cover_path", "source_image_path"}) {
    const Json* value = json_get(*request, key);
    // The design's own value wins over the request's. A key present with null also counts as
    // present: a design with "cover_path": null keeps it even if the request names a cover.
    if (value != nullptr && !layout->design.contains(key)) layout->design[key] = *value;
  }

  // The settings are read once as a snapshot, so the enabled check and the default output folder
  // come from the same state.
  auto snapshot = snapshot_agent_context(context);
  if (!snapshot) return fail(std::move(snapshot.error()));
  if (!snapshot->ai_editing_enabled) return fail("请先在墨岚 Kanvo 设置页开启 AI 剪辑。");
  std::string chosen;
  // A blank draft_output_dir in the request counts as absent and gives way to the folder from the
  // settings.
  if (auto own = json_str(*request, "draft_output_dir"); own && !trim_unicode(*own).empty()) chosen = *own;
  else chosen = snapshot->draft_output_dir;
  const std::string output_text(trim_unicode(chosen));
  if (output_text.empty()) return fail("请先在墨岚 Kanvo 设置页填写剪映草稿目录。");
  const auto output = path_from_text(output_text);
  if (!output || !is_dir_following_links(*output)) return fail_fmt("剪映草稿目录不存在: {}", output_text);

  if (auto created = create_ai_editing_request_dir(); !created) return fail(std::move(created.error()));
  std::string text;
  // Serialising can throw, for instance on a string that is not valid UTF-8; the catch turns that
  // into an ordinary error result.
  try {
    text = to_pretty(layout->design) + "\n";
  } catch (const std::exception& e) {
    return fail_fmt("生成 layout_design.json 失败：{}", e.what());
  }
  const fs::path design_file = ai_editing_request_dir() / fmt::format("{}.layout_design.json", plan_id);
  if (auto written = write_request_file(design_file, text, "写入 layout_design.json 失败：{}"); !written) {
    return fail(std::move(written.error()));
  }

  engine_bridge::AssemblerRequest assemble;
  assemble.mode = "template_designer";
  assemble.plan_path = design_file;
  // One file serves as both plan and template configuration, and its folder as the template
  // folder, since a designer request has no installed template.
  assemble.template_config_file = design_file;
  assemble.template_dir = design_file.parent_path();
  assemble.draft_output_dir = *output;
  assemble.base_draft_dir = engine_bridge::resolve_base_draft_dir(app);
  auto draft = engine_bridge::require_successful_answer(engine_bridge::run_assembler(app, std::move(assemble)),
                                                      engine_bridge::CoreProgram::CoreRunner);
  if (!draft) return fail(std::move(draft.error()));

  OrderedJson result = OrderedJson::object();
  result["draft"] = OrderedJson(*draft);
  result["layout_design_file"] = display_path(design_file);
  result["ok"] = true;
  result["request_id"] = plan_id;
  // Null when the design came inline, otherwise the file text as the request gave it, while
  // layout_design_file names the copy written here with the added keys.
  result["source_layout_design_file"] = OrderedJson(layout->source_file);
  return result;
}

}  // namespace kanvo::video_template_library

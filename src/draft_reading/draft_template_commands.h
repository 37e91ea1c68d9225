// The four draft-template commands of one local video template, named by its slug: analyse
// afresh (keeping the user's edits), load for the editor, validate an edited manifest, and
// save it. Each answers with an EditorResponse or one message.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "draft_reading/draft_template_model.h"
#include "shell/json.h"
#include "shell/result.h"

namespace kanvo::draft_template {

// What the commands use of the analysis pipeline and the manifest validator; the
// registration binds the real ones, tests may bind stand-ins.
struct Pipeline {
  // (manifest, analysis) of the template's draft; writes neither document.
  std::function<Result<std::pair<Json, Json>>(const std::filesystem::path& template_dir, std::string_view slug)>
      analyze;
  // Stores the manifest and then the analysis document, each replaced atomically.
  std::function<Status(const std::filesystem::path& template_dir, const Json& manifest, const Json& analysis)> persist;
  // Stores the manifest alone, replaced atomically.
  std::function<Status(const std::filesystem::path& template_dir, const Json& manifest)> write_manifest;
  std::function<model::ValidationResult(const std::filesystem::path& template_dir, const Json& manifest)> validate;
};

struct TemplateDir {
  std::string slug;  // cleaned
  std::filesystem::path dir;
};

// "视频模板名称无效。" for a slug that is no single folder name; "未找到本地 AI 剪辑模板：{}"
// when video-templates-local holds no such folder.
Result<TemplateDir> resolve_template_dir(std::string_view slug);

// Copies the user's edits of each asset (matched by `asset_ref` within its group) and the
// top-level `overrides` from the earlier manifest into the new one.
void carry_over_edits(const Json& earlier, Json& manifest);

Result<model::EditorResponse> analyze_draft_template(const Pipeline& pipeline, std::string_view slug);
Result<model::EditorResponse> load_draft_template_editor(const Pipeline& pipeline, std::string_view slug);
Result<model::EditorResponse> validate_draft_template_manifest(const Pipeline& pipeline, std::string_view slug,
                                                               std::string_view manifest_json);
Result<model::EditorResponse> save_draft_template_manifest(const Pipeline& pipeline, std::string_view slug,
                                                           std::string_view manifest_json);

}  // namespace kanvo::draft_template

// The four draft-template commands of one local video template, named by its slug: analyse
// afresh (keeping the user's edits), load for the editor, validate an edited manifest, and
// save it. Each answers with an EditorResponse or one message.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "draft_template/analyzer.h"
#include "draft_template/validator.h"
#include "base/json.h"
#include "base/json_kept.h"
#include "base/result.h"

namespace kanvo::draft_template {

namespace model {

using ValidationResult = analyzer::ValidationResult;

// Crosses the bridge as a record, members in declaration order.
struct EditorResponse {
  Json manifest;
  Json analysis;
  std::string template_dir;
  std::string manifest_path;
  std::string analysis_path;
  ValidationResult validation;
  // Work of the command still ending while the answer is written (removing the files a fresh
  // analysis replaced); it has ended once the response is gone.
  std::shared_ptr<const void> finishing;
};

OrderedJson to_answer_json(const EditorResponse& response);
// The same answer as compact text, written straight from the documents (which can be far larger
// than the draft) rather than through a copy of them.
std::string to_answer_text(const EditorResponse& response);
// The same text from a response that is given up: each part of the documents is freed once
// written, so on a large draft the answer and the documents are not both held whole.
std::string to_answer_text(EditorResponse&& response);

}  // namespace model

// What the commands use of the analysis pipeline and the manifest validator: the real ones
// from analysis_pipeline(), or stand-ins in tests.
struct Pipeline {
  std::function<Result<analyzer::AnalysisDocuments>(const std::filesystem::path& template_dir, std::string_view slug,
                                                    analyzer::AssetEdits* edits)>
      analyze;
  std::function<Status(const std::filesystem::path& template_dir, const analyzer::AnalysisDocuments& documents)>
      persist;
  std::function<Status(const std::filesystem::path& template_dir, const Json& manifest)> write_manifest;
  // `held_event_refs`, `held_asset_refs` and `early` as analyzer::validate takes them.
  std::function<model::ValidationResult(const std::filesystem::path& template_dir, const Json& manifest,
                                        const draft_reading::EventRefs* held_event_refs,
                                        const analyzer::AssetRefs* held_asset_refs, analyzer::EarlyDigest* early)>
      validate;
};

Pipeline analysis_pipeline();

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
// What carry_over_edits reads of an earlier manifest: each group's assets with their reference
// and carried fields, and `overrides`; nothing else of it is built.
const JsonKeepRules& earlier_manifest_rules();

Result<model::EditorResponse> analyze_draft_template(const Pipeline& pipeline, std::string_view slug);
Result<model::EditorResponse> load_draft_template_editor(const Pipeline& pipeline, std::string_view slug);
Result<model::EditorResponse> validate_draft_template_manifest(const Pipeline& pipeline, std::string_view slug,
                                                               std::string_view manifest_json);
Result<model::EditorResponse> save_draft_template_manifest(const Pipeline& pipeline, std::string_view slug,
                                                           std::string_view manifest_json);

// With the real pipeline, for the video-template library saving a preset as a template.
Result<model::EditorResponse> analyze_draft_template(std::string_view slug);

}  // namespace kanvo::draft_template

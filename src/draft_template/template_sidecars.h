// Keeps a local video template's configuration pair ({slug}.template.json and
// {slug}.assembly.json) in step with its draft-template manifest: the AI usage notes travel
// between the two, the title slots mark the text templates that show the video title, and
// every analysis, load and save stamps the pair as a replica of the manifest.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace kanvo::draft_template {

// The JSON value in a file (any type): "读取模板文件失败（{}）：{}" when it cannot be read as
// UTF-8 text, "解析模板文件失败（{}）：{}" when it is not one JSON value.
Result<Json> read_json(const std::filesystem::path& path);

// Copies `ai_usage` of {slug}.template.json into the manifest; a catalog with highlight
// presets makes an object's `highlight_source` "template_only". Never fails: any problem
// with the configuration leaves the manifest as it was.
void attach_ai_usage(const std::filesystem::path& template_dir, std::string_view slug, Json& manifest);

// The text materials that show the video title (`ids`: from the catalog's title presets, else
// the enabled title slots of {slug}.assembly.json) and the slots that label them; nothing when
// the assembly configuration cannot be read.
struct VideoTitles {
  std::vector<std::string> ids;
  Json slots;
};
std::optional<VideoTitles> video_titles(const std::filesystem::path& template_dir, std::string_view slug,
                                       const Json* semantic_catalog);
// Classifies the text template as the title, labelled by its slot, when `titles` names its material.
void mark_video_title(const VideoTitles& titles, Json& text_template);

// Sets `video_title_material_ids` from video_titles and marks the matching text templates of a
// catalog held as a tree (one held as its text was marked as it was written). Never fails.
void attach_video_title_metadata(const std::filesystem::path& template_dir, std::string_view slug,
                                 Json& manifest);

// Writes the manifest's `ai_usage` back into an existing {slug}.template.json (never creates it).
Status persist_ai_usage(const std::filesystem::path& template_dir, std::string_view slug, const Json& manifest);

// Marks whichever of the pair exists as a replica template following the manifest; stops at
// the first failure, the template file first.
Status persist_replica_contract(const std::filesystem::path& template_dir, std::string_view slug);

}  // namespace kanvo::draft_template

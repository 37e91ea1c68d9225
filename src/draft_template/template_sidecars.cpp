// The configuration pair is written by the video-template library; only the members named
// here are touched, and every rewrite replaces the file atomically so a crash never leaves a
// template whose configuration is half written.
#include "draft_template/template_sidecars.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "draft_template/analyzer.h"
#include "base/atomic_file.h"
#include "base/helpers.h"
#include "base/paths.h"
#include "base/text.h"

namespace kanvo::draft_template {

namespace fs = std::filesystem;

namespace {

using analyzer::kManifestFile;
constexpr std::string_view kTitleReason = "客户端标题槽位已确认该文字属于视频标题。";

fs::path template_config(const fs::path& dir, std::string_view slug) {
  return dir / fmt::format("{}.template.json", slug);
}

fs::path assembly_config(const fs::path& dir, std::string_view slug) {
  return dir / fmt::format("{}.assembly.json", slug);
}

// Pretty JSON plus one line feed, replacing the file atomically. The save text takes the
// file's path and the system's error text, whichever step of the replacement failed.
Status write_config(const fs::path& path, const Json& value, std::string_view serialise_text,
                    std::string_view save_text) {
  // The text is formatted twice. Here the path fills the first placeholder and a literal "{}"
  // fills the second, which keeps that place open for the system's error text. Braces in the path
  // are escaped because the result is itself a format text: a folder named "a{b}" would otherwise
  // be read as a placeholder.
  const std::string pattern =
      fmt::format(fmt::runtime(save_text), escape_format_braces(display_path(path)), "{}");
  PrettyJsonOptions options;
  // Both callers have already found the file, so its folder exists and none needs making.
  options.create_folders = false;
  options.messages.serialise = serialise_text;
  options.messages.write = AtomicWriteMessages::all(pattern);
  return atomic_write_pretty_json(path, value, options);
}

// The callers set members by key on the result, which needs an object. A file holding a list or a
// text is therefore refused here, before anything is rewritten.
Result<Json> read_config_object(const fs::path& path) {
  auto config = read_json(path);
  if (!config) return config;
  if (!config->is_object()) return fail_fmt("模板参数不是 JSON 对象：{}", display_path(path));
  return config;
}

bool has_highlight_presets(const Json& manifest) {
  const Json* catalog = json_obj(manifest, "semantic_catalog");
  const Json* presets = catalog ? json_arr(*catalog, "highlight_presets") : nullptr;
  return presets != nullptr && !presets->empty();
}

// Ids come in catalog order, with repeats kept. An empty result, also given for a null catalog, is
// what makes video_titles turn to the slots.
std::vector<std::string> catalog_title_ids(const Json* catalog) {
  std::vector<std::string> ids;
  const Json* presets = catalog ? json_arr(*catalog, "title_presets") : nullptr;
  if (presets == nullptr) return ids;
  for (const Json& preset : *presets) {
    const Json* members = json_arr(preset, "members");
    if (members == nullptr) continue;
    for (const Json& member : *members) {
      const auto id = json_str(member, "material_id");
      if (id && !id->empty()) ids.emplace_back(*id);
    }
  }
  return ids;
}

std::vector<std::string> enabled_slot_ids(const Json& slots) {
  std::vector<std::string> ids;
  for (const Json& slot : slots) {
    // Only an explicit false disables a slot. Without the member the lookup gives an empty
    // optional, which does not equal false, so the slot counts as enabled.
    if (json_bool(slot, "enabled") == false) continue;
    const auto id = json_str(slot, "material_id");
    if (id && !id->empty()) ids.emplace_back(*id);
  }
  return ids;
}

// The first slot naming the material, disabled ones included: its `sample_text` when it has
// that member (a non-text gives nothing, without falling back), else its `original_text`.
std::string slot_label(const Json& slots, std::string_view material_id) {
  for (const Json& slot : slots) {
    if (json_str(slot, "material_id") != material_id) continue;
    const Json* label = json_get(slot, "sample_text");
    if (label == nullptr) label = json_get(slot, "original_text");
    if (label == nullptr || !label->is_string()) return {};
    // A label of nothing but white space becomes empty here, and mark_video_title then leaves the
    // display name alone.
    return std::string(trim_unicode(label->get_ref<const std::string&>()));
  }
  return {};
}

}  // namespace

Result<Json> read_json(const fs::path& path) {
  auto bytes = read_regular_file(path);
  if (!bytes) return fail_fmt("读取模板文件失败（{}）：{}", display_path(path), bytes.error());
  if (!is_valid_utf8(*bytes)) {
    return fail_fmt("读取模板文件失败（{}）：{}", display_path(path), kNotUtf8Text);
  }
  auto value = parse_json(*bytes);
  if (!value) return fail_fmt("解析模板文件失败（{}）：{}", display_path(path), value.error());
  return value;
}

void attach_ai_usage(const fs::path& template_dir, std::string_view slug, Json& manifest) {
  const auto config = read_json(template_config(template_dir, slug));
  if (!config) return;
  const Json* usage = json_get(*config, "ai_usage");
  if (usage == nullptr) return;
  const bool highlights = has_highlight_presets(manifest);
  // Setting a member by key on a list or text would throw, and on null would turn it into an
  // object, so anything but an object is left as it is.
  if (!manifest.is_object()) return;
  // The reference is to the manifest's own copy, so the change to `highlight_source` below does
  // not reach the configuration that was read.
  Json& attached = manifest["ai_usage"] = *usage;
  if (highlights && attached.is_object()) attached["highlight_source"] = "template_only";
}

std::optional<VideoTitles> video_titles(const fs::path& template_dir, std::string_view slug,
                                       const Json* semantic_catalog) {
  const auto assembly = read_json(assembly_config(template_dir, slug));
  if (!assembly) return std::nullopt;
  const Json* slot_array = json_arr(*assembly, "title_slots");
  // A readable configuration without a slot list still gives a result, with an empty list, so ids
  // from the catalog count even when no slot can label them.
  VideoTitles titles{catalog_title_ids(semantic_catalog), slot_array ? *slot_array : Json::array()};
  // The two sources are not merged. With "a" in the catalog and an enabled slot for "b", the ids
  // are just "a"; the slots are kept whole either way, because slot_label searches the disabled
  // ones too.
  if (titles.ids.empty()) titles.ids = enabled_slot_ids(titles.slots);
  return titles;
}

// Templates whose material is not among the ids are left untouched. For a match the four
// classification members are overwritten, while `display_name` changes only when the slot has a
// label.
void mark_video_title(const VideoTitles& titles, Json& text_template) {
  const auto id = json_str(text_template, "material_id");
  if (!id || std::find(titles.ids.begin(), titles.ids.end(), *id) == titles.ids.end()) return;
  const std::string label = slot_label(titles.slots, *id);
  text_template["text_role"] = "title";
  text_template["classification_source"] = "assembly_title_slot";
  text_template["classification_confidence"] = "high";
  text_template["classification_reason"] = kTitleReason;
  if (!label.empty()) text_template["display_name"] = label;
}

void attach_video_title_metadata(const fs::path& template_dir, std::string_view slug, Json& manifest) {
  const auto titles = video_titles(template_dir, slug, json_obj(manifest, "semantic_catalog"));
  // With no ids the manifest is not touched, so a `video_title_material_ids` it already holds
  // stays.
  if (!titles || titles->ids.empty() || !manifest.is_object()) return;
  // Set before the catalog is looked at, so the ids are recorded even when one of the returns
  // below finds no list of templates to mark.
  manifest["video_title_material_ids"] = titles->ids;

  auto assets = manifest.find("assets");
  if (assets == manifest.end() || !assets->is_object()) return;
  auto templates = assets->find("text_templates");
  if (templates == assets->end() || !templates->is_array()) return;
  for (Json& text_template : *templates) mark_video_title(*titles, text_template);
}

// The reverse of attach_ai_usage. The notes go back as the manifest holds them, including a
// `highlight_source` set there. A manifest without notes, or a missing file, counts as success.
Status persist_ai_usage(const fs::path& template_dir, std::string_view slug, const Json& manifest) {
  const Json* usage = json_get(manifest, "ai_usage");
  if (usage == nullptr) return ok();
  const fs::path path = template_config(template_dir, slug);
  if (!is_file_following_links(path)) return ok();
  auto config = read_config_object(path);
  if (!config) return fail(std::move(config.error()));
  (*config)["ai_usage"] = *usage;
  return write_config(path, *config, "序列化模板 AI 使用说明失败：{}", "保存模板 AI 使用说明失败（{}）：{}");
}

// The pair is not written as one unit: when the assembly file fails, the template file may already
// carry the new stamp. Running it again is harmless, since the same three values are set each
// time.
Status persist_replica_contract(const fs::path& template_dir, std::string_view slug) {
  for (const fs::path& path : {template_config(template_dir, slug), assembly_config(template_dir, slug)}) {
    // A missing file is passed over, not created, and the other one is still stamped.
    if (!is_file_following_links(path)) continue;
    auto config = read_config_object(path);
    if (!config) return fail(std::move(config.error()));
    (*config)["schema_version"] = 2;
    (*config)["template_kind"] = "replica";
    (*config)["draft_template_manifest_file"] = kManifestFile;
    if (auto written = write_config(path, *config, "序列化模板类型失败：{}", "保存模板类型失败（{}）：{}"); !written) {
      return written;
    }
  }
  return ok();
}

}  // namespace kanvo::draft_template

// Saving, importing, listing and removing hot templates; see hot_template_config.h.
#include "hot_template_library/hot_template_config.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/helpers.h"
#include "base/path_name.h"
#include "base/paths.h"
#include "base/text.h"
#include "draft_reading/preset_folder.h"
#include "hot_template_library/hot_template_agent_config.h"
#include "hot_template_library/hot_template_analysis.h"
#include "hot_template_library/template_music.h"
#include "hot_template_library/text_groups.h"
#include "video_template_analysis/preset_draft.h"
#include "video_template_library/config_pair.h"
#include "video_template_library/local_template_index.h"
#include "video_template_library/preset_backup.h"
#include "video_template_library/template_folders.h"

namespace kanvo::hot_template_library {

namespace fs = std::filesystem;
namespace vtl = video_template_library;

namespace {

// Builds the configuration pair of a hot template by two roads and keeps the local catalogue. One
// road starts from configuration JSON sent by the caller, the other analyses a preset folder; both
// then create the template's folder, copy the preset into it, set the preset folder keys and hand
// the JSON to write_template_config_pair. The keys wait for the copy because they take the
// backup's path, and precede the writing so that the written configuration has them. The local
// road updates the index last, so a record is stored only once its pair is on disk.
constexpr vtl::ConfigPairTexts kInstalledPairTexts{
    "生成模板组装参数失败：{}",
    "写入模板组装参数失败：{}",
    "生成模板参数失败：{}",
    "写入模板参数失败：{}",
};

// The members are filled by position, so these texts must keep the same order as the table above.
constexpr vtl::ConfigPairTexts kLocalPairTexts{
    "生成本地模板组装参数失败：{}",
    "写入本地模板组装参数失败：{}",
    "生成本地模板参数失败：{}",
    "写入本地模板参数失败：{}",
};

// The sent name as it is when it holds more than blanks, else the fallback.
std::string display_name(const std::optional<std::string>& template_name, std::string_view fallback) {
  if (template_name && !trim_unicode(*template_name).empty()) return *template_name;
  return std::string(fallback);
}

// The preset's music, when the configuration carries no `template_bgm` key at all (null counts
// as present) and the preset's draft reads; nothing is reported otherwise.
void fill_template_bgm(Json& config, const std::optional<fs::path>& source) {
  if (config.contains("template_bgm") || !source) return;
  auto draft = video_template_analysis::read_preset_draft(*source, {"", "{}", "{}"});
  // A failed read leaves the key out, while a preset that reads but has no music still gets the
  // object, with `has_bgm` false and `count` 0.
  if (draft) config["template_bgm"] = hot_template_bgm(*draft);
}

// The text groups worked out again from a non-empty `text_slots` list, replacing sent ones.
void refresh_text_groups(Json& config) {
  const Json* slots = json_arr(config, "text_slots");
  // Without any slots the function leaves here, so grouping keys already in the configuration stay
  // as they were sent.
  if (slots == nullptr || slots->empty()) return;
  // The hints come first because the summary is worked out from them; they are moved into the
  // configuration last, when nothing reads them any more.
  std::vector<Json> hints = hot_template_text_group_hints(std::vector<Json>(slots->begin(), slots->end()));
  std::vector<Json> summary = hot_template_text_group_summary(hints);
  config["text_grouping_policy"] = hot_template_text_grouping_policy();
  config["text_group_summary"] = std::move(summary);
  config["text_group_hints"] = std::move(hints);
}

// Starts with a fixed tag and adds one for each slot list that has entries: 3 texts and no media
// give "本地模板" and "文字3段".
std::vector<std::string> record_tags(const Json& analysis) {
  std::vector<std::string> tags = {"本地模板"};
  const Json* texts = json_arr(analysis, "text_slots");
  if (texts != nullptr && !texts->empty()) tags.push_back(fmt::format("文字{}段", texts->size()));
  const Json* media = json_arr(analysis, "media_slots");
  if (media != nullptr && !media->empty()) tags.push_back(fmt::format("素材{}段", media->size()));
  return tags;
}

}  // namespace

// Checks the slug, the folder text and the JSON before creating anything, so input refused by
// these checks leaves no folder behind. Later steps return at the first failure.
Result<HotTemplateConfigResult> save_hot_template_config(const AppHandle* app, std::string_view slug,
                                                         const std::optional<std::string>& template_name,
                                                         std::string_view template_dir,
                                                         std::string_view template_config_json) {
  // From here on the cleaned name, not the slug as sent, names the folder, the backup and the
  // `template_slug` key, which keeps the three in agreement.
  auto folder_name = clean_entry_name(slug, "模板", {vtl::kLocalCatalogueFileName});
  if (!folder_name) return fail(std::move(folder_name.error()));
  const std::string_view source_text = trim_unicode(template_dir);
  if (source_text.empty()) return fail("模板目录不能为空。");
  auto parsed = parse_json(template_config_json);
  if (!parsed) return fail_fmt("解析模板参数失败：{}", parsed.error());
  Json config = std::move(*parsed);
  // The steps below set and look up members by key, so an array or a bare value has to be refused
  // here.
  if (!config.is_object()) return fail("模板参数必须是 JSON 对象。");

  // Set after parsing, so that values sent under these keys are replaced. A missing or blank
  // template name falls back to the folder name.
  config["template_type"] = "hot_template";
  config["template_slug"] = *folder_name;
  config["template_name"] = display_name(template_name, *folder_name);
  vtl::strip_config_frame_keys(config);
  // A path with a NUL would name another file; such a source is treated as absent.
  const std::optional<fs::path> source = path_from_text(source_text);
  fill_template_bgm(config, source);
  refresh_text_groups(config);

  const fs::path folder = vtl::hot_template_data_dir() / *folder_name;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail_fmt("创建模板参数目录失败：{}", ec.message());
  // Stays empty when the source text gives no usable path; the configuration is then saved without
  // a preset copy instead of failing.
  std::optional<fs::path> backup;
  if (source) {
    auto copied = vtl::copy_template_preset_backup(*source, folder, *folder_name);
    if (!copied) return fail(std::move(copied.error()));
    backup = std::move(*copied);
  }
  // When no path could be made, the trimmed text itself is passed on as the source.
  vtl::set_preset_dir_keys(config, source.value_or(fs::path(std::string(source_text))), backup);

  auto written = vtl::write_template_config_pair(folder, *folder_name, config, hot_template_agent_config,
                                                 kInstalledPairTexts);
  if (!written) return fail(std::move(written.error()));
  return HotTemplateConfigResult{display_path(written->template_file), display_path(kanvo_agent_kit_dir(app)),
                                 display_path(vtl::hot_template_skill_dir(app))};
}

// The folder's own name gives the slug, and the manifest supplies at most the display name. Saving
// the same preset again therefore reaches the same library folder and replaces its record, even
// when the display name has changed.
Result<LocalHotTemplateRecord> save_local_preset_as_hot_template(const AppHandle* app, std::string_view preset_dir,
                                                                 const std::optional<std::string>& template_name) {
  const auto preset = path_from_text(trim_unicode(preset_dir));
  if (!preset || !is_dir_following_links(*preset) || !is_dir_following_links(*preset / "preset_draft")) {
    return fail("请选择有效的剪映预设目录，目录下需要包含 preset_draft。");
  }
  // "/x/P/" and "/x/P/." name the preset P.
  const auto folder_name = path_final_name(*preset);
  if (!folder_name) return fail("无法识别预设目录名称。");
  auto slug = clean_entry_name(*folder_name, "模板", {vtl::kLocalCatalogueFileName});
  if (!slug) return fail(std::move(slug.error()));
  const Json manifest = draft_reading::read_manifest_value(*preset, *folder_name);
  const auto manifest_name = json_str(manifest, "name");
  // The name sent by the caller comes first, then the manifest's name, then the slug.
  const std::string name =
      display_name(template_name, manifest_name ? *manifest_name : std::string_view(*slug));

  // Runs before the library folder is created, so a preset that cannot be analysed adds nothing to
  // the library.
  auto analysed = analyze_local_hot_template(*preset, *slug, name);
  if (!analysed) return fail(std::move(analysed.error()));
  Json analysis = std::move(*analysed);
  if (analysis.is_object()) {
    analysis["template_type"] = "hot_template";
    vtl::strip_config_frame_keys(analysis);
  }

  const fs::path folder = vtl::catalogue_library_dir(vtl::kHotCatalogue) / *slug;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail_fmt("创建本地爆款模板目录失败：{}", ec.message());
  auto backup = vtl::copy_template_preset_backup(*preset, folder, *slug);
  if (!backup) return fail(std::move(backup.error()));
  if (analysis.is_object()) vtl::set_preset_dir_keys(analysis, *preset, *backup);

  auto written = vtl::write_template_config_pair(folder, *slug, analysis, hot_template_agent_config, kLocalPairTexts);
  if (!written) return fail(std::move(written.error()));

  // One clock reading serves both stamps, so a first save has equal `created_at` and `updated_at`.
  const std::uint64_t now = current_unix_time().seconds;
  LocalHotTemplateRecord record;
  record.slug = *slug;
  record.name = name;
  record.template_dir = display_path(*preset);
  record.template_config_file = display_path(written->template_file);
  record.tool_dir = display_path(kanvo_agent_kit_dir(app));
  record.skill_dir = display_path(vtl::hot_template_skill_dir(app));
  record.cover_url = first_existing_file_text(*preset, *folder_name, {"jpeg", "jpg", "png"});
  record.preview_url = first_existing_file_text(*preset, *folder_name, {"mp4", "mov"});
  record.tags = record_tags(analysis);
  if (const auto orientation = json_str(analysis, "orientation")) record.orientation = std::string(*orientation);
  record.duration_ms = value_as_u64(json_get(analysis, "duration_ms"));
  record.template_kind = "standard";
  record.created_at = now;
  record.updated_at = now;

  auto records = vtl::read_local_hot_template_index().templates;
  // The earlier creation time must be taken before the erase below, which removes that record and
  // invalidates the iterator. With 100 in the index and a save at 500, the new record holds 100 as
  // `created_at` and 500 as `updated_at`.
  const auto earlier = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.slug == *slug; });
  if (earlier != records.end()) record.created_at = earlier->created_at;
  // Removes every record with this slug, not just the one found, so exactly one remains after the
  // push.
  std::erase_if(records, [&](const auto& r) { return r.slug == *slug; });
  records.push_back(record);
  vtl::sort_local_template_records(records);
  if (auto saved = vtl::write_local_hot_template_index(records); !saved) return fail(std::move(saved.error()));

  // Filled in after a copy of the record went into the index, so only the returned record carries
  // the configuration.
  record.template_config = std::move(written->template_config);
  return record;
}

// Shared by listing and removal, so both work on the same catalogue. The initialisers follow the
// member order of LocalTemplateLibrary.
const vtl::LocalTemplateLibrary kLocalHotTemplates{
    &vtl::kHotCatalogue,
    &vtl::hot_template_skill_dir,
    false,
    "模板",
    "读取本地模板目录失败：{}",
    "读取待删除模板目录失败：{}",
    "待删除目录不在本地模板目录中，已取消。",
    "删除本地模板参数失败：{}",
};

LocalHotTemplateListResult list_local_hot_templates(const AppHandle* app) {
  return vtl::list_local_templates(kLocalHotTemplates, app);
}

Result<LocalHotTemplateListResult> delete_local_hot_template(std::string_view slug) {
  return vtl::delete_local_template(kLocalHotTemplates, slug);
}

}  // namespace kanvo::hot_template_library

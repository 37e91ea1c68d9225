// Saving video-template configurations; see video_template_config.h.
#include "video_template_library/video_template_config.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/helpers.h"
#include "base/path_name.h"
#include "base/paths.h"
#include "base/text.h"
#include "draft_reading/preset_folder.h"
#include "draft_template/draft_template_commands.h"
#include "video_template_analysis/title_occupancies.h"
#include "video_template_analysis/video_template_analyzer.h"
#include "video_template_library/config_pair.h"
#include "video_template_library/local_template_index.h"
#include "video_template_library/preset_backup.h"
#include "video_template_library/template_folders.h"
#include "video_template_library/video_template_agent_config.h"

namespace kanvo::video_template_library {

namespace fs = std::filesystem;

namespace {

// Two ways of saving lead to the same kind of template folder: one stores a sent configuration for
// an installed package, the other analyses a local preset folder and also enters it in the local
// index. Both clean the name, create the folder, back up the preset, settle the kind keys and then
// write the configuration pair. The kind has to be settled before a write because the agent's view
// is derived from the same JSON. A failure returns at once and does not undo what is already on
// the disk.
constexpr std::string_view kManifestFile = "draft_template_manifest.json";
constexpr std::string_view kAnalysisFile = "draft_template_analysis.json";

constexpr ConfigPairTexts kInstalledPairTexts{
    "生成视频模板组装参数失败：{}",
    "写入视频模板组装参数失败：{}",
    "生成视频模板参数失败：{}",
    "写入视频模板参数失败：{}",
};

constexpr ConfigPairTexts kLocalPairTexts{
    "生成本地视频模板组装参数失败：{}",
    "写入本地视频模板组装参数失败：{}",
    "生成本地视频模板参数失败：{}",
    "写入本地视频模板参数失败：{}",
};

// The sent name as it is when it holds more than blanks, else the fallback.
std::string display_name(const std::optional<std::string>& template_name, std::string_view fallback) {
  if (template_name && !trim_unicode(*template_name).empty()) return *template_name;
  return std::string(fallback);
}

// This is the same test copy_template_preset_backup applies to its source, where a folder that
// does not pass gives no backup instead of an error.
bool is_preset_folder(const fs::path& folder) {
  return is_dir_following_links(folder) && is_dir_following_links(folder / "preset_draft");
}

// Removes a file of the template folder; one that does not exist is no error.
Status remove_if_present(const fs::path& file, std::string_view failure_text) {
  std::error_code ec;
  fs::remove(file, ec);
  // The standard reports a missing file through the return value of fs::remove; this comparison
  // also tolerates one that is reported as an error.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    // The text arrives at run time, so the compiler cannot check it against the arguments. It may
    // use at most two placeholders, path then reason; a third makes fmt throw.
    return fail(fmt::format(fmt::runtime(failure_text), display_path(file), ec.message()));
  }
  return ok();
}

// The first failure ends the loop, so the analysis file stays when the manifest cannot be removed.
Status remove_draft_template_files(const fs::path& folder, std::string_view failure_text) {
  for (std::string_view name : {kManifestFile, kAnalysisFile}) {
    if (auto removed = remove_if_present(folder / name, failure_text); !removed) return removed;
  }
  return ok();
}

// The duration mode normalised; occupancies worked out from the title slots unless a
// non-empty list was sent.
void complete_title_keys(Json& config) {
  config["title_template_duration_mode"] =
      normalize_title_template_duration_mode(json_get(config, "title_template_duration_mode"));
  if (const Json* sent = json_arr(config, "title_occupancies"); sent != nullptr && !sent->empty()) return;
  std::vector<Json> slots;
  if (const Json* list = json_arr(config, "title_slots")) slots.assign(list->begin(), list->end());
  // Storing the result in the configuration means the agent builder later finds the member and
  // copies it, so it does not work the occupancies out again.
  config["title_occupancies"] = video_template_analysis::video_template_title_occupancies(slots);
}

// The first of the preset folder and its parent whose draft-template manifest names this
// template.
std::optional<fs::path> manifest_source(const fs::path& preset, std::string_view folder_name) {
  const fs::path parent = path_names(preset).parent;
  for (const fs::path& candidate : {preset, parent}) {
    // An empty parent joined with the file name would name a manifest in the working directory.
    if (candidate.empty()) continue;
    const auto manifest = json_file_value(candidate / kManifestFile);
    // A manifest without a slug yields an empty optional, which differs from every folder name, so
    // it is passed over and the parent is tried next.
    if (manifest && json_str(*manifest, "template_slug") == std::optional<std::string_view>(folder_name)) {
      return candidate;
    }
  }
  return std::nullopt;
}

Status copy_draft_template_files(const fs::path& source, const fs::path& folder) {
  for (std::string_view name : {kManifestFile, kAnalysisFile}) {
    const fs::path from = source / name;
    // Either file may be missing at the source; it is then skipped and the other one is still
    // copied.
    if (!is_file_following_links(from)) continue;
    std::error_code ec;
    fs::copy_file(from, folder / name, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail_fmt("复制视频模板分析文件失败（{}）：{}", display_path(from), ec.message());
  }
  return ok();
}

// The configuration must be a JSON object, because setting or erasing a key on an array or a
// string throws. Erasing matters when a configuration that was a replica becomes standard: the old
// manifest name would otherwise stay in it.
void set_kind_keys(Json& config, bool replica) {
  config["schema_version"] = 2;
  config["template_kind"] = replica ? "replica" : "standard";
  if (replica) {
    config["draft_template_manifest_file"] = kManifestFile;
  } else {
    config.erase("draft_template_manifest_file");
  }
}

// A draft-template analysis that found highlight presets, or title presets that carry audio,
// stickers or effects, makes the template a replica.
bool is_replica_analysis(const Json& manifest) {
  const Json* catalog = json_obj(manifest, "semantic_catalog");
  if (catalog == nullptr) return false;
  // An empty highlight list decides nothing and the titles are looked at next. With no highlights,
  // one title with a sticker_count of 1 is enough for a replica, while titles whose counts are all
  // 0 leave the template standard.
  if (const Json* highlights = json_arr(*catalog, "highlight_presets"); highlights != nullptr && !highlights->empty()) {
    return true;
  }
  const Json* titles = json_arr(*catalog, "title_presets");
  if (titles == nullptr) return false;
  return std::any_of(titles->begin(), titles->end(), [](const Json& title) {
    // The three counts add up to more than 0 exactly when one of them is above 0.
    return value_as_u64(json_get(title, "audio_count")) > 0 || value_as_u64(json_get(title, "sticker_count")) > 0 ||
           value_as_u64(json_get(title, "effect_count")) > 0;
  });
}

std::vector<std::string> record_tags(const Json& analysis) {
  std::vector<std::string> tags = {"本地视频模板"};
  const Json* slots = json_arr(analysis, "title_slots");
  // All slots are counted, switched-off ones included: three slots give "文字3段", and an empty list
  // adds no tag.
  if (slots != nullptr && !slots->empty()) tags.push_back(fmt::format("文字{}段", slots->size()));
  return tags;
}

}  // namespace

Result<HotTemplateConfigResult> save_video_template_config(const AppHandle* app, std::string_view slug,
                                                           const std::optional<std::string>& template_name,
                                                           std::string_view template_dir,
                                                           std::string_view template_config_json) {
  // From here on only the cleaned name is used, so the folder, the file names and template_slug
  // agree with each other.
  auto folder_name = clean_entry_name(slug, "视频模板", {kLocalCatalogueFileName});
  if (!folder_name) return fail(std::move(folder_name.error()));
  const std::string source_text(trim_unicode(template_dir));
  if (source_text.empty()) return fail("视频模板目录不能为空。");
  const std::string name = display_name(template_name, *folder_name);
  auto parsed = parse_json(template_config_json);
  if (!parsed) return fail_fmt("解析视频模板参数失败：{}", parsed.error());
  Json config = std::move(*parsed);

  // A path with a NUL would name another file; such a source is treated as absent.
  const std::optional<fs::path> source = path_from_text(source_text);
  // An absent flag also compares unequal to true, so only an explicit true keeps the sent
  // configuration without trying an analysis. A successful analysis replaces it as a whole; a
  // failed one is ignored and the sent configuration is saved.
  if (json_bool(config, "analysis_reviewed") != true && source && is_preset_folder(*source)) {
    if (auto analysis = video_template_analysis::analyze_local_video_template(*source, *folder_name, name)) {
      config = std::move(*analysis);
    }
  }
  // The test comes after the analysis, which may have replaced a sent value that was no object,
  // and before the assignments below, which need one. No template folder has been created yet when
  // it fails.
  if (!config.is_object()) return fail("视频模板参数必须是 JSON 对象。");
  config["template_type"] = "video_template";
  config["template_slug"] = *folder_name;
  config["template_name"] = name;
  strip_config_frame_keys(config);
  complete_title_keys(config);

  // For the name demo this is video-templates/demo with the backup in demo/demo, the nested layout
  // that scan_template_install_cache looks for.
  const fs::path folder = video_template_data_dir() / *folder_name;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail_fmt("创建视频模板参数目录失败：{}", ec.message());
  std::optional<fs::path> backup;
  if (source) {
    auto copied = copy_template_preset_backup(*source, folder, *folder_name);
    if (!copied) return fail(std::move(copied.error()));
    // The backup is empty both when the text gave no path and when the source is no preset folder;
    // neither stops the save.
    backup = std::move(*copied);
  }
  // This has to come before the replica test below, which takes a manifest in the folder as its
  // sign; one left from an earlier save would otherwise decide the kind of this one.
  if (auto removed = remove_draft_template_files(folder, "清理旧视频模板分析文件失败（{}）：{}"); !removed) {
    return fail(std::move(removed.error()));
  }
  if (source) {
    if (auto from = manifest_source(*source, *folder_name)) {
      if (auto copied = copy_draft_template_files(*from, folder); !copied) return fail(std::move(copied.error()));
    }
  }
  // The kind follows from the files now in place and not from a template_kind in the sent
  // configuration. A manifest inside the backup counts too, since it may have been copied along
  // with the preset.
  const bool replica = is_file_following_links(folder / kManifestFile) ||
                       (backup && is_file_following_links(*backup / kManifestFile));
  set_kind_keys(config, replica);
  // When the text was refused as a path, the trimmed text itself is handed on as the source.
  set_preset_dir_keys(config, source.value_or(fs::path(source_text)), backup);

  auto written = write_template_config_pair(folder, *folder_name, config, video_template_agent_config,
                                            kInstalledPairTexts);
  if (!written) return fail(std::move(written.error()));
  return HotTemplateConfigResult{display_path(written->template_file), display_path(kanvo_agent_kit_dir(app)),
                                 display_path(video_template_skill_dir(app))};
}

// The pair is written twice. The first write stores a standard template so that
// analyze_draft_template, which is given only the slug, has a folder to work on; the second stores
// the kind its result settled. The index is written last, so a failure before that adds no entry,
// although the template folder may already exist.
Result<LocalHotTemplateRecord> save_local_preset_as_video_template(const AppHandle* app, std::string_view preset_dir,
                                                                   const std::optional<std::string>& template_name) {
  const auto preset = path_from_text(trim_unicode(preset_dir));
  if (!preset || !is_preset_folder(*preset)) return fail("请选择有效的剪映预设目录，目录下需要包含 preset_draft。");
  // "/x/P/" and "/x/P/." name the preset P.
  const auto folder_name = path_final_name(*preset);
  if (!folder_name) return fail("无法识别预设目录名称。");
  auto slug = clean_entry_name(*folder_name, "视频模板", {kLocalCatalogueFileName});
  if (!slug) return fail(std::move(slug.error()));
  // The uncleaned folder name is used for what is read from the preset, here and for the cover and
  // preview below, while the slug names what is written. The two differ when cleaning changes the
  // name.
  const Json manifest = draft_reading::read_manifest_value(*preset, *folder_name);
  const auto manifest_name = json_str(manifest, "name");
  // The order is the sent name, then the manifest's name, then the slug.
  const std::string name = display_name(template_name, manifest_name ? *manifest_name : std::string_view(*slug));

  // A failure ends the save here, unlike in save_video_template_config, because there is no sent
  // configuration to fall back on.
  auto analysed = video_template_analysis::analyze_local_video_template(*preset, *slug, name);
  if (!analysed) return fail(std::move(analysed.error()));
  Json analysis = std::move(*analysed);
  strip_config_frame_keys(analysis);

  const fs::path folder = catalogue_library_dir(kVideoCatalogue) / *slug;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail_fmt("创建本地视频模板目录失败：{}", ec.message());
  auto backup = copy_template_preset_backup(*preset, folder, *slug);
  if (!backup) return fail(std::move(backup.error()));

  // The object test guards set_kind_keys, which cannot work on another JSON type. The kind is
  // provisional until the draft-template analysis below has run.
  if (analysis.is_object()) {
    set_kind_keys(analysis, false);
    set_preset_dir_keys(analysis, *preset, *backup);
  }
  if (auto first = write_template_config_pair(folder, *slug, analysis, video_template_agent_config, kLocalPairTexts);
      !first) {
    return fail(std::move(first.error()));
  }

  // The draft-template analysis works on the folder written so far; a failure only makes the
  // template a standard one.
  const auto editor = draft_template::analyze_draft_template(*slug);
  const bool replica = editor && is_replica_analysis(editor->manifest);
  if (analysis.is_object()) {
    set_kind_keys(analysis, replica);
    analysis["template_kind_source"] = "automatic_analysis";
  }
  // The manifest and analysis files must not stay beside a standard template, since
  // scan_template_install_cache reads the presence of a manifest as the replica kind. They may
  // come from this analysis or from an earlier save.
  if (!replica) {
    if (auto removed = remove_draft_template_files(folder, "清理通用模板分析文件失败（{}）：{}"); !removed) {
      return fail(std::move(removed.error()));
    }
  }
  auto written = write_template_config_pair(folder, *slug, analysis, video_template_agent_config, kLocalPairTexts);
  if (!written) return fail(std::move(written.error()));

  const std::uint64_t now = current_unix_time().seconds;
  LocalHotTemplateRecord record;
  record.slug = *slug;
  record.name = name;
  // This is the outer folder that holds the configuration pair; the preset backup lies one level
  // below it under the slug.
  record.template_dir = display_path(folder);
  record.template_config_file = display_path(written->template_file);
  record.tool_dir = display_path(kanvo_agent_kit_dir(app));
  record.skill_dir = display_path(video_template_skill_dir(app));
  record.cover_url = first_existing_file_text(*preset, *folder_name, {"jpeg", "jpg", "png"});
  record.preview_url = first_existing_file_text(*preset, *folder_name, {"mp4", "mov"});
  record.tags = record_tags(analysis);
  if (const auto orientation = json_str(analysis, "orientation")) record.orientation = std::string(*orientation);
  record.duration_ms = value_as_u64(json_get(analysis, "duration_ms"));
  record.template_kind = replica ? "replica" : "standard";
  record.created_at = now;
  record.updated_at = now;

  auto records = read_local_video_template_index().templates;
  const auto earlier = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.slug == *slug; });
  // Saving again keeps the first creation time: a template created at 100 and saved again at 500
  // has created_at 100 and updated_at 500. The value must be copied before the erase below, which
  // invalidates the iterator.
  if (earlier != records.end()) record.created_at = earlier->created_at;
  std::erase_if(records, [&](const auto& r) { return r.slug == *slug; });
  records.push_back(record);
  sort_local_template_records(records);
  if (auto saved = write_local_video_template_index(records); !saved) return fail(std::move(saved.error()));

  // The configuration is attached only after the index was written from a copy of the record, so
  // the caller receives it but the record handed to the index does not carry it.
  record.template_config = std::move(written->template_config);
  return record;
}

}  // namespace kanvo::video_template_library

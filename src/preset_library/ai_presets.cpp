// The AI-preset library; see ai_presets.h. The index files and their paths belong to the shell,
// which start-up and the agent context share; the copy is the one every template saver uses.
#include "preset_library/ai_presets.h"

#include "base/helpers.h"
#include "base/paths.h"
#include "base/text.h"
#include "draft_reading/preset_folder.h"
#include "preset_library/subtitle_preset.h"
#include "shell/ai_preset_index.h"
#include "video_template_library/preset_backup.h"

namespace kanvo::preset_library {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAiPresetLabel = "重点字幕预设";
constexpr std::string_view kUnreadableFolderName = "AI 预设";

// The trimmed folder, when it holds a preset_draft folder.
Result<fs::path> preset_folder(std::string_view text) {
  const auto path = path_from_text(trim_unicode(text));
  if (!path || path->empty() || !draft_reading::is_preset_folder(*path)) return fail(std::string(kNotAPresetDirMessage));
  return *path;
}

// The folder's own name as written ("a/b/" names b); none when it is not UTF-8.
std::optional<std::string> folder_name_of(const fs::path& folder) {
  fs::path name = folder.filename();
  if (name.empty()) name = folder.parent_path().filename();
  const std::string& bytes = name.native();
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

}  // namespace

OrderedJson to_answer_json(const CachedAiPreset& preset) {
  OrderedJson json = OrderedJson::object();
  json["name"] = preset.name;
  json["preset_path"] = preset.preset_path;
  json["cover_path"] = preset.cover_path ? OrderedJson(*preset.cover_path) : OrderedJson(nullptr);
  json["preview_path"] = preset.preview_path ? OrderedJson(*preset.preview_path) : OrderedJson(nullptr);
  return json;
}

Result<CachedAiPreset> cache_local_preset_as_ai_preset(std::string_view preset_dir,
                                                       std::optional<std::string_view> preset_name) {
  auto folder = preset_folder(preset_dir);
  if (!folder) return fail(std::move(folder.error()));
  const auto raw_name = folder_name_of(*folder);
  if (!raw_name) return fail("无法识别预设目录名称。");
  // The copies lie beside the index files; a folder under one of their names would stop
  // every later save of the index.
  auto clean_name =
      clean_entry_name(*raw_name, kAiPresetLabel, {"index.json", "ai-preset-index.json", "subtitle-preset-index.json"});
  if (!clean_name) return fail(std::move(clean_name.error()));

  auto copied = video_template_library::copy_template_preset_backup(*folder, shell::ai_preset_data_dir(), *clean_name);
  if (!copied) return fail(std::move(copied.error()));
  if (!*copied) return fail("复制重点字幕预设失败。");
  const fs::path& copy = **copied;

  CachedAiPreset result;
  result.name = preset_name && !trim_unicode(*preset_name).empty() ? std::string(*preset_name) : *clean_name;
  result.preset_path = display_path(copy);
  // The cover and preview keep the folder's name as it was, blanks included.
  result.cover_path = first_existing_file_text(copy, *raw_name, {"jpeg", "jpg", "png"});
  if (!result.cover_path) result.cover_path = first_existing_file_text(copy, *clean_name, {"jpeg", "jpg", "png"});
  result.preview_path = first_existing_file_text(copy, *raw_name, {"mp4", "mov"});
  if (!result.preview_path) result.preview_path = first_existing_file_text(copy, *clean_name, {"mp4", "mov"});
  return result;
}

Result<Json> analyze_ai_preset_from_dir(std::string_view preset_dir, std::optional<std::string_view> preset_name) {
  auto folder = preset_folder(preset_dir);
  if (!folder) return fail(std::move(folder.error()));
  const std::string folder_name = folder_name_of(*folder).value_or(std::string(kUnreadableFolderName));
  std::string name = preset_name ? std::string(trim_unicode(*preset_name)) : std::string();
  if (name.empty()) name = folder_name;

  // The preset name comes from catalogues and the user: only a plain file name is looked up,
  // so that "../x" cannot read a file outside the folder.
  std::optional<std::string> text;
  if (clean_folder_name(name, kAiPresetLabel)) {
    if (auto read = read_regular_file(*folder / fs::path(name + ".json"))) text = std::move(*read);
  }
  if (!text) {
    if (auto read = read_regular_file(*folder / fs::path(folder_name + ".json"))) text = std::move(*read);
  }
  std::optional<Json> manifest;
  if (text) {
    if (auto parsed = parse_json(*text)) manifest = std::move(*parsed);
  }
  if (!manifest) manifest = Json{{"name", name}};
  return analyze_subtitle_preset(*folder, folder_name, *manifest);
}

Result<Json> save_local_ai_preset_index(const Json& index) {
  if (auto written = shell::write_local_ai_preset_index(index); !written) return fail(std::move(written.error()));
  return shell::read_local_ai_preset_index();
}

Json load_local_favorite_preset_index() {
  return json_file_value(app_data_dir() / "presets" / "index.json").value_or(Json::object());
}

}  // namespace kanvo::preset_library

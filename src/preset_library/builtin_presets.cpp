// The built-in preset set; see builtin_presets.h.
#include "preset_library/builtin_presets.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "base/helpers.h"
#include "base/json.h"
#include "base/paths.h"
#include "base/text.h"
#include "engine_bridge/runtime_paths.h"
#include "preset_library/preset_store.h"

namespace kanvo::preset_library {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBuiltinFolderName = "builtin-presets";
// Presets without an order sort as if they had the largest one, and so come after the numbered
// ones.
constexpr std::int64_t kNoSortOrder = std::numeric_limits<std::int64_t>::max();

// Guards the override below; both the reader and the setter take it before touching the folder.
std::mutex& fallback_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<fs::path>& fallback_override() {
  static std::optional<fs::path> folder;
  return folder;
}

// Returns a copy made under the lock, so a later change of the override cannot affect a caller's
// path.
fs::path fallback_dir() {
  std::lock_guard lock(fallback_mutex());
  if (fallback_override()) return *fallback_override();
  return fs::path(KANVO_DEV_SOURCE_DIR) / "resources" / kBuiltinFolderName;
}

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

// An optional member: absent or null is none; a value of another type breaks the index.
bool optional_text(const Json& entry, std::string_view key, std::optional<std::string>& out) {
  const Json* value = json_get(entry, key);
  if (value == nullptr || value->is_null()) return true;
  if (!value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

// Only the slug is required. None means the entry is malformed, and read_builtin_index then drops
// the whole index, so a wrong type in one entry costs all entries their metadata.
std::optional<BuiltinPresetMetadata> read_entry(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const Json* slug = json_get(entry, "slug");
  if (slug == nullptr || !slug->is_string()) return std::nullopt;
  BuiltinPresetMetadata meta;
  meta.slug = slug->get<std::string>();
  if (!optional_text(entry, "name", meta.name) || !optional_text(entry, "category", meta.category) ||
      !optional_text(entry, "orientation", meta.orientation)) {
    return std::nullopt;
  }
  if (const Json* tags = json_get(entry, "tags"); tags != nullptr && !tags->is_null()) {
    if (!tags->is_array()) return std::nullopt;
    std::vector<std::string> list;
    for (const Json& tag : *tags) {
      if (!tag.is_string()) return std::nullopt;
      list.push_back(tag.get<std::string>());
    }
    // Set only after each tag has passed. An empty array still counts as given: in the scan it
    // clears the preset's own tags, whereas an absent member leaves them alone.
    meta.tags = std::move(list);
  }
  if (const Json* order = json_get(entry, "sort_order"); order != nullptr && !order->is_null()) {
    // A fraction such as 1.5 is refused rather than rounded.
    if (!order->is_number_integer()) return std::nullopt;
    const auto value = json_value_i64(*order);
    if (!value) return std::nullopt;
    meta.sort_order = *value;
  }
  return meta;
}

}  // namespace

// The application's resource folder is tried before the executable's, each first with a
// "resources" level and then without; the first existing path wins. The fallback is returned
// without an existence test, so callers must check the result themselves.
fs::path builtin_preset_dir(const AppHandle* app) {
  std::vector<fs::path> candidates;
  if (app != nullptr && app->resource_dir) {
    candidates.push_back(*app->resource_dir / "resources" / kBuiltinFolderName);
    candidates.push_back(*app->resource_dir / kBuiltinFolderName);
  }
  if (const auto exe_dir = engine_bridge::executable_dir(app)) {
    candidates.push_back(*exe_dir / "resources" / kBuiltinFolderName);
    candidates.push_back(*exe_dir / kBuiltinFolderName);
  }
  for (fs::path& candidate : candidates) {
    if (exists_following_links(candidate)) return std::move(candidate);
  }
  return fallback_dir();
}

// Takes effect only when none of the installed locations exists; passing none restores the source
// tree's folder.
void set_builtin_preset_fallback_for_testing(std::optional<fs::path> folder) {
  std::lock_guard lock(fallback_mutex());
  fallback_override() = std::move(folder);
}

// Gives all entries or nothing: a missing file, invalid text, a wrong shape or one bad entry
// yields an empty map, which the scan treats as having no overrides. The map is keyed by slug, and
// when two entries share a slug the later one wins.
std::map<std::string, BuiltinPresetMetadata> read_builtin_index(const fs::path& folder) {
  std::map<std::string, BuiltinPresetMetadata> index;
  auto text = read_regular_file(folder / kBuiltinIndexFileName);
  if (!text || !is_valid_utf8(*text)) return {};
  auto root = parse_json(*text, JsonDuplicates::Refuse);
  if (!root || !root->is_object()) return {};
  const Json* presets = json_get(*root, "presets");
  if (presets == nullptr || !presets->is_array()) return {};
  for (const Json& entry : *presets) {
    auto meta = read_entry(entry);
    if (!meta) return {};
    // The key is copied first because moving the metadata into the map takes its slug along.
    std::string slug = meta->slug;
    index.insert_or_assign(std::move(slug), std::move(*meta));
  }
  return index;
}

// Reads the preset folders, lays the index metadata over them, analyses them together and then
// sorts presets and categories. A missing folder is reported through exists and a warning, not as
// a failure.
PresetScanResult scan_builtin_presets(const AppHandle* app) {
  const fs::path folder = builtin_preset_dir(app);
  PresetScanResult result;
  result.preset_dir = path_text(folder);
  result.exists = exists_following_links(folder);
  const auto index = read_builtin_index(folder);
  if (!result.exists) {
    result.warnings.emplace_back(kBuiltinMissingMessage);
    return result;
  }

  std::vector<fs::path> folders;
  list_preset_folders(folder, folders);
  std::vector<PresetFolderRead> reads;
  for (const fs::path& dir : folders) {
    reads.push_back(read_preset_folder(dir));
    // This reference holds only until the next push_back, which may move the vector's elements.
    PresetFolderRead& read = reads.back();
    // The slug must equal the folder name exactly; a folder without an entry keeps the values it
    // was read with.
    const auto entry = index.find(read.folder_name);
    if (entry == index.end()) continue;
    const BuiltinPresetMetadata& meta = entry->second;
    LocalPreset& preset = read.preset;
    // A blank name or category in the index does not replace the folder's own.
    if (meta.name && !is_blank(*meta.name)) preset.name = *meta.name;
    if (meta.category && !is_blank(*meta.category)) {
      preset.category_id = *meta.category;
      preset.category_name = *meta.category;
    }
    if (meta.tags) preset.tags = *meta.tags;
    // Unlike the fields above, orientation and order are taken over even when the index leaves
    // them out, which clears whatever the folder read had set.
    preset.orientation = meta.orientation;
    preset.sort_order = meta.sort_order;
  }
  // Works on the whole batch and has to run before the loop below moves the presets out of it.
  analyze_presets(reads);
  for (PresetFolderRead& read : reads) result.presets.push_back(std::move(read.preset));
  // Orders 2, none and 1 come out as 1, 2, none. Equal orders are decided by comparing the names,
  // and equal names keep their reading order.
  std::stable_sort(result.presets.begin(), result.presets.end(), [](const LocalPreset& a, const LocalPreset& b) {
    const std::int64_t ka = a.sort_order.value_or(kNoSortOrder);
    const std::int64_t kb = b.sort_order.value_or(kNoSortOrder);
    if (ka != kb) return ka < kb;
    return a.name < b.name;
  });

  // Categories come from the index, whether or not their folders exist.
  for (const auto& [slug, meta] : index) {
    if (meta.category && !is_blank(*meta.category)) result.categories.push_back({*meta.category, *meta.category, {}});
  }
  std::stable_sort(result.categories.begin(), result.categories.end(),
                   [](const PresetCategory& a, const PresetCategory& b) { return a.name < b.name; });
  // unique removes only neighbouring repeats, so it relies on the sort above. Sorting by name also
  // groups equal ids because both hold the same text: B, A, B becomes A, B, B and then A, B.
  result.categories.erase(std::unique(result.categories.begin(), result.categories.end(),
                                      [](const PresetCategory& a, const PresetCategory& b) { return a.id == b.id; }),
                          result.categories.end());
  return result;
}

Result<InstallResult> install_builtin_preset(const AppHandle* app, std::string_view folder_name,
                                             std::optional<std::string_view> custom_dir) {
  // The cleaned name, not the caller's text, is used for both the source path and the installed
  // copy, so the two cannot differ.
  auto name = clean_folder_name(folder_name, "内置预设");
  if (!name) return fail(name.error());
  const fs::path path = builtin_preset_dir(app) / *name;
  // The folder lookup may return a path that does not exist; that case and an unknown preset end
  // here with the same message.
  if (!is_dir_following_links(path)) return fail(std::string(kBuiltinMissingMessage));
  // The index is not consulted here: the brand category is passed whatever category the scan
  // showed for this preset.
  return install_preset_from_dir(path, custom_dir, *name, kBrandCategoryId, kBrandCategoryName);
}

}  // namespace kanvo::preset_library

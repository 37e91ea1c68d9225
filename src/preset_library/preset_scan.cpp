// The list of JianyingPro's presets and the pieces both lists share; see preset_scan.h.
#include "preset_library/preset_scan.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include <sys/stat.h>

#include "base/helpers.h"
#include "base/paths.h"
#include "base/text.h"
#include "preset_library/preset_dir.h"
#include "preset_library/preset_install.h"
#include "preset_library/preset_store.h"
#include "preset_library/subtitle_preset.h"

namespace kanvo::preset_library {

namespace fs = std::filesystem;

namespace {

// Used when the store is not valid JSON, the next one when it parses but holds no group array. In
// both cases the scan goes on with the folders alone.
constexpr std::string_view kStoreParseWarning = "剪映官方分类索引解析失败，暂时只展示本地文件夹。";
constexpr std::string_view kStoreShapeWarning = "剪映官方分类索引结构异常，暂时只展示本地文件夹。";
// The analyses parse one draft each; a few at a time keep a large folder from freezing the
// lane for long without taking the whole machine.
constexpr unsigned kMaxAnalysisThreads = 4;

// An absent value becomes null instead of a missing key, so the reader of an answer finds the same
// keys each time.
template <class T>
OrderedJson optional_json(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

std::optional<std::string> optional_path_text(const std::optional<fs::path>& path) {
  if (!path) return std::nullopt;
  return path_text(*path);
}

std::optional<std::uint64_t> entry_seconds(const fs::path& path) {
  struct stat st {};
  // lstat takes the time of a link itself, not of the folder it points to. A time before 1970 is
  // answered as none, because the cast to unsigned would turn it into a huge number.
  if (::lstat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

// At most one of the two is set. Both are empty when the store is missing, unreadable or not
// UTF-8, which the scan passes over without a warning.
struct StoreRead {
  std::optional<StoreTables> tables;
  std::optional<std::string> warning;
};

StoreRead read_store(const fs::path& store_path) {
  StoreRead read;
  auto text = read_regular_file(store_path);
  if (!text || !is_valid_utf8(*text)) return read;
  auto root = parse_json(*text);
  if (!root) {
    read.warning = std::string(kStoreParseWarning);
    return read;
  }
  const Json* groups = json_get(*root, "preset_virtual_store");
  // The shape is checked before the tables are read, so an unexpected document leads to a warning
  // instead of an empty category list without explanation.
  if (groups == nullptr || !groups->is_array()) {
    read.warning = std::string(kStoreShapeWarning);
    return read;
  }
  read.tables = read_store_tables(*root);
  return read;
}

// Keeps half-copied presets of a running or broken-off installation out of the list.
bool is_staging_name(const fs::path& folder) {
  return folder.filename().native().starts_with(kInstallStagingPrefix);
}

void sort_by_name(std::vector<LocalPreset>& presets) {
  // Compares bytes, so "B" sorts before "a". Presets of the same name keep the order in which the
  // folder listing gave them.
  std::stable_sort(presets.begin(), presets.end(),
                   [](const LocalPreset& a, const LocalPreset& b) { return a.name < b.name; });
}

}  // namespace

OrderedJson to_answer_json(const PresetCategory& category) {
  OrderedJson json = OrderedJson::object();
  json["id"] = category.id;
  json["name"] = category.name;
  json["parent_id"] = optional_json(category.parent_id);
  return json;
}

OrderedJson to_answer_json(const LocalPreset& preset) {
  OrderedJson json = OrderedJson::object();
  json["id"] = optional_json(preset.id);
  json["name"] = preset.name;
  json["folder_name"] = preset.folder_name;
  json["folder_path"] = preset.folder_path;
  json["category_id"] = optional_json(preset.category_id);
  json["category_name"] = optional_json(preset.category_name);
  json["cover_path"] = optional_json(preset.cover_path);
  json["preview_path"] = optional_json(preset.preview_path);
  json["manifest_path"] = optional_json(preset.manifest_path);
  json["updated_at"] = optional_json(preset.updated_at);
  json["tags"] = preset.tags;
  json["orientation"] = optional_json(preset.orientation);
  // Converts from the plain JSON type to the one that keeps insertion order, which the rest of the
  // answer uses.
  json["analysis"] = OrderedJson(preset.analysis);
  json["sort_order"] = optional_json(preset.sort_order);
  return json;
}

OrderedJson to_answer_json(const PresetScanResult& result) {
  OrderedJson json = OrderedJson::object();
  json["preset_dir"] = result.preset_dir;
  json["store_path"] = result.store_path;
  json["exists"] = result.exists;
  OrderedJson categories = OrderedJson::array();
  for (const PresetCategory& category : result.categories) categories.push_back(to_answer_json(category));
  json["categories"] = std::move(categories);
  OrderedJson presets = OrderedJson::array();
  for (const LocalPreset& preset : result.presets) presets.push_back(to_answer_json(preset));
  json["presets"] = std::move(presets);
  json["warnings"] = result.warnings;
  return json;
}

// Appends to what `folders` already holds and follows links, so a linked preset folder is listed
// too. False means that the folder could not be opened.
bool list_preset_folders(const fs::path& dir, std::vector<fs::path>& folders) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path entry = it->path();
    if (is_dir_following_links(entry)) folders.push_back(entry);
  }
  return true;
}

// Fills what the folder itself can tell. The category stays unset for scan_local_presets to add
// from the store, and the analysis is an empty object until analyze_presets runs.
PresetFolderRead read_preset_folder(const fs::path& folder) {
  PresetFolderRead read;
  read.folder = folder;
  read.folder_name = path_text(folder.filename());
  const std::string& f = read.folder_name;
  // The manifest carries the folder's name: "Glow" is described by "Glow/Glow.json". The native
  // name is used, not its text form, so the path matches the bytes on disk.
  const fs::path manifest_path = folder / fs::path(folder.filename().native() + ".json");
  // A missing or unusable manifest becomes an empty object, so the lookups below find nothing: the
  // preset has no id and is named after its folder.
  read.manifest = json_file_value(manifest_path).value_or(Json::object());

  LocalPreset& preset = read.preset;
  if (const auto id = json_str(read.manifest, "id")) preset.id = std::string(*id);
  preset.name = std::string(json_str(read.manifest, "name").value_or(f));
  preset.folder_name = f;
  preset.folder_path = path_text(folder);
  const std::string stem = folder.filename().native();
  preset.cover_path = optional_path_text(first_existing_file(folder, stem, {"jpeg", "jpg", "png"}));
  preset.preview_path = optional_path_text(first_existing_file(folder, stem, {"mp4", "mov"}));
  // Tests only that the file exists, so the path is given even when its content could not be used
  // above.
  if (exists_following_links(manifest_path)) preset.manifest_path = path_text(manifest_path);
  preset.updated_at = entry_seconds(folder);
  preset.analysis = Json::object();
  return read;
}

// Threads take indexes from a shared counter, and each index is handed out once, so every element
// is written by a single thread and needs no lock. The order of `reads` does not change, and the
// vector must not be resized meanwhile.
void analyze_presets(std::vector<PresetFolderRead>& reads) {
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < reads.size(); i = next++) {
      PresetFolderRead& read = reads[i];
      read.preset.analysis = analyze_subtitle_preset(read.folder, read.folder_name, read.manifest);
    }
  };
  // hardware_concurrency may answer 0 when the number is unknown.
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  // Counts the calling thread as well: 10 presets on 8 cores give 4, which means 3 new threads
  // plus this one. For no presets it is 0, no thread starts, and the call to work returns at once.
  const std::size_t helpers = std::min<std::size_t>({kMaxAnalysisThreads, hardware, reads.size()});
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < helpers; ++i) threads.emplace_back(work);
  work();
  // The threads use `next` and `reads` by reference, so they must have finished before this
  // function returns.
  for (std::thread& thread : threads) thread.join();
}

PresetScanResult scan_local_presets(std::optional<std::string_view> custom_dir) {
  const PresetDirChoice choice = resolve_preset_dir(custom_dir);
  const fs::path& dir = choice.dir;
  PresetScanResult result;
  result.exists = !dir.empty() && is_dir_following_links(dir);
  // A custom folder that does not exist is still named in the answer, while a missing default one
  // leaves the field empty.
  if (result.exists || choice.custom) result.preset_dir = path_text(dir);
  if (!result.exists) return result;

  const fs::path store_path = dir / kStoreFileName;
  result.store_path = path_text(store_path);
  StoreRead store = read_store(store_path);
  if (store.warning) result.warnings.push_back(*store.warning);
  // Without usable tables the empty ones stand in, so the folders are still listed and the lookups
  // below need no special case.
  const StoreTables tables = store.tables ? std::move(*store.tables) : StoreTables{};
  for (StoreCategory& category : store_categories(tables)) {
    result.categories.push_back({std::move(category.id), std::move(category.name), std::move(category.parent_id)});
  }

  std::vector<fs::path> folders;
  list_preset_folders(dir, folders);
  std::vector<PresetFolderRead> reads;
  for (const fs::path& folder : folders) {
    if (is_staging_name(folder)) continue;
    reads.push_back(read_preset_folder(folder));
    LocalPreset& preset = reads.back().preset;
    // The store is searched by the manifest's id, so a preset without one stays without a
    // category.
    if (preset.id) {
      PresetPlacement placement = preset_category(tables, *preset.id);
      preset.category_id = std::move(placement.category_id);
      preset.category_name = std::move(placement.category_name);
    }
  }
  // Runs once the vector is complete, because growing it would move the elements the threads work
  // on, and before the presets are moved out below.
  analyze_presets(reads);
  for (PresetFolderRead& read : reads) result.presets.push_back(std::move(read.preset));
  sort_by_name(result.presets);
  return result;
}

}  // namespace kanvo::preset_library

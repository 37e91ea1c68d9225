// The lists of presets: JianyingPro's combination preset folder with the categories of its
// store, and (in builtin_presets.h) the built-in set in the same form. Both only read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace kanvo::preset_library {

struct PresetCategory {
  std::string id;
  std::string name;
  std::optional<std::string> parent_id;  // none at the top level
};

struct LocalPreset {
  std::optional<std::string> id;
  std::string name;
  std::string folder_name;
  std::string folder_path;
  std::optional<std::string> category_id;
  std::optional<std::string> category_name;
  std::optional<std::string> cover_path;
  std::optional<std::string> preview_path;
  std::optional<std::string> manifest_path;
  // The folder entry's own modification time (a link itself), whole seconds.
  std::optional<std::uint64_t> updated_at;
  std::vector<std::string> tags;
  std::optional<std::string> orientation;
  Json analysis;
  std::optional<std::int64_t> sort_order;
};

struct PresetScanResult {
  std::string preset_dir;
  std::string store_path;
  bool exists = false;
  std::vector<PresetCategory> categories;
  std::vector<LocalPreset> presets;
  std::vector<std::string> warnings;
};

// Every field present, in declaration order; an absent value is null.
OrderedJson to_answer_json(const PresetCategory& category);
OrderedJson to_answer_json(const LocalPreset& preset);
OrderedJson to_answer_json(const PresetScanResult& result);

// Lists the presets in the combination folder resolved from `custom_dir`, with the store's
// categories; problems with the store become a warning, nothing rejects. The hidden staging
// folders of running or interrupted installations are not presets.
PresetScanResult scan_local_presets(std::optional<std::string_view> custom_dir);

// ---- Shared by both lists ----

// One preset folder F as both lists read it: F.json as the manifest (an empty object when it
// cannot be read as JSON), the cover and preview named after F, and the entry's own time.
struct PresetFolderRead {
  std::filesystem::path folder;
  std::string folder_name;
  Json manifest;
  LocalPreset preset;  // everything but the category, index data and analysis
};

// The direct sub-folders of `dir` (links followed), in listing order; entries that cannot be
// read are skipped. False when `dir` cannot be listed.
bool list_preset_folders(const std::filesystem::path& dir, std::vector<std::filesystem::path>& folders);

PresetFolderRead read_preset_folder(const std::filesystem::path& folder);

// Fills each preset's `analysis` from its folder, several presets at a time; the answer is the
// same as one after the other.
void analyze_presets(std::vector<PresetFolderRead>& reads);

}  // namespace kanvo::preset_library

// Preset folders and JianyingPro preset trees for the preset tests: a generator of preset
// folders (draft, manifest, cover, preview, Resources with sub-folders) and the combination
// folder with its shared resource folder and store, as JianyingPro lays them out.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/json.h"

namespace kanvo::testing {

struct PresetFolderSpec {
  std::string folder_name = "preset";
  // The manifest's id and name; an absent id writes no `id` member.
  std::optional<std::string> id = "preset-id";
  std::optional<std::string> name = "预设";
  std::optional<std::string> user_id;
  // File name of the manifest; empty means "<folder_name>.json". No manifest when false.
  bool manifest = true;
  std::string manifest_file;
  bool cover = true;    // <folder>.jpg
  bool preview = true;  // <folder>.mp4
  // Files below Resources by relative path ('/' separators) and their bytes. The draft names
  // each as "Resources/<path>".
  std::map<std::string, std::string> resources;
  // Replaces the generated draft text when set.
  std::optional<std::string> draft_text;
};

// Writes the preset folder `parent/folder_name` and answers its path.
std::filesystem::path make_preset_folder(const std::filesystem::path& parent, const PresetFolderSpec& spec);

// The draft text the generator writes for these resources.
std::string preset_draft_text(const std::map<std::string, std::string>& resources);

struct JianyingTree {
  std::filesystem::path presets;      // JianyingPro/User Data/Presets
  std::filesystem::path combination;  // .../Combination/Presets, the combination preset folder
  std::filesystem::path resources;    // .../Combination/Resources, the shared resource folder
  std::filesystem::path store;        // the store file in the combination folder
};

// The store a tree starts with: one category of the user's with one preset in it.
inline constexpr std::string_view kUserCategoryId = "user-category";
inline constexpr std::string_view kUserPresetId = "user-preset";
std::string initial_store_text();

// Builds JianyingPro/User Data/Presets/Combination/{Presets,Resources} below `base` (the
// default location when `base` is LOCALAPPDATA) with the initial store unless `with_store` is
// false.
JianyingTree make_jianying_tree(const std::filesystem::path& base, bool with_store = true);

}  // namespace kanvo::testing

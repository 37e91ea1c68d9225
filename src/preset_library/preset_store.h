// JianyingPro's preset store, CombinationPresetVirtualStore.json in the combination preset
// folder: how its categories and relations are read, the two categories we register presets
// under, and the registration of one preset.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace kanvo::preset_library {

inline constexpr std::string_view kStoreFileName = "CombinationPresetVirtualStore.json";

// Built-in and online presets.
inline constexpr std::string_view kBrandCategoryId = "7F1FBC8B-2A52-4C52-8E5C-6E82F9549A01";
inline constexpr std::string_view kBrandCategoryName = "墨岚剪辑";
// Presets the user imported from folders and packages.
inline constexpr std::string_view kImportCategoryId = "C7C64487-A699-49E8-9A77-0BBF2B53B5AD";
inline constexpr std::string_view kImportCategoryName = "导入预设";

// ---- Reading ----

struct StoreNode {
  std::string name;
  // 0 is a category; every other kind is a preset.
  std::uint64_t kind = 1;
};

// The two tables of a store. Later nodes and relations replace earlier ones with the same id.
struct StoreTables {
  std::map<std::string, StoreNode, std::less<>> nodes;        // id -> node
  std::map<std::string, std::string, std::less<>> relations;  // child id -> parent id ("" = top)
  // Node ids in the order the store first gives them.
  std::vector<std::string> node_order;
};

// Reads the groups of `preset_virtual_store` whose `type` is the integer 0 or 1 and whose `value`
// is an array; anything else in the document is ignored.
StoreTables read_store_tables(const Json& root);

struct StoreCategory {
  std::string id;
  std::string name;
  std::optional<std::string> parent_id;  // none at the top level
};

// Every node of kind 0, in the store's order.
std::vector<StoreCategory> store_categories(const StoreTables& tables);

struct PresetPlacement {
  std::optional<std::string> category_id;
  std::optional<std::string> category_name;  // none when no node has that id
};

// The category holding a preset: the parent of its relation, when that is not empty.
PresetPlacement preset_category(const StoreTables& tables, std::string_view preset_id);

// ---- Registration ----

// backups/virtual-store in the application data folder.
std::filesystem::path store_backup_dir();

// Registers a preset under one of our categories: the store (when present) is first copied to
// a backup of its own, then the categories, relations and nodes are updated and the store is
// replaced atomically, keeping its permission bits. A store that cannot be read as such is
// refused and left as it is. Registrations in one process never interleave. Returns the
// backup's path, or nothing when no store existed.
Result<std::optional<std::filesystem::path>> write_official_store(const std::filesystem::path& store_path,
                                                                  std::string_view category_id,
                                                                  std::string_view category_name,
                                                                  std::string_view preset_id,
                                                                  std::string_view preset_name,
                                                                  std::string_view user_id);

}  // namespace kanvo::preset_library

// The music (BGM) library: the user's own audio files and the music packages read from
// JianyingPro presets, kept in ai-resources/bgm/bgm-library.json, whose path agents find in
// agent-context.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agent_api/agent_context_file.h"
#include "base/json.h"
#include "base/result.h"
#include "bridge/bridge_args.h"
#include "resource_libraries/library_files.h"

namespace kanvo::resource_libraries {

inline constexpr std::string_view kBgmBuiltinPackageId = "bgm:builtin:default-v1";
inline constexpr std::string_view kBuiltinSourceType = "builtin";

struct BgmLibraryItem {
  std::string bgm_id;
  std::string name;
  std::string file_name;
  std::string file_path;
  std::uint64_t size_bytes = 0;
  std::string sha256;
  bool enabled = true;
  std::uint64_t imported_at = 0;
  bool operator==(const BgmLibraryItem&) const = default;
};

struct JianyingBgmResource {
  std::string bgm_ref;
  std::string name;
  std::string material_id;
  std::string resource_id;
  std::string music_id;
  std::uint64_t duration_ms = 0;
  std::uint64_t nested_depth = 0;
  bool operator==(const JianyingBgmResource&) const = default;
};

struct JianyingBgmPackage {
  std::string package_id;
  std::string name;
  std::string source_type = "user";
  bool enabled = true;
  std::string preset_path;
  std::uint64_t imported_at = 0;
  std::vector<JianyingBgmResource> resources;
  bool operator==(const JianyingBgmPackage&) const = default;
};

struct BgmLibraryIndex {
  std::uint64_t schema_version = 3;
  std::uint64_t updated_at = 0;
  std::vector<BgmLibraryItem> items;
  std::vector<JianyingBgmPackage> resource_packages;
  bool operator==(const BgmLibraryIndex&) const = default;
};

// The folder comes with the agent context file, which names the index too.
using agent_api::bgm_root_dir;
std::filesystem::path bgm_index_path();
std::filesystem::path bgm_files_dir();
std::filesystem::path bgm_packages_dir();

// Creates "files", then "packages". "创建 BGM 资源目录失败：{}", "创建 BGM 预设目录失败：{}".
Status ensure_bgm_dirs();

// The index file's description for the shared pipeline.
const resource_libraries::IndexDescription<BgmLibraryIndex>& bgm_index_description();

// Never fails: a missing, unreadable or invalid index reads as the default.
BgmLibraryIndex read_bgm_index();

// Sets schema_version and updated_at, orders items newest first, writes the file (an invalid
// one kept aside first) and publishes its path in agent-context.json.
Status write_bgm_index(BgmLibraryIndex& index);

// The index file's text as write_bgm_index writes it, without the final line feed.
OrderedJson bgm_index_json(const BgmLibraryIndex& index);

Status copy_bgm_dir(const std::filesystem::path& source, const std::filesystem::path& target);

std::string_view user_source_type();

// {index_file, items, library_dir, ok, resource_packages}; keys in byte order at every level.
Json bgm_response(const BgmLibraryIndex& index);

// ---- Music preset packages ----

// One preset folder's music as a package; reads only.
Result<JianyingBgmPackage> analyze_bgm_preset(const std::filesystem::path& preset_dir, std::string_view source_type,
                                              std::string_view name);

// Appends the draft's music, then that of its compound clips, depth first.
void collect_music_resources(const Json& draft, std::string_view package_id, std::uint64_t nested_depth,
                             std::vector<JianyingBgmResource>& resources);

// Replaces every package with the new one's id (carrying the first one's `enabled`) by the
// new package at the end.
void upsert_package(BgmLibraryIndex& index, JianyingBgmPackage package);

// Registers the preset folder in place (never copied) and answers with the library response.
Result<Json> import_bgm_resource_preset(std::string_view preset_dir);

}  // namespace kanvo::resource_libraries

namespace kanvo::bridge {

struct BgmLibraryItemSpec {
  static constexpr std::string_view name = "BgmLibraryItem";
  static constexpr ArrayForm array_form = ArrayForm::Refused;
  static constexpr auto fields() {
    using R = resource_libraries::BgmLibraryItem;
    return std::tuple{required_field("bgm_id", &R::bgm_id),         required_field("name", &R::name),
                      required_field("file_name", &R::file_name),   required_field("file_path", &R::file_path),
                      required_field("size_bytes", &R::size_bytes), required_field("sha256", &R::sha256),
                      required_field("enabled", &R::enabled),       required_field("imported_at", &R::imported_at)};
  }
};
template <>
struct ArgCodec<resource_libraries::BgmLibraryItem>
    : RecordCodec<resource_libraries::BgmLibraryItem, BgmLibraryItemSpec> {};

struct JianyingBgmResourceSpec {
  static constexpr std::string_view name = "JianyingBgmResource";
  static constexpr ArrayForm array_form = ArrayForm::Refused;
  static constexpr auto fields() {
    using R = resource_libraries::JianyingBgmResource;
    return std::tuple{required_field("bgm_ref", &R::bgm_ref),       required_field("name", &R::name),
                      required_field("material_id", &R::material_id), required_field("resource_id", &R::resource_id),
                      required_field("music_id", &R::music_id),     field("duration_ms", &R::duration_ms),
                      required_field("nested_depth", &R::nested_depth)};
  }
};
template <>
struct ArgCodec<resource_libraries::JianyingBgmResource>
    : RecordCodec<resource_libraries::JianyingBgmResource, JianyingBgmResourceSpec> {};

struct JianyingBgmPackageSpec {
  static constexpr std::string_view name = "JianyingBgmPackage";
  static constexpr ArrayForm array_form = ArrayForm::Refused;
  static constexpr auto fields() {
    using R = resource_libraries::JianyingBgmPackage;
    return std::tuple{required_field("package_id", &R::package_id),   required_field("name", &R::name),
                      field("source_type", &R::source_type),          field("enabled", &R::enabled),
                      required_field("preset_path", &R::preset_path), required_field("imported_at", &R::imported_at),
                      field("resources", &R::resources)};
  }
};
template <>
struct ArgCodec<resource_libraries::JianyingBgmPackage>
    : RecordCodec<resource_libraries::JianyingBgmPackage, JianyingBgmPackageSpec> {};

struct BgmLibraryIndexSpec {
  static constexpr std::string_view name = "BgmLibraryIndex";
  static constexpr ArrayForm array_form = ArrayForm::Refused;
  static constexpr auto fields() {
    using R = resource_libraries::BgmLibraryIndex;
    return std::tuple{field("schema_version", &R::schema_version), field("updated_at", &R::updated_at),
                      field("items", &R::items), field("resource_packages", &R::resource_packages)};
  }
};
template <>
struct ArgCodec<resource_libraries::BgmLibraryIndex>
    : RecordCodec<resource_libraries::BgmLibraryIndex, BgmLibraryIndexSpec> {};

}  // namespace kanvo::bridge

// The packaging-resource library: sounds, stickers, video effects, text art and transitions
// read from JianyingPro presets, each preset copied into ai-resources/packaging/packages and
// described in packaging-resource-index.json, whose path agents find in agent-context.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_api/agent_context_file.h"
#include "base/json.h"
#include "base/result.h"
#include "bridge/bridge_args.h"
#include "bridge/map_codec.h"
#include "resource_libraries/library_files.h"

namespace kanvo::resource_libraries {

struct PackagingResourceItem {
  std::string resource_ref;
  std::string kind;
  std::string name;
  std::string material_id;
  std::string resource_id;
  std::string effect_id;
  std::string text_material_id;
  std::uint64_t duration_ms = 0;
  std::uint64_t nested_depth = 0;
  std::string draft_path;
  double volume = 1.0;
  bool enabled = true;
  bool operator==(const PackagingResourceItem&) const = default;
};

struct PackagingResourcePackage {
  std::string package_id;
  std::string name;
  std::string source_type;
  std::string preset_path;
  std::string cover_path;
  bool enabled = true;
  std::uint64_t imported_at = 0;
  std::map<std::string, std::uint64_t> counts;
  std::vector<PackagingResourceItem> resources;
  bool operator==(const PackagingResourcePackage&) const = default;
};

struct PackagingResourceIndex {
  std::uint64_t schema_version = 3;
  std::uint64_t updated_at = 0;
  std::vector<PackagingResourcePackage> packages;
  bool operator==(const PackagingResourceIndex&) const = default;
};

// The folder comes with the agent context file, which names the index too.
using agent_api::packaging_root_dir;
std::filesystem::path packaging_index_path();
std::filesystem::path packaging_packages_dir();

// Creates "packages": "创建包装资源目录失败：{}".
Status ensure_packaging_dirs();

// The index file's description for the shared pipeline.
const resource_libraries::IndexDescription<PackagingResourceIndex>& packaging_index_description();

// Never fails: a missing, unreadable or invalid index reads as the default.
PackagingResourceIndex read_packaging_index();

// Sets schema_version and updated_at, orders packages by source_type bytes then newest first,
// writes the file (an invalid one kept aside first) and publishes its path.
Status write_packaging_index(PackagingResourceIndex& index);

// The index file's text as write_packaging_index writes it, without the final line feed.
OrderedJson packaging_index_json(const PackagingResourceIndex& index);
// The same text as to_pretty(packaging_index_json(index)), written straight from the records.
std::string packaging_index_text(const PackagingResourceIndex& index);

Status copy_packaging_dir(const std::filesystem::path& source, const std::filesystem::path& target);

// {index_file, library_dir, ok, packages}; keys in byte order at every level.
Json packaging_response(const PackagingResourceIndex& index);

}  // namespace kanvo::resource_libraries

namespace kanvo::bridge {

struct PackagingResourceItemSpec {
  static constexpr std::string_view name = "PackagingResourceItem";
  static constexpr ArrayForm array_form = ArrayForm::Refused;
  static constexpr auto fields() {
    using R = resource_libraries::PackagingResourceItem;
    return std::tuple{required_field("resource_ref", &R::resource_ref),
                      required_field("kind", &R::kind),
                      required_field("name", &R::name),
                      required_field("material_id", &R::material_id),
                      field("resource_id", &R::resource_id),
                      field("effect_id", &R::effect_id),
                      field("text_material_id", &R::text_material_id),
                      field("duration_ms", &R::duration_ms),
                      required_field("nested_depth", &R::nested_depth),
                      field("draft_path", &R::draft_path),
                      field("volume", &R::volume),
                      field("enabled", &R::enabled)};
  }
};
template <>
struct ArgCodec<resource_libraries::PackagingResourceItem>
    : RecordCodec<resource_libraries::PackagingResourceItem, PackagingResourceItemSpec> {};

struct PackagingResourcePackageSpec {
  static constexpr std::string_view name = "PackagingResourcePackage";
  static constexpr ArrayForm array_form = ArrayForm::Refused;
  static constexpr auto fields() {
    using R = resource_libraries::PackagingResourcePackage;
    return std::tuple{required_field("package_id", &R::package_id),
                      required_field("name", &R::name),
                      required_field("source_type", &R::source_type),
                      required_field("preset_path", &R::preset_path),
                      field("cover_path", &R::cover_path),
                      field("enabled", &R::enabled),
                      required_field("imported_at", &R::imported_at),
                      field("counts", &R::counts),
                      field("resources", &R::resources)};
  }
};
template <>
struct ArgCodec<resource_libraries::PackagingResourcePackage>
    : RecordCodec<resource_libraries::PackagingResourcePackage, PackagingResourcePackageSpec> {};

struct PackagingResourceIndexSpec {
  static constexpr std::string_view name = "PackagingResourceIndex";
  static constexpr ArrayForm array_form = ArrayForm::Refused;
  static constexpr auto fields() {
    using R = resource_libraries::PackagingResourceIndex;
    return std::tuple{field("schema_version", &R::schema_version), field("updated_at", &R::updated_at),
                      field("packages", &R::packages)};
  }
};
template <>
struct ArgCodec<resource_libraries::PackagingResourceIndex>
    : RecordCodec<resource_libraries::PackagingResourceIndex, PackagingResourceIndexSpec> {};

}  // namespace kanvo::bridge

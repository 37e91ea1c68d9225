#include "resource_libraries/packaging_resource_library.h"

#include <algorithm>

#include "base/paths.h"
#include "resource_libraries/library_files.h"

namespace kanvo::packaging_resource_library {

namespace {

namespace fs = std::filesystem;
using resource_libraries::IndexDescription;

OrderedJson item_json(const PackagingResourceItem& item) {
  OrderedJson out = OrderedJson::object();
  out["resource_ref"] = item.resource_ref;
  out["kind"] = item.kind;
  out["name"] = item.name;
  out["material_id"] = item.material_id;
  out["resource_id"] = item.resource_id;
  out["effect_id"] = item.effect_id;
  out["text_material_id"] = item.text_material_id;
  out["duration_ms"] = item.duration_ms;
  out["nested_depth"] = item.nested_depth;
  out["draft_path"] = item.draft_path;
  out["volume"] = item.volume;
  out["enabled"] = item.enabled;
  return out;
}

OrderedJson package_json(const PackagingResourcePackage& package) {
  OrderedJson out = OrderedJson::object();
  out["package_id"] = package.package_id;
  out["name"] = package.name;
  out["source_type"] = package.source_type;
  out["preset_path"] = package.preset_path;
  out["cover_path"] = package.cover_path;
  out["enabled"] = package.enabled;
  out["imported_at"] = package.imported_at;
  OrderedJson counts = OrderedJson::object();
  for (const auto& [kind, count] : package.counts) counts[kind] = count;
  out["counts"] = std::move(counts);
  OrderedJson resources = OrderedJson::array();
  for (const auto& item : package.resources) resources.push_back(item_json(item));
  out["resources"] = std::move(resources);
  return out;
}

OrderedJson packages_json(const PackagingResourceIndex& index) {
  OrderedJson packages = OrderedJson::array();
  for (const auto& package : index.packages) packages.push_back(package_json(package));
  return packages;
}

void sort_index(PackagingResourceIndex& index) {
  std::stable_sort(index.packages.begin(), index.packages.end(),
                   [](const PackagingResourcePackage& a, const PackagingResourcePackage& b) {
                     // std::string compares as unsigned bytes, a prefix first.
                     if (a.source_type != b.source_type) return a.source_type < b.source_type;
                     return a.imported_at > b.imported_at;
                   });
}

const IndexDescription<PackagingResourceIndex>& library() {
  static const IndexDescription<PackagingResourceIndex> description{
      .index_path = &index_path,
      .ensure_dirs = &ensure_dirs,
      .agent_key = "packaging_resource_index_file",
      .serialise_message = "生成包装资源索引失败：{}",
      .write_message = "写入包装资源索引失败：{}",
      .sort = &sort_index,
      .to_json = &index_json,
  };
  return description;
}

}  // namespace

fs::path index_path() { return root_dir() / "packaging-resource-index.json"; }
fs::path packages_dir() { return root_dir() / "packages"; }

Status ensure_dirs() {
  std::error_code ec;
  fs::create_directories(packages_dir(), ec);
  if (ec) return fail_fmt("创建包装资源目录失败：{}", ec.message());
  return ok();
}

PackagingResourceIndex read_index() { return resource_libraries::read_index(library()); }

Status write_index(PackagingResourceIndex& index) { return resource_libraries::write_index(library(), index); }

OrderedJson index_json(const PackagingResourceIndex& index) {
  OrderedJson out = OrderedJson::object();
  out["schema_version"] = index.schema_version;
  out["updated_at"] = index.updated_at;
  out["packages"] = packages_json(index);
  return out;
}

Status copy_dir(const fs::path& source, const fs::path& target) {
  static constexpr resource_libraries::CopyMessages kMessages{
      .create_target = "创建资源包目录失败：{}",
      .list_source = "读取预设目录失败：{}",
      .read_entry = "读取预设文件失败：{}",
      .copy_file = "复制包装资源失败：{} -> {}，{}",
      .copy_file_names_paths = true,
  };
  return resource_libraries::copy_dir(source, target, kMessages);
}

Json response(const PackagingResourceIndex& index) {
  Json out = Json::object();
  out["ok"] = true;
  out["index_file"] = display_path(index_path());
  out["library_dir"] = display_path(root_dir());
  out["packages"] = Json(packages_json(index));
  return out;
}

std::optional<fs::path> source_draft_path(const fs::path& preset_dir) {
  return resource_libraries::source_draft_path(preset_dir);
}

}  // namespace kanvo::packaging_resource_library

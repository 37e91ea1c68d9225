/*
 * Writes the packaging index in two ways that must give the same bytes: as ordered JSON built from
 * the records, and as text appended straight to one string. packaging_index_description hands
 * both, with the path, the sort and the messages, to the shared index pipeline, which
 * read_packaging_index and write_packaging_index call. A field added to a record therefore has to
 * go into both its value function and its text function, at the same position. packaging_response
 * reuses the value functions with the generic JSON type for the answers to the front end.
 */
#include "resource_libraries/packaging_resource_library.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "base/paths.h"
#include "resource_libraries/library_files.h"

namespace kanvo::resource_libraries {

namespace {

namespace fs = std::filesystem;
using resource_libraries::IndexDescription;

// One record, as the index's ordered JSON or as the answer's generic JSON.
template <class J>
J packaging_item_value(const PackagingResourceItem& item) {
  // OrderedJson keeps keys in the order they are assigned, so these lines fix the member order of
  // the index file and packaging_item_text has to follow it. The generic Json sorts its keys, so
  // the order has no effect on the answer.
  J out = J::object();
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

// One package with its resources nested inside, for the same two JSON types. The counts come from
// a std::map, so their keys appear in byte order in both forms.
template <class J>
J packaging_package_value(const PackagingResourcePackage& package) {
  J out = J::object();
  out["package_id"] = package.package_id;
  out["name"] = package.name;
  out["source_type"] = package.source_type;
  out["preset_path"] = package.preset_path;
  out["cover_path"] = package.cover_path;
  out["enabled"] = package.enabled;
  out["imported_at"] = package.imported_at;
  J counts = J::object();
  for (const auto& [kind, count] : package.counts) counts[kind] = count;
  out["counts"] = std::move(counts);
  J resources = J::array();
  // The JSON type has no reserve of its own, so the underlying array is reached by reference. J is
  // a template parameter, so the call doesn't parse without the "template" keyword.
  resources.template get_ref<typename J::array_t&>().reserve(package.resources.size());
  for (const auto& item : package.resources) resources.push_back(packaging_item_value<J>(item));
  out["resources"] = std::move(resources);
  return out;
}

OrderedJson packages_json(const PackagingResourceIndex& index) {
  OrderedJson packages = OrderedJson::array();
  for (const auto& package : index.packages) packages.push_back(packaging_package_value<OrderedJson>(package));
  return packages;
}

// ---- The index text straight from the records (the bytes of to_pretty(packaging_index_json(...))) ----

void packaging_text_break(std::string& out, int depth) {
  // Two spaces for each level: depth 2 gives a line feed and four spaces, depth 0 the bare line
  // feed before the last brace.
  out.push_back('\n');
  out.append(static_cast<std::size_t>(2 * depth), ' ');
}

// Opens the next member of an object at `depth` (its key line).
void packaging_text_key(std::string& out, bool& first, int depth, std::string_view key) {
  // The comma goes before each member except the first, so nothing has to be taken back after the
  // last one. The flag belongs to the caller, one for each open object.
  if (!first) out.push_back(',');
  first = false;
  packaging_text_break(out, depth);
  append_json_string(out, key);
  out += ": ";
}

// The largest 64-bit value, 18446744073709551615, has 20 digits, so the buffer always suffices and
// the error code of to_chars needs no check.
void packaging_text_u64(std::string& out, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void packaging_text_string(std::string& out, bool& first, int depth, std::string_view key, std::string_view value) {
  packaging_text_key(out, first, depth, key);
  append_json_string(out, value);
}

void packaging_text_number(std::string& out, bool& first, int depth, std::string_view key, std::uint64_t value) {
  packaging_text_key(out, first, depth, key);
  packaging_text_u64(out, value);
}

void packaging_text_bool(std::string& out, bool& first, int depth, std::string_view key, bool value) {
  packaging_text_key(out, first, depth, key);
  out += value ? "true" : "false";
}

// The depth is that of the item's own braces; the caller has already broken the line, and the
// fields go one level deeper. In the index a package sits at depth 2 and its items at 4, so an
// item's fields are indented by ten spaces.
void packaging_item_text(std::string& out, const PackagingResourceItem& item, int depth) {
  bool first = true;
  out.push_back('{');
  packaging_text_string(out, first, depth + 1, "resource_ref", item.resource_ref);
  packaging_text_string(out, first, depth + 1, "kind", item.kind);
  packaging_text_string(out, first, depth + 1, "name", item.name);
  packaging_text_string(out, first, depth + 1, "material_id", item.material_id);
  packaging_text_string(out, first, depth + 1, "resource_id", item.resource_id);
  packaging_text_string(out, first, depth + 1, "effect_id", item.effect_id);
  packaging_text_string(out, first, depth + 1, "text_material_id", item.text_material_id);
  packaging_text_number(out, first, depth + 1, "duration_ms", item.duration_ms);
  packaging_text_number(out, first, depth + 1, "nested_depth", item.nested_depth);
  packaging_text_string(out, first, depth + 1, "draft_path", item.draft_path);
  // The one floating-point field, so it writes its key separately instead of going through the
  // unsigned number helper.
  packaging_text_key(out, first, depth + 1, "volume");
  append_json_float(out, item.volume);
  packaging_text_bool(out, first, depth + 1, "enabled", item.enabled);
  packaging_text_break(out, depth);
  out.push_back('}');
}

// Follows the member order of packaging_package_value, with the same depth convention as
// packaging_item_text.
void packaging_package_text(std::string& out, const PackagingResourcePackage& package, int depth) {
  bool first = true;
  out.push_back('{');
  packaging_text_string(out, first, depth + 1, "package_id", package.package_id);
  packaging_text_string(out, first, depth + 1, "name", package.name);
  packaging_text_string(out, first, depth + 1, "source_type", package.source_type);
  packaging_text_string(out, first, depth + 1, "preset_path", package.preset_path);
  packaging_text_string(out, first, depth + 1, "cover_path", package.cover_path);
  packaging_text_bool(out, first, depth + 1, "enabled", package.enabled);
  packaging_text_number(out, first, depth + 1, "imported_at", package.imported_at);
  packaging_text_key(out, first, depth + 1, "counts");
  // An empty container stays on one line, as pretty-printed JSON has it; the other branch would
  // put a line break between the braces.
  if (package.counts.empty()) {
    out += "{}";
  } else {
    // The nested object needs its own flag: the package's is already false here and would put a
    // comma right after the opening brace.
    bool first_count = true;
    out.push_back('{');
    for (const auto& [kind, count] : package.counts) packaging_text_number(out, first_count, depth + 2, kind, count);
    packaging_text_break(out, depth + 1);
    out.push_back('}');
  }
  packaging_text_key(out, first, depth + 1, "resources");
  if (package.resources.empty()) {
    out += "[]";
  } else {
    out.push_back('[');
    for (std::size_t i = 0; i < package.resources.size(); ++i) {
      if (i > 0) out.push_back(',');
      packaging_text_break(out, depth + 2);
      packaging_item_text(out, package.resources[i], depth + 2);
    }
    packaging_text_break(out, depth + 1);
    out.push_back(']');
  }
  packaging_text_break(out, depth);
  out.push_back('}');
}

// Orders by source type, then by import time descending. A user package of time 200, a builtin one
// of 100 and a user one of 300 become builtin 100, user 300, user 200.
void sort_index(PackagingResourceIndex& index) {
  std::stable_sort(index.packages.begin(), index.packages.end(),
                   [](const PackagingResourcePackage& a, const PackagingResourcePackage& b) {
                     // std::string compares as unsigned bytes, a prefix first.
                     if (a.source_type != b.source_type) return a.source_type < b.source_type;
                     // Packages of equal type and time compare as equivalent, and the stable sort
                     // leaves them in their earlier order.
                     return a.imported_at > b.imported_at;
                   });
}

}  // namespace

// Built on the first call and kept for the life of the program, so the reference stays valid. The
// entries to_json and to_text describe the same file and have to change together.
const IndexDescription<PackagingResourceIndex>& packaging_index_description() {
  static const IndexDescription<PackagingResourceIndex> description{
      .index_path = &packaging_index_path,
      .ensure_dirs = &ensure_packaging_dirs,
      .agent_key = "packaging_resource_index_file",
      .serialise_message = "生成包装资源索引失败：{}",
      .write_message = "写入包装资源索引失败：{}",
      .sort = &sort_index,
      .to_json = &packaging_index_json,
      .to_text = &packaging_index_text,
  };
  return description;
}

fs::path packaging_index_path() { return packaging_root_dir() / "packaging-resource-index.json"; }
fs::path packaging_packages_dir() { return packaging_root_dir() / "packages"; }

// Creating "packages" also creates the root above it, where the index file lives. Folders that
// already exist are no error, and the error_code overload turns a failure into a Status instead of
// an exception.
Status ensure_packaging_dirs() {
  std::error_code ec;
  fs::create_directories(packaging_packages_dir(), ec);
  if (ec) return fail_fmt("创建包装资源目录失败：{}", ec.message());
  return ok();
}

PackagingResourceIndex read_packaging_index() {
  return resource_libraries::read_index(packaging_index_description());
}

// The caller's index itself is stamped and reordered, so a position or reference into its packages
// taken before the call may name another package afterwards.
Status write_packaging_index(PackagingResourceIndex& index) {
  return resource_libraries::write_index(packaging_index_description(), index);
}

OrderedJson packaging_index_json(const PackagingResourceIndex& index) {
  OrderedJson out = OrderedJson::object();
  out["schema_version"] = index.schema_version;
  out["updated_at"] = index.updated_at;
  out["packages"] = packages_json(index);
  return out;
}

std::string packaging_index_text(const PackagingResourceIndex& index) {
  // Room for the usual record sizes up front: growing a text of many megabytes step by step
  // copies it again and again.
  std::size_t estimate = 256;
  // An estimate only; a longer text still grows as usual. Two packages of ten resources each
  // reserve 256 + 2 * (1024 + 5120) = 12544 bytes.
  for (const auto& package : index.packages) estimate += 1024 + package.resources.size() * 512;
  std::string out;
  out.reserve(estimate);
  bool first = true;
  out.push_back('{');
  packaging_text_number(out, first, 1, "schema_version", index.schema_version);
  packaging_text_number(out, first, 1, "updated_at", index.updated_at);
  packaging_text_key(out, first, 1, "packages");
  if (index.packages.empty()) {
    out += "[]";
  } else {
    out.push_back('[');
    for (std::size_t i = 0; i < index.packages.size(); ++i) {
      if (i > 0) out.push_back(',');
      packaging_text_break(out, 2);
      packaging_package_text(out, index.packages[i], 2);
    }
    packaging_text_break(out, 1);
    out.push_back(']');
  }
  packaging_text_break(out, 0);
  out.push_back('}');
  return out;
}

// Supplies only the messages; the copying is the shared copy_dir's. The copy_file text has three
// placeholders, two around the arrow and one for the reason, and goes with the flag that says it
// names the paths.
Status copy_packaging_dir(const fs::path& source, const fs::path& target) {
  static constexpr resource_libraries::CopyMessages kMessages{
      .create_target = "创建资源包目录失败：{}",
      .list_source = "读取预设目录失败：{}",
      .read_entry = "读取预设文件失败：{}",
      .copy_file = "复制包装资源失败：{} -> {}，{}",
      .copy_file_names_paths = true,
  };
  return resource_libraries::copy_dir(source, target, kMessages);
}

// Lists the packages in the order the index holds them, without sorting, and keeps disabled
// packages and items, told apart by their "enabled" field.
Json packaging_response(const PackagingResourceIndex& index) {
  Json out = Json::object();
  out["ok"] = true;
  out["index_file"] = display_path(packaging_index_path());
  out["library_dir"] = display_path(packaging_root_dir());
  Json packages = Json::array();
  packages.get_ref<Json::array_t&>().reserve(index.packages.size());
  for (const auto& package : index.packages) packages.push_back(packaging_package_value<Json>(package));
  out["packages"] = std::move(packages);
  return out;
}

}  // namespace kanvo::resource_libraries

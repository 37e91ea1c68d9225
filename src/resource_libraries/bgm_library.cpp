/*
 * Turns the music library's index into JSON, ties it to the shared read and write pipeline, and
 * extracts music entries from preset drafts. An import goes through analyze_bgm_preset, which
 * finds and parses the draft and lets collect_music_resources fill a package; upsert_package then
 * places that package in an index held in memory. Nothing reaches the disk until write_bgm_index
 * runs on that index. The index file and the front-end response share the same item and package
 * builders, so a changed key shows up in both.
 */
#include "resource_libraries/bgm_library.h"

#include <algorithm>

#include "base/paths.h"
#include "base/text.h"
#include "resource_libraries/library_files.h"

namespace kanvo::resource_libraries {

namespace {

namespace fs = std::filesystem;
using resource_libraries::IndexDescription;

constexpr std::string_view kNoMusicText = "预设中没有识别到带 resource_id 或 music_id 的剪映音乐。";

// The keys must match BgmLibraryItemSpec, which marks all eight as required. An index that fails
// to decode is read as the default, empty library, so a key renamed on one side alone would hide
// the user's whole list.
OrderedJson item_json(const BgmLibraryItem& item) {
  OrderedJson out = OrderedJson::object();
  out["bgm_id"] = item.bgm_id;
  out["name"] = item.name;
  out["file_name"] = item.file_name;
  out["file_path"] = item.file_path;
  out["size_bytes"] = item.size_bytes;
  out["sha256"] = item.sha256;
  out["enabled"] = item.enabled;
  out["imported_at"] = item.imported_at;
  return out;
}

// Counterpart of JianyingBgmResourceSpec, where duration_ms is the one key that may be absent.
OrderedJson resource_json(const JianyingBgmResource& resource) {
  OrderedJson out = OrderedJson::object();
  out["bgm_ref"] = resource.bgm_ref;
  out["name"] = resource.name;
  out["material_id"] = resource.material_id;
  out["resource_id"] = resource.resource_id;
  out["music_id"] = resource.music_id;
  out["duration_ms"] = resource.duration_ms;
  out["nested_depth"] = resource.nested_depth;
  return out;
}

// The resources array is written even when it is empty, in the order in which the draft walk found
// the entries.
OrderedJson package_json(const JianyingBgmPackage& package) {
  OrderedJson out = OrderedJson::object();
  out["package_id"] = package.package_id;
  out["name"] = package.name;
  out["source_type"] = package.source_type;
  out["enabled"] = package.enabled;
  out["preset_path"] = package.preset_path;
  out["imported_at"] = package.imported_at;
  OrderedJson resources = OrderedJson::array();
  for (const auto& resource : package.resources) resources.push_back(resource_json(resource));
  out["resources"] = std::move(resources);
  return out;
}

OrderedJson items_json(const BgmLibraryIndex& index) {
  OrderedJson items = OrderedJson::array();
  for (const auto& item : index.items) items.push_back(item_json(item));
  return items;
}

OrderedJson packages_json(const BgmLibraryIndex& index) {
  OrderedJson packages = OrderedJson::array();
  for (const auto& package : index.resource_packages) packages.push_back(package_json(package));
  return packages;
}

// Orders the user's files by import time, newest first. Times 100, 300 (a), 300 (b) become 300
// (a), 300 (b), 100: stability keeps files of the same second in their previous order, so repeated
// writes do not shuffle them. Packages are left in the order that upsert_package gives them.
void sort_index(BgmLibraryIndex& index) {
  std::stable_sort(index.items.begin(), index.items.end(),
                   [](const BgmLibraryItem& a, const BgmLibraryItem& b) { return a.imported_at > b.imported_at; });
}

}  // namespace

// Built once, on the first call, and shared by reads and writes. With to_text left unset,
// write_index takes the path through the JSON tree. Each message has one placeholder, which
// receives the cause of the failure.
const IndexDescription<BgmLibraryIndex>& bgm_index_description() {
  static const IndexDescription<BgmLibraryIndex> description{
      .index_path = &bgm_index_path,
      .ensure_dirs = &ensure_bgm_dirs,
      .agent_key = "user_bgm_index_file",
      .serialise_message = "生成 BGM 索引失败：{}",
      .write_message = "写入 BGM 索引失败：{}",
      .sort = &sort_index,
      .to_json = &bgm_index_json,
  };
  return description;
}

namespace {

// A folder that already exists is no error, so this can run before every write. The pattern is
// checked at run time, not by the compiler: it may hold one placeholder, and a second would make
// fmt throw.
Status create_folder(const fs::path& folder, std::string_view message) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(fmt::format(fmt::runtime(message), ec.message()));
  return ok();
}

// Picks a display name in three steps: the trimmed name, then the file name in path without its
// extension, then a numbered label. A blank name with the path "a/song.mp3" gives "song"; with no
// usable path, the third audio entry becomes "剪映音乐 3".
std::string music_name(const Json& material, std::size_t position) {
  const std::string_view name = trim_unicode(json_str(material, "name").value_or(""));
  if (!name.empty()) return std::string(name);
  if (const auto path = json_str(material, "path")) {
    const std::string stem = fs::path(std::string(*path)).stem().native();
    if (!stem.empty() && is_valid_utf8(stem)) return stem;
  }
  return fmt::format("剪映音乐 {}", position);
}

}  // namespace

fs::path bgm_index_path() { return bgm_root_dir() / "bgm-library.json"; }
fs::path bgm_files_dir() { return bgm_root_dir() / "files"; }
fs::path bgm_packages_dir() { return bgm_root_dir() / "packages"; }

Status ensure_bgm_dirs() {
  if (auto made = create_folder(bgm_files_dir(), "创建 BGM 资源目录失败：{}"); !made) return made;
  return create_folder(bgm_packages_dir(), "创建 BGM 预设目录失败：{}");
}

BgmLibraryIndex read_bgm_index() { return resource_libraries::read_index(bgm_index_description()); }

// The index is taken by mutable reference because the pipeline stamps and sorts the caller's own
// object. A write that fails after the folders were made leaves those changes in it.
Status write_bgm_index(BgmLibraryIndex& index) {
  return resource_libraries::write_index(bgm_index_description(), index);
}

// Writes the version, time and order just as they stand in the index; write_index sets all three
// before it calls this.
OrderedJson bgm_index_json(const BgmLibraryIndex& index) {
  OrderedJson out = OrderedJson::object();
  out["schema_version"] = index.schema_version;
  out["updated_at"] = index.updated_at;
  out["items"] = items_json(index);
  out["resource_packages"] = packages_json(index);
  return out;
}

// The copy_file message has a single placeholder, which fits copy_file_names_paths staying false.
// The signature also fits the copy parameter of install_builtin_copy.
Status copy_bgm_dir(const fs::path& source, const fs::path& target) {
  static constexpr resource_libraries::CopyMessages kMessages{
      .create_target = "创建 BGM 预设目录失败：{}",
      .list_source = "读取内置 BGM 预设失败：{}",
      .read_entry = "读取内置 BGM 预设文件失败：{}",
      .copy_file = "安装内置 BGM 预设失败：{}",
  };
  return resource_libraries::copy_dir(source, target, kMessages);
}

std::string_view user_source_type() { return "user"; }

// The ok member is fixed to true, so this is an answer for success; failures have to travel as an
// error Result instead.
Json bgm_response(const BgmLibraryIndex& index) {
  Json out = Json::object();
  out["ok"] = true;
  out["index_file"] = display_path(bgm_index_path());
  out["library_dir"] = display_path(bgm_root_dir());
  out["items"] = Json(items_json(index));
  out["resource_packages"] = Json(packages_json(index));
  return out;
}

// Builds the package without touching the index. A built-in preset gets the fixed package id,
// while a user preset gets one derived from its folder's path, so importing the same folder again
// yields the same id and upsert_package replaces the earlier entry.
Result<JianyingBgmPackage> analyze_bgm_preset(const fs::path& preset_dir, std::string_view source_type,
                                              std::string_view name) {
  const auto draft_file = resource_libraries::source_draft_path(preset_dir);
  if (!draft_file) return fail(std::string(resource_libraries::kNotAPresetText));
  auto draft = resource_libraries::read_preset_draft(*draft_file, "读取 BGM 预设失败：{}", "解析 BGM 预设失败：{}");
  if (!draft) return fail(std::move(draft.error()));

  JianyingBgmPackage package;
  package.package_id = source_type == kBuiltinSourceType
                           ? std::string(kBgmBuiltinPackageId)
                           : resource_libraries::user_package_id("bgm:user:", preset_dir);
  // The package id must be set by now, because each bgm_ref starts with it.
  collect_music_resources(*draft, package.package_id, 0, package.resources);
  // A preset without usable music is an error, not an empty package.
  if (package.resources.empty()) return fail(std::string(kNoMusicText));
  package.name = std::string(name);
  package.source_type = std::string(source_type);
  package.enabled = true;
  package.preset_path = display_path(preset_dir);
  package.imported_at = resource_libraries::now_seconds();
  return package;
}

// Walks one draft and calls itself for the drafts embedded in it, all appending to the same
// vector. Entries are not merged: music used in two drafts appears twice with the same bgm_ref.
void collect_music_resources(const Json& draft, std::string_view package_id, std::uint64_t nested_depth,
                             std::vector<JianyingBgmResource>& resources) {
  const Json* materials = json_obj(draft, "materials");
  // Parsed drafts nest within the JSON depth limit; a value built otherwise stops there too.
  if (materials == nullptr || nested_depth > kMaxJsonDepth) return;
  if (const Json* audios = json_arr(*materials, "audios")) {
    std::size_t position = 0;
    for (const Json& material : *audios) {
      // Counted before the filters, so the number in a fallback name is the entry's place in this
      // draft's array, starting at 1, skipped entries included.
      ++position;
      if (json_str(material, "type") != std::optional<std::string_view>("music")) continue;
      std::string resource_id(trim_unicode(json_str(material, "resource_id").value_or("")));
      std::string music_id(trim_unicode(json_str(material, "music_id").value_or("")));
      // Either id is enough to refer to the music; an entry with neither is dropped.
      if (resource_id.empty() && music_id.empty()) continue;
      JianyingBgmResource resource;
      // The music_id wins when both ids exist: package "p" with music_id "7" and resource_id "9"
      // gives "p:music:7", and without a music_id "p:music:9". This has to come before both ids
      // are moved into the resource below.
      resource.bgm_ref = fmt::format("{}:music:{}", package_id, music_id.empty() ? resource_id : music_id);
      resource.name = music_name(material, position);
      resource.material_id = resource_libraries::text_member(material, "id");
      resource.resource_id = std::move(resource_id);
      resource.music_id = std::move(music_id);
      resource.duration_ms = resource_libraries::duration_ms_of(material);
      resource.nested_depth = nested_depth;
      resources.push_back(std::move(resource));
    }
  }
  if (const Json* drafts = json_arr(*materials, "drafts")) {
    for (const Json& element : *drafts) {
      if (const Json* nested = json_get(element, "draft")) {
        // Music of the preset's own draft has depth 0, that of a clip inside it 1, and so on.
        collect_music_resources(*nested, package_id, nested_depth + 1, resources);
      }
    }
  }
}

void upsert_package(BgmLibraryIndex& index, JianyingBgmPackage package) {
  auto& packages = index.resource_packages;
  const auto old = std::find_if(packages.begin(), packages.end(),
                                [&](const JianyingBgmPackage& p) { return p.package_id == package.package_id; });
  // Read before the erase, which invalidates the iterator. It keeps a package the user switched
  // off from coming back on after a new import, since analyze_bgm_preset sets enabled to true.
  if (old != packages.end()) package.enabled = old->enabled;
  std::erase_if(packages, [&](const JianyingBgmPackage& p) { return p.package_id == package.package_id; });
  packages.push_back(std::move(package));
}

}  // namespace kanvo::resource_libraries

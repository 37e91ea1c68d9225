/*
 * Turns preset drafts into packages of sounds, stickers, flower texts, video effects and
 * transitions that can be switched on or off, and keeps them in an index. An import copies the
 * chosen folder to a staging folder, analyses it under its final path, swaps it in and only then
 * writes the index. Analysis walks the draft and its nested drafts and gives each material a
 * reference built from package id, kind and material id. Through those references the user's
 * switches survive when a listing reads a package again. Listing, package switching and deletion
 * run through the shared templates, which call the functions named in kPackaging.
 */
#include "resource_libraries/packaging_library.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "agent_api/agent_paths.h"
#include "base/helpers.h"
#include "base/path_name.h"
#include "base/paths.h"
#include "base/text.h"
#include "resource_libraries/library_files.h"
#include "resource_libraries/package_library.h"

namespace kanvo::resource_libraries {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUserSourceType = "user";
constexpr std::string_view kReplaceOldCopyText = "更新旧包装资源失败：{}";

// Ties a list under the draft's "materials" to the kind its resources get. The kind is part of
// each resource_ref, so changing one would cut the switches stored under the old reference loose.
struct Bucket {
  std::string_view key;
  std::string_view kind;
};
constexpr std::array<Bucket, 5> kBuckets = {{{"audios", "sound"},
                                             {"stickers", "sticker"},
                                             {"video_effects", "video_effect"},
                                             {"text_templates", "flower_text"},
                                             {"transitions", "transition"}}};

// The volume of the first segment (track order) that uses each material, by id or through
// `extra_material_refs`; unset when that segment's volume is no number.
std::unordered_map<std::string, std::optional<double>> first_segment_volumes(const Json& draft) {
  std::unordered_map<std::string, std::optional<double>> volumes;
  const Json* tracks = json_arr(draft, "tracks");
  if (tracks == nullptr) return volumes;
  for (const Json& track : *tracks) {
    const Json* segments = json_arr(track, "segments");
    if (segments == nullptr) continue;
    for (const Json& segment : *segments) {
      const std::optional<double> volume = json_f64(segment, "volume");
      // emplace leaves an existing key alone, which makes the first segment win: with volumes 0.5
      // and then 0.8 for one material, 0.5 stays. An unset volume holds its place too, so a later
      // number doesn't replace it.
      if (const auto id = json_str(segment, "material_id")) volumes.emplace(std::string(*id), volume);
      if (const Json* refs = json_arr(segment, "extra_material_refs")) {
        for (const Json& ref : *refs) {
          if (ref.is_string()) volumes.emplace(ref.get<std::string>(), volume);
        }
      }
    }
  }
  return volumes;
}

// Accepts the member as an object or as an array, of which only the first element is read. Other
// shapes and a missing or empty id give an empty string.
std::string text_material_of(const Json& material) {
  const Json* info = json_get(material, "text_info_resources");
  if (info == nullptr) return {};
  std::optional<std::string_view> id;
  if (info->is_object()) {
    id = json_str(*info, "text_material_id");
  } else if (info->is_array() && !info->empty()) {
    id = json_str(info->front(), "text_material_id");
  }
  return id && !id->empty() ? std::string(*id) : std::string();
}

// The first picture directly in the folder, in listing order; "" when none.
std::string cover_of(const fs::path& folder, const fs::path& shown_as) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return {};
    const fs::path name = it->path().filename();
    const std::string ext = ascii_lower(name.extension().native());
    // The picture is found in the folder as it is now but reported under shown_as, so a cover
    // found in staging has the right path after the swap.
    if (ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".webp") return display_path(shown_as / name);
  }
  return {};
}

// Reads the preset at `folder`; ids, paths and the cover are those of `shown_as`, where the
// folder will live (a staged copy is analysed before it takes its place).
Result<PackagingResourcePackage> analyze_as(const fs::path& folder, const fs::path& shown_as,
                                            std::string_view source_type, std::string_view name) {
  const auto draft_file = source_draft_path(folder);
  if (!draft_file) return fail(std::string(resource_libraries::kNotAPresetText));
  auto draft = resource_libraries::read_preset_draft(*draft_file, "读取包装资源草稿失败：{}", "解析包装资源草稿失败：{}");
  if (!draft) return fail(std::move(draft.error()));
  PackagingResourcePackage package;
  package.package_id = package_id_for(shown_as, source_type);
  // The id has to be set before this call, since each resource_ref begins with it.
  collect_resources(*draft, package.package_id, 0, "root", package.resources);
  if (package.resources.empty()) return fail(std::string("预设中没有识别到音效、贴纸、花字、特效或转场。"));
  for (const auto& resource : package.resources) ++package.counts[resource.kind];
  package.name = std::string(name);
  package.source_type = std::string(source_type);
  package.preset_path = display_path(shown_as);
  package.cover_path = cover_of(folder, shown_as);
  package.enabled = true;
  package.imported_at = resource_libraries::now_seconds();
  return package;
}

// Analysis starts its draft paths at "root", so an empty one shows an entry stored without them. A
// flower text whose draft has no text_material_id keeps its package outdated, and the package is
// read again at each listing.
bool outdated(const PackagingResourcePackage& package) {
  return std::any_of(package.resources.begin(), package.resources.end(), [](const PackagingResourceItem& r) {
    return r.draft_path.empty() || (r.kind == "flower_text" && r.text_material_id.empty());
  });
}

// The fresh package takes the stored one's switches and import time, and replaces every
// package of its id at the end of the list.
void carry_over_and_replace(PackagingResourceIndex& index, PackagingResourcePackage fresh) {
  auto& packages = index.packages;
  const auto stored = std::find_if(packages.begin(), packages.end(),
                                   [&](const PackagingResourcePackage& p) { return p.package_id == fresh.package_id; });
  if (stored != packages.end()) {
    fresh.enabled = stored->enabled;
    fresh.imported_at = stored->imported_at;
    // The keys are views into the stored package's strings, so the map must be done with before
    // the erase below destroys them.
    std::unordered_map<std::string_view, bool> switches;
    for (const auto& resource : stored->resources) switches[resource.resource_ref] = resource.enabled;  // last wins
    for (auto& resource : fresh.resources) {
      if (const auto found = switches.find(resource.resource_ref); found != switches.end()) {
        resource.enabled = found->second;
      }
    }
  }
  std::erase_if(packages, [&](const PackagingResourcePackage& p) { return p.package_id == fresh.package_id; });
  packages.push_back(std::move(fresh));
}

std::string replace_message(const std::error_code& ec) {
  return fmt::format(fmt::runtime(kReplaceOldCopyText), ec.message());
}

// Puts the analysed staging folder in place of `final_dir`; the old copy comes back when the
// swap fails.
Status swap_in(const fs::path& staging, const fs::path& final_dir, const fs::path& aside) {
  // A leftover from an earlier swap must go first, because a folder can't be renamed onto one that
  // has content.
  std::error_code ec = resource_libraries::remove_tree(aside);
  if (ec) return fail(replace_message(ec));
  const bool had_old = fs::exists(fs::symlink_status(final_dir, ec));
  if (had_old) {
    fs::rename(final_dir, aside, ec);
    if (ec) return fail(replace_message(ec));
  }
  fs::rename(staging, final_dir, ec);
  if (ec) {
    // The way back has its own error code, so the message still tells why the swap failed. Staging
    // is left for the caller to remove.
    std::error_code back;
    if (had_old) fs::rename(aside, final_dir, back);
    return fail(replace_message(ec));
  }
  if (had_old) resource_libraries::remove_tree(aside);  // the new copy is in place; a leftover is harmless
  return ok();
}

// True when the real path of `folder` lies strictly below the real `packages` folder.
bool strictly_inside(const fs::path& folder, const fs::path& packages, fs::path& real_folder) {
  std::error_code ec;
  real_folder = fs::canonical(folder, ec);
  if (ec) return false;
  const fs::path real_packages = fs::canonical(packages, ec);
  return !ec && path_strictly_inside(real_folder, real_packages);
}

// Packages of other source types, the built-in one among them, stay when their id is given for
// deletion.
bool removable(const PackagingResourcePackage& package) { return package.source_type == kUserSourceType; }

// A user package's copy goes with it, but only a package folder itself, directly in the
// library's packages: no "..", no deeper folder, and a link goes as a link (what it names, say
// another package, stays).
Status remove_package_folder(const PackagingResourcePackage& package) {
  // A path that fits neither case below leaves the disk alone and returns success, so
  // delete_package still drops the entry. A failed removal returns an error, which keeps the
  // entry.
  const fs::path folder(package.preset_path);
  fs::path real_folder;
  std::error_code ec;
  const fs::path real_packages = fs::canonical(packaging_packages_dir(), ec);
  // Links are handled first because the directory test in the other branch follows them, and
  // remove_all on the resolved path would then delete the folder the link names.
  if (!ec && fs::is_symlink(fs::symlink_status(folder, ec))) {
    const fs::path real_parent = fs::canonical(folder.parent_path(), ec);
    if (!ec && real_parent == real_packages) {
      fs::remove(folder, ec);
      if (ec) return fail_fmt("删除包装资源失败：{}", ec.message());
    }
  } else if (is_dir_following_links(folder) && strictly_inside(folder, packaging_packages_dir(), real_folder) &&
             real_folder.parent_path() == real_packages) {
    // Resolved paths decide: "packages/a" qualifies, while "packages/a/b" has "a" as its parent
    // and "packages/../a" resolves outside, so neither of those is removed.
    fs::remove_all(real_folder, ec);
    if (ec) return fail_fmt("删除包装资源失败：{}", ec.message());
  }
  return ok();
}

// unknown_package is left empty, so switching an id the index lacks changes nothing and still
// answers with the library.
const resource_libraries::PackageLibrary<PackagingResourceIndex, PackagingResourcePackage> kPackaging{
    .index = &packaging_index_description,
    .packages = &PackagingResourceIndex::packages,
    .packages_dir = &packaging_packages_dir,
    .response = &packaging_response,
    .builtin_group = "packaging-presets",
    .builtin_folder = kPackagingBuiltinFolderName,
    .builtin_name = kPackagingBuiltinDisplayName,
    .builtin_source_type = "builtin",
    .builtin_install_message = "创建资源包目录失败：{}",
    .copy_dir = &copy_packaging_dir,
    .analyze = &analyze_package,
    .put_package = &carry_over_and_replace,
    .removable = &removable,
    .remove_files = &remove_package_folder,
};

// Packages whose folder is gone leave; those stored by an older analysis are read again.
void tidy_packages(PackagingResourceIndex& index) {
  std::erase_if(index.packages,
                [](const PackagingResourcePackage& p) { return !is_dir_following_links(fs::path(p.preset_path)); });
  // Copies are collected first because carry_over_and_replace erases from and appends to
  // index.packages, which would break a loop running over it.
  std::vector<PackagingResourcePackage> stale;
  for (const auto& package : index.packages) {
    if (outdated(package)) stale.push_back(package);
  }
  for (const auto& package : stale) {
    auto fresh = analyze_package(fs::path(package.preset_path), package.source_type, package.name);
    // A package that no longer reads stays as stored and is tried again at the next listing,
    // so one broken folder never blocks the library.
    if (!fresh) continue;
    carry_over_and_replace(index, std::move(*fresh));
  }
}

}  // namespace

// The built-in package has one fixed id wherever it is installed; the id of any other package is
// derived from its folder.
std::string package_id_for(const fs::path& folder, std::string_view source_type) {
  if (source_type == "builtin") return std::string(kPackagingBuiltinPackageId);
  return resource_libraries::user_package_id("packaging:user:", folder);
}

Result<PackagingResourcePackage> analyze_package(const fs::path& folder, std::string_view source_type,
                                                 std::string_view name) {
  return analyze_as(folder, folder, source_type, name);
}

void collect_resources(const Json& draft, std::string_view package_id, std::uint64_t nested_depth,
                       std::string_view draft_path, std::vector<PackagingResourceItem>& resources) {
  const Json* materials = json_obj(draft, "materials");
  // Parsed drafts nest within the JSON depth limit; a value built otherwise stops there too.
  if (materials == nullptr || nested_depth > kMaxJsonDepth) return;
  // Built at the first material with an id, so a draft without one skips the walk over its tracks.
  // Each nested draft gets its own map, since its materials are matched with its own segments.
  std::optional<std::unordered_map<std::string, std::optional<double>>> volumes;
  for (const Bucket& bucket : kBuckets) {
    const Json* elements = json_arr(*materials, bucket.key);
    if (elements == nullptr) continue;
    std::size_t position = 0;
    for (const Json& material : *elements) {
      // Skipped elements count too, so a fallback name gives the place in the list: a nameless
      // sticker after one without an id becomes "sticker 2".
      ++position;
      const auto id = json_str(material, "id");
      if (!id || id->empty()) continue;
      if (!volumes) volumes = first_segment_volumes(draft);
      PackagingResourceItem item;
      // Package "P", kind sticker and id "7" give "P:sticker:7". Depth is no part of it, so the
      // same material in the root and in a nested draft shares one reference.
      item.resource_ref = fmt::format("{}:{}:{}", package_id, bucket.kind, *id);
      item.kind = std::string(bucket.kind);
      const std::string_view name = trim_unicode(json_str(material, "name").value_or(""));
      item.name = name.empty() ? fmt::format("{} {}", bucket.kind, position) : std::string(name);
      item.material_id = std::string(*id);
      item.resource_id = resource_libraries::text_member(material, "resource_id");
      item.effect_id = resource_libraries::text_member(material, "effect_id");
      item.text_material_id = text_material_of(material);
      item.duration_ms = resource_libraries::duration_ms_of(material);
      item.nested_depth = nested_depth;
      item.draft_path = std::string(draft_path);
      const auto found = volumes->find(item.material_id);
      // 1.0 applies both when no segment uses the material and when the first one that does has no
      // numeric volume.
      item.volume = found != volumes->end() && found->second ? *found->second : 1.0;
      item.enabled = true;
      resources.push_back(std::move(item));
    }
  }
  if (const Json* drafts = json_arr(*materials, "drafts")) {
    // Elements without a draft are counted as well, which keeps the number equal to the array
    // position. The third element of the root is "root.drafts[2]", and the first inside it
    // "root.drafts[2].drafts[0]".
    std::size_t index = 0;
    for (const Json& element : *drafts) {
      if (const Json* nested = json_get(element, "draft")) {
        collect_resources(*nested, package_id, nested_depth + 1, fmt::format("{}.drafts[{}]", draft_path, index),
                          resources);
      }
      ++index;
    }
  }
}

Result<Json> import_packaging_resource_preset(std::string_view preset_dir) {
  if (auto made = ensure_packaging_dirs(); !made) return fail(std::move(made.error()));
  const auto chosen = path_from_text(trim_unicode(preset_dir));
  if (!chosen || !source_draft_path(*chosen)) return fail(std::string("请选择包含 preset_draft 的剪映组合预设。"));
  const std::string name = resource_libraries::folder_name_text(*chosen).value_or("我的包装资源");
  // The folder name comes from the id of the chosen path, while the package's own id is derived
  // later from final_dir. Colons are replaced because Windows forbids them in file names:
  // "packaging:user:" turns into "packaging_user_".
  std::string folder_name = package_id_for(*chosen, kUserSourceType);
  std::replace(folder_name.begin(), folder_name.end(), ':', '_');
  const fs::path packages = packaging_packages_dir();
  const fs::path final_dir = packages / folder_name;
  // Staging and the set-aside copy are siblings of final_dir, so the swap needs only renames
  // within one folder.
  const fs::path staging = packages / ("." + folder_name + ".importing");
  const fs::path aside = packages / ("." + folder_name + ".previous");

  // The new copy is made and analysed beside the old one, which stays until it is replaced.
  if (const auto removed = resource_libraries::remove_tree(staging)) return fail(replace_message(removed));
  if (auto copied = copy_packaging_dir(*chosen, staging); !copied) {
    resource_libraries::remove_tree(staging);
    return fail(std::move(copied.error()));
  }
  auto package = analyze_as(staging, final_dir, kUserSourceType, name);
  if (!package) {
    std::error_code ec;
    // A first import leaves its copy in place without an entry; an earlier copy is never lost.
    if (fs::exists(fs::symlink_status(final_dir, ec))) {
      resource_libraries::remove_tree(staging);
    } else {
      fs::rename(staging, final_dir, ec);
    }
    return fail(std::move(package.error()));
  }
  if (auto swapped = swap_in(staging, final_dir, aside); !swapped) {
    resource_libraries::remove_tree(staging);
    return fail(std::move(swapped.error()));
  }
  // The index is read only after the swap, so the failures above return without touching it.
  PackagingResourceIndex index = read_packaging_index();
  // An import doesn't go through carry_over_and_replace: the new entry has a fresh import time and
  // everything switched on, even where the old one had switches off.
  std::erase_if(index.packages, [&](const PackagingResourcePackage& p) { return p.package_id == package->package_id; });
  index.packages.push_back(std::move(*package));
  return resource_libraries::write_and_answer(kPackaging, index);
}

Result<Json> list_packaging_resource_library(const AppHandle& app, const fs::path& development_dir) {
  return resource_libraries::list_library(kPackaging, app, development_dir, &tidy_packages);
}

Result<Json> set_packaging_resource_enabled(std::string_view resource_ref, bool enabled) {
  PackagingResourceIndex index = read_packaging_index();
  // Every resource of that reference: a material met twice (root and compound clip) must not
  // come back on through the other copy at the next listing.
  for (auto& package : index.packages) {
    for (auto& resource : package.resources) {
      if (resource.resource_ref == resource_ref) resource.enabled = enabled;
    }
  }
  return resource_libraries::write_and_answer(kPackaging, index);
}

Result<Json> set_packaging_resource_package_enabled(std::string_view package_id, bool enabled) {
  return resource_libraries::set_package_enabled(kPackaging, package_id, enabled);
}

// The folder is removed before the entry, so when the disk refuses, the package stays in the index
// and can be deleted again.
Result<Json> delete_packaging_resource_package(std::string_view package_id) {
  return resource_libraries::delete_package(kPackaging, package_id);
}

// Looks for presets in up to two root folders, one named by the agent context file and one below
// LOCALAPPDATA. A missing file, variable or folder contributes nothing, and without any root the
// list is empty.
Json list_packaging_preset_candidates() {
  std::vector<fs::path> roots;
  if (const auto context = json_file_value(agent_api::agent_context_file_path())) {
    if (const Json* paths = json_obj(*context, "paths")) {
      if (const auto preset_dir = json_str(*paths, "preset_dir")) {
        if (auto root = path_from_text(*preset_dir)) roots.push_back(std::move(*root));
      }
    }
  }
  if (const char* local = std::getenv("LOCALAPPDATA"); local != nullptr && is_valid_utf8(local)) {
    roots.push_back(fs::path(local) / "JianyingPro" / "User Data" / "Presets" / "Combination" / "Presets");
  }
  struct Candidate {
    std::string name;
    std::string path;
  };
  std::vector<Candidate> found;
  std::unordered_set<std::string> seen;
  for (const fs::path& root : roots) {
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path folder = it->path();
      if (!is_dir_following_links(folder) || !source_draft_path(folder)) continue;
      std::string shown = display_path(folder);
      // Both roots may name the same folder; the shown path decides, so a preset met again is
      // listed once.
      if (!seen.insert(shown).second) continue;
      found.push_back({resource_libraries::folder_name_text(folder).value_or("未命名预设"), std::move(shown)});
    }
  }
  // Equal names keep the order they were found in, with the root from the context file before the
  // one below LOCALAPPDATA.
  std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) { return a.name < b.name; });
  Json presets = Json::array();
  for (const auto& candidate : found) {
    presets.push_back({{"folder_name", candidate.name}, {"folder_path", candidate.path}, {"name", candidate.name}});
  }
  return Json{{"presets", std::move(presets)}};
}

}  // namespace kanvo::resource_libraries

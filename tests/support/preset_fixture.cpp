/*
 * Builds preset folders and a preset tree on disk from small specs. The two text functions only
 * compose JSON and touch no files; the two make functions create folders, write that text through
 * write_file and hand back the paths. Nothing here removes what was written, so the folders last
 * as long as the parent the caller passes.
 */
#include "support/preset_fixture.h"

#include <fmt/format.h>

#include "support/temp_app_dir.h"

namespace kanvo::testing {

namespace fs = std::filesystem;

std::string preset_draft_text(const std::map<std::string, std::string>& resources) {
  OrderedJson videos = OrderedJson::array();
  // The map iterates in path order, so equal resources give equal text. A key "a/b.mp4" becomes id
  // "a/b.mp4" and path "Resources/a/b.mp4", matching where make_preset_folder writes its bytes.
  for (const auto& [path, bytes] : resources) {
    videos.push_back({{"id", path}, {"path", "Resources/" + path}, {"type", "video"}});
  }
  OrderedJson draft = {{"duration", 3000000},
                       {"materials", {{"videos", videos}, {"texts", OrderedJson::array()}}},
                       {"tracks", OrderedJson::array()}};
  return to_pretty(draft);
}

fs::path make_preset_folder(const fs::path& parent, const PresetFolderSpec& spec) {
  const fs::path dir = parent / spec.folder_name;
  fs::create_directories(dir / "preset_draft");
  // A draft_text that is set but empty still replaces the generated draft.
  write_file(dir / "preset_draft" / "draft_content.json",
             spec.draft_text ? *spec.draft_text : preset_draft_text(spec.resources));
  if (spec.manifest) {
    OrderedJson manifest = OrderedJson::object();
    if (spec.id) manifest["id"] = *spec.id;
    if (spec.name) manifest["name"] = *spec.name;
    if (spec.user_id) manifest["user_id"] = *spec.user_id;
    manifest["width"] = 1080;
    manifest["height"] = 1920;
    const std::string file = spec.manifest_file.empty() ? spec.folder_name + ".json" : spec.manifest_file;
    write_file(dir / file, to_pretty(manifest));
  }
  // The space after \xe0 ends the hex escape; without it the "c" of "cover" would be read as
  // another hex digit.
  if (spec.cover) write_file(dir / (spec.folder_name + ".jpg"), "\xff\xd8\xff\xe0 cover");
  if (spec.preview) write_file(dir / (spec.folder_name + ".mp4"), "preview video");
  for (const auto& [path, bytes] : spec.resources) write_file(dir / "Resources" / fs::path(path), bytes);
  return dir;
}

std::string initial_store_text() {
  // Doubled braces print as single ones. {0} and {1} recur so both lists share ids: the category
  // has an empty parent, the preset has the category.
  return fmt::format(
      R"({{"preset_virtual_store":[{{"type":0,"value":[{{"id":"{0}","name":"我的分类","type":0}},)"
      R"({{"id":"{1}","name":"我的预设","type":1}}]}},{{"type":1,"value":[{{"child_id":"{0}","parent_id":""}},)"
      R"({{"child_id":"{1}","parent_id":"{0}"}}]}}]}})",
      kUserCategoryId, kUserPresetId);
}

// The store path is filled in even when with_store is false and no file exists there.
JianyingTree make_jianying_tree(const fs::path& base, bool with_store) {
  JianyingTree tree;
  tree.presets = base / "JianyingPro" / "User Data" / "Presets";
  tree.combination = tree.presets / "Combination" / "Presets";
  tree.resources = tree.presets / "Combination" / "Resources";
  tree.store = tree.combination / "CombinationPresetVirtualStore.json";
  fs::create_directories(tree.combination);
  fs::create_directories(tree.resources);
  if (with_store) write_file(tree.store, initial_store_text());
  return tree;
}

}  // namespace kanvo::testing

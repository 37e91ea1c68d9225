/*
 * Turns a template folder into a ZIP beside it that carries the resource files its draft names.
 * The typed path is reduced to a template folder, the draft is parsed for references, and the
 * folder is copied into a fresh run folder under the app's data. The referenced files are then
 * added to that copy and the copy is zipped. The order matters: nothing is copied until the draft
 * has proved readable, and the archive is written last, outside the run folder, which is deleted
 * on return. Missing resources do not stop the work; they are listed in the answer.
 */
#include "template_packs/template_pack.h"

#include <optional>
#include <string>

#include "base/helpers.h"
#include "base/path_name.h"
#include "base/paths.h"
#include "base/text.h"
#include "template_packs/input_paths.h"
#include "template_packs/pack_refs.h"
#include "template_packs/pack_tree.h"

namespace kanvo::template_packs {

namespace fs = std::filesystem;

namespace {

constexpr const char* kInvalidFolder = "请选择有效的模板文件夹。";

fs::path draft_of(const fs::path& template_dir) { return template_dir / "preset_draft" / "draft_content.json"; }

// The path without trailing separators and "." components; nothing for a root, an empty path
// or one ending in "..", which name no folder a ZIP could sit beside.
std::optional<fs::path> lexically_named(const fs::path& path) {
  const std::optional<fs::path> last = last_path_component(path);
  if (!last) return std::nullopt;
  // A bare relative name such as "A" has an empty parent and is returned alone.
  const fs::path parent = path_names(path).parent;
  return parent.empty() ? *last : parent / *last;
}

// A folder holding the draft, or the draft file itself inside such a folder; anything else
// as given, for the checks that follow.
fs::path resolve_template_dir(const fs::path& path) {
  // The folder reading is tried first; the path is taken as a draft file only when that fails.
  if (is_dir_following_links(path) && is_file_following_links(draft_of(path))) return path;
  if (path.filename() == "draft_content.json" && is_file_following_links(path)) {
    const fs::path grandparent = path_names(path).grandparent;
    // Looking for the draft again from the grandparent proves that the folder between is
    // "preset_draft". "/t/A/preset_draft/draft_content.json" gives "/t/A", but
    // "/t/A/other/draft_content.json" comes back unchanged and is refused later as no folder.
    if (!grandparent.empty() && is_file_following_links(draft_of(grandparent))) return grandparent;
  }
  return path;
}

// Removes the run folder however the command ends: it may hold a full copy of the resources.
class RunFolder {
 public:
  // Only remembers the path; the folder itself comes into being when the copy is made.
  explicit RunFolder(fs::path path) : path_(std::move(path)) {}
  ~RunFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // A copy of this object would delete the folder while the first one was still using it.
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

fs::path pack_resource_root(const fs::path& template_dir) {
  std::error_code ec;
  // Links are resolved so that the walk sees the real folder names above the template. If that
  // fails, the path is walked as given.
  fs::path canonical = fs::canonical(template_dir, ec);
  if (ec) canonical = template_dir;
  // Walks upwards and tests each name before leaving: "/m/Combination/x/A" gives "/m/Combination".
  // It stops at the root, which is its own parent, or at the first part of a relative path.
  for (fs::path at = canonical;; at = at.parent_path()) {
    if (ascii_lower(at.filename().native()) == "combination") return at;
    if (at == at.parent_path() || at.parent_path().empty()) break;
  }
  // Uses the path as given, not the canonical one: "/m/sets/A" gives "/m".
  const fs::path grandparent = path_names(template_dir).grandparent;
  return grandparent.empty() ? template_dir : grandparent;
}

Result<PackResources> copy_pack_resources(const fs::path& resources_dir, const fs::path& work_copy,
                                          const std::vector<std::string>& references) {
  PackResources out;
  const fs::path target_root = work_copy / "Resources";
  for (const std::string& reference : references) {
    const fs::path source = resources_dir / reference;
    // A missing file is recorded and the loop goes on, whereas a failed folder creation or copy
    // below ends the whole pack.
    if (!is_file_following_links(source)) {
      out.missing.push_back(reference);
      continue;
    }
    const fs::path target = target_root / reference;
    std::error_code ec;
    // References may hold subfolders: "video/a.mp4" needs Resources/video before the file can be
    // written.
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail_fmt("创建资源目录失败：{}", ec.message());
    if (auto copied = copy_file_content(source, target); !copied) return fail_fmt("复制模板资源失败：{}", copied.error());
    ++out.copied;
  }
  return out;
}

Result<Json> pack_template_folder(const TemplatePackInput& input) {
  const std::optional<fs::path> typed = path_from_text(normalize_input_path(input.preset_dir));
  if (!typed) return fail(kInvalidFolder);
  const std::optional<fs::path> given = lexically_named(*typed);
  if (!given) return fail(kInvalidFolder);
  // Normalised a second time because a grandparent taken from a draft path can itself be a root or
  // end in "..".
  const std::optional<fs::path> template_dir = lexically_named(resolve_template_dir(*given));
  if (!template_dir || !is_dir_following_links(*template_dir)) return fail(kInvalidFolder);
  const fs::path draft_path = draft_of(*template_dir);
  if (!is_file_following_links(draft_path)) return fail("模板文件夹中缺少 preset_draft/draft_content.json。");

  auto text = read_regular_file(draft_path);
  if (!text) return fail_fmt("读取 draft_content.json 失败：{}", text.error());
  if (!is_valid_utf8(*text)) return fail("读取 draft_content.json 失败：stream did not contain valid UTF-8");
  auto draft = parse_json(*text);
  if (!draft) return fail_fmt("解析 draft_content.json 失败：{}", draft.error());
  // The raw text is no longer needed once parsed; releasing it keeps a large draft from being held
  // twice during the steps that follow.
  text->clear();
  text->shrink_to_fit();

  ResourceRefs found;
  collect_resource_refs(*draft, kPackResourcesNeedle, found);
  // The references are taken out as texts of their own before the parsed draft is emptied.
  const std::vector<std::string> references = found.sorted_texts();
  draft->clear();

  const fs::path resources_dir = pack_resource_root(*template_dir) / "Resources";
  // Dereferencing is sound here because lexically_named has already found a last component for
  // this path.
  const fs::path raw_name = *last_path_component(*template_dir);
  // A name that is not UTF-8 is replaced by "template" inside the archive, while the ZIP file
  // itself keeps the raw bytes in its name.
  const std::string folder_name = is_valid_utf8(raw_name.native()) ? raw_name.native() : std::string("template");
  // The whole name with ".zip" added: replacing an extension would make My.Preset and My.Other
  // share My.zip, so packing one would replace the other's archive.
  const fs::path zip_path = template_dir->parent_path() / (raw_name.native() + ".zip");
  auto clean_name = clean_folder_name(folder_name, "template");
  if (!clean_name) return fail(clean_name.error());

  const fs::path work_root = app_data_dir() / "template-tests" / "pack-temp";
  // Declared before the first copy so that each early return below also removes what has been
  // copied so far.
  RunFolder run(work_root / (*clean_name + "_" + now_task_suffix()));
  const fs::path work_copy = run.path() / folder_name;
  PackCopyRules rules;
  // If the template folder contains the app's data folder, the copy would otherwise run into its
  // own output.
  rules.pass_over.push_back(work_root);
  if (auto copied = copy_pack_tree(*template_dir, work_copy, rules); !copied) return fail(copied.error());

  PackResources resources;
  if (!references.empty()) {
    auto copied = copy_pack_resources(resources_dir, work_copy, references);
    if (!copied) return fail(copied.error());
    resources = std::move(*copied);
  }
  // Runs after both copies, since the archive takes whatever the working copy holds at this
  // moment.
  if (auto written = write_pack_zip(work_copy, zip_path); !written) return fail(written.error());

  const bool all_found = resources.missing.empty();
  Json answer = Json::object();
  // False here still comes with a finished ZIP; a pack that could not be made returns an error
  // instead of an answer.
  answer["ok"] = all_found;
  answer["message"] = all_found ? "模板 zip 已生成。" : "模板 zip 已生成，但有资源缺失，请检查报告。";
  answer["preset_dir"] = display_path(*template_dir);
  answer["zip_path"] = display_path(zip_path);
  answer["resource_root"] = display_path(resources_dir);
  // Equals the copied count plus the number of missing entries, since each reference ends up in
  // one of the two.
  answer["resource_ref_count"] = references.size();
  answer["copied_resource_count"] = resources.copied;
  answer["missing_resources"] = resources.missing;
  return answer;
}

}  // namespace kanvo::template_packs

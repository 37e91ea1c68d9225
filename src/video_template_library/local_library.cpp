// Listing and removal of a local template library; see local_library.h.
#include "video_template_library/local_library.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/path_name.h"
#include "base/paths.h"
#include "base/posix_io.h"
#include "base/text.h"
#include "video_template_library/template_folders.h"

namespace kanvo::video_template_library {

namespace fs = std::filesystem;

// The values are matched to the fields by position, so their order must follow the struct. The
// texts with "{}" are patterns for `with_detail` or, like the first one, for the listing's caller;
// the sentence about a folder outside the library is returned as it stands.
const LocalTemplateLibrary kLocalVideoTemplates{
    &kVideoCatalogue,
    &video_template_skill_dir,
    true,
    "视频模板",
    "读取本地视频模板目录失败：{}",
    "读取待删除视频模板目录失败：{}",
    "待删除目录不在本地视频模板目录中，已取消。",
    "删除本地视频模板参数失败：{}",
};

namespace {

// A file that cannot be examined counts as absent, since the error code is not looked at and the
// call then answers false.
bool holds_manifest(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(dir / "draft_template_manifest.json", ec);
}

// The template folder is tried first, then the folder of the configuration file: for
// "/t/a/config.json" that is "/t/a/draft_template_manifest.json". An empty path is skipped,
// because joining the name to it would look in the working directory.
std::string_view template_kind_on_disk(const LocalHotTemplateRecord& record) {
  if (auto dir = path_from_text(record.template_dir); dir && !dir->empty() && holds_manifest(*dir)) {
    return "replica";
  }
  if (auto config = path_from_text(record.template_config_file); config && config->has_parent_path() &&
                                                                  holds_manifest(config->parent_path())) {
    return "replica";
  }
  return "standard";
}

// The pattern is known only at run time, so the compiler cannot check it. It must hold no more
// than the one placeholder, or formatting throws when the failure is reported.
std::string with_detail(std::string_view pattern, const std::string& detail) {
  return fmt::format(fmt::runtime(pattern), detail);
}

// The caller must have cleaned the entry name; the checks here then look at what the disk holds
// under it.
Status remove_template_folder(const LocalTemplateLibrary& library, const fs::path& library_dir,
                              const fs::path& target) {
  std::error_code ec;
  const fs::path resolved_library = fs::canonical(library_dir, ec);
  if (ec) return fail(with_detail(library.resolve_library_text, ec.message()));
  // An entry that is a link goes as a link: what it names (another entry, say) stays.
  if (fs::is_symlink(fs::symlink_status(target, ec))) {
    fs::remove(target, ec);
    if (ec) return fail(with_detail(library.remove_text, ec.message()));
    return ok();
  }
  // Both sides are resolved before they are compared, so a library reached through a link still
  // matches its entries. For a library "/lib", "/lib/a" passes, "/lib/a/b" fails the parent test,
  // and "/lib" itself is not strictly inside.
  const fs::path resolved_target = fs::canonical(target, ec);
  if (ec) return fail(with_detail(library.resolve_target_text, ec.message()));
  // Only <library>/<slug> itself is ever removed.
  if (!path_strictly_inside(resolved_target, resolved_library) || resolved_target.parent_path() != resolved_library) {
    return fail(std::string(library.outside_library_text));
  }
  // A template is a folder; a file of that name (the catalogue itself, say) is not removed.
  if (!fs::is_directory(resolved_target, ec)) {
    // `ec` is clear when the target exists but is no folder, so ENOTDIR supplies the text in that
    // case.
    return fail(with_detail(library.remove_text, ec ? ec.message() : posix_io::errno_text(ENOTDIR)));
  }
  // Links inside the folder are removed as links and not followed. When this fails, part of the
  // contents may already be gone.
  fs::remove_all(resolved_target, ec);
  if (ec) return fail(with_detail(library.remove_text, ec.message()));
  return ok();
}

}  // namespace

LocalTemplateListResult list_local_templates(const LocalTemplateLibrary& library, const AppHandle* app) {
  auto records = read_local_template_index(*library.catalogue).templates;
  const std::string tool_dir = display_path(kanvo_agent_kit_dir(app));
  const std::string skill_dir = display_path(library.skill_dir(app));

  // Must be worked out before the loop below clears the field. A configuration found in the
  // catalogue is itself a reason to rewrite it.
  bool changed = std::any_of(records.begin(), records.end(),
                             [](const auto& r) { return !r.template_config.is_null(); });
  const std::size_t before = records.size();
  std::erase_if(records, [](const auto& r) { return !local_template_record_has_preset(r); });
  changed = changed || records.size() != before;

  for (auto& r : records) {
    r.template_config = nullptr;
    if (r.tool_dir != tool_dir) {
      r.tool_dir = tool_dir;
      changed = true;
    }
    if (r.skill_dir != skill_dir) {
      r.skill_dir = skill_dir;
      changed = true;
    }
    // Without `recompute_kind` the stored kind is kept and the disk is not searched for a
    // manifest.
    if (library.recompute_kind) {
      const std::string_view kind = template_kind_on_disk(r);
      if (r.template_kind != kind) {
        r.template_kind = kind;
        changed = true;
      }
    }
  }
  // Sorting does not set `changed`: a catalogue that differs only in order stays as it is on disk,
  // while the answer is sorted either way.
  sort_local_template_records(records);
  // The answer does not depend on the rewrite; a failed one is tried again at the next listing.
  if (changed) (void)write_local_template_index(*library.catalogue, records);
  attach_template_configs(records);
  return {std::move(records)};
}

// The catalogue is written before the folder is touched, so a failed write leaves the template's
// files in place. A failed folder removal is reported after the records are already gone from the
// catalogue.
Result<LocalTemplateListResult> delete_local_template(const LocalTemplateLibrary& library, std::string_view slug) {
  // The catalogue's own file name is passed as reserved, because the entry name is joined to the
  // library folder below.
  auto name = clean_entry_name(slug, library.name_label, {kLocalCatalogueFileName});
  if (!name) return fail(std::move(name.error()));
  const fs::path library_dir = catalogue_library_dir(*library.catalogue);
  const fs::path target = library_dir / *name;

  auto records = read_local_template_index(*library.catalogue).templates;
  // Every record with this slug goes, duplicates included. A slug without a record is no error,
  // and its folder is still removed if there is one.
  std::erase_if(records, [&](const auto& r) { return r.slug == *name; });
  if (auto written = write_local_template_index(*library.catalogue, records); !written) {
    return fail(std::move(written.error()));
  }

  std::error_code ec;
  if (fs::exists(target, ec)) {
    if (auto removed = remove_template_folder(library, library_dir, target); !removed) {
      return fail(std::move(removed.error()));
    }
  }
  sort_local_template_records(records);
  attach_template_configs(records);
  return LocalTemplateListResult{std::move(records)};
}

LocalVideoTemplateListResult list_local_video_templates(const AppHandle* app) {
  return list_local_templates(kLocalVideoTemplates, app);
}

Result<LocalVideoTemplateListResult> delete_local_video_template(std::string_view slug) {
  return delete_local_template(kLocalVideoTemplates, slug);
}

}  // namespace kanvo::video_template_library

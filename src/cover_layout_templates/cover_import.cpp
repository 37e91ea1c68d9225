/*
 * Brings a template folder or an unpacked archive into the library in stages. import_directory
 * tries the analysis on the source, picks a free id, copies the tree into a dot-named staging
 * folder, lets finish_import rewrite the drafts and write the notes there, and renames last, so
 * the final id appears only with complete contents. import_cover_template wraps this for one user
 * request: it prepares the library, takes the lock, unpacks a ZIP when given one and refreshes the
 * index. Seeding calls import_directory directly and relies on its own caller for the lock.
 */
#include "cover_layout_templates/cover_import.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include "base/path_name.h"
#include "base/paths.h"
#include "base/text.h"
#include "cover_layout_templates/cover_analysis.h"
#include "cover_layout_templates/cover_library.h"
#include "zip/extract.h"

namespace kanvo::cover_layout_templates {

namespace fs = std::filesystem;

namespace {

// Folders nest at most this deep in a template; a deeper tree is refused, not walked.
constexpr std::size_t kCopyMaxDepth = 256;

fs::path template_draft(const fs::path& folder) { return folder / "preset_draft" / "draft_content.json"; }

// Anything of that name, a dangling link included.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// For cleanup once the outcome is settled, so the error is dropped rather than replacing the
// result the caller already has. remove_all deletes a link itself, not what it points to.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

Status copy_tree_within(const fs::path& source, const fs::path& target, std::size_t depth) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return fail_fmt("创建封面模板目录失败：{}", ec.message());
  // The source root has depth 0, so folders down to depth 256 are copied and one at depth 257 ends
  // the copy.
  if (depth > kCopyMaxDepth) return fail("复制封面模板失败：目录层级过深");
  fs::directory_iterator it(source, ec);
  if (ec) return fail_fmt("读取封面模板目录失败：{}", ec.message());
  // A failed increment turns the iterator into the end iterator and leaves its error in ec, which
  // is why ec is tested once more after the loop.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path from = it->path();
    const fs::file_status status = it->symlink_status(ec);
    if (ec) return fail_fmt("读取封面模板文件类型失败：{}", ec.message());
    const fs::path to = target / from.filename();
    // symlink_status describes the link and not its target, so without this test a link would
    // match neither branch below and silently go missing from the copy.
    if (fs::is_symlink(status)) return fail("封面模板不能包含符号链接。");
    if (fs::is_regular_file(status)) {
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
      if (ec) return fail_fmt("复制封面模板失败：{}", ec.message());
    } else if (fs::is_directory(status)) {
      if (auto copied = copy_tree_within(from, to, depth + 1); !copied) return copied;
    }
  }
  if (ec) return fail_fmt("读取封面模板文件失败：{}", ec.message());
  return ok();
}

// Splits at the last dot of the final component: "Sale.v2.ZIP" gives the extension "ZIP", which
// matches after lowering, and the name "Sale.v2".
bool is_zip_path(const fs::path& path, std::optional<std::string>& name) {
  const auto last = last_path_component(path);
  if (!last) return false;
  const std::string& component = last->native();
  const std::size_t dot = component.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string_view ext = std::string_view(component).substr(dot + 1);
  if (!is_valid_utf8(ext) || ascii_lower(ext) != "zip") return false;
  const std::string stem = component.substr(0, dot);
  // A stem that is not valid UTF-8 leaves name unset; the file still counts as a ZIP and
  // import_directory falls back to the folder's name.
  if (is_valid_utf8(stem)) name = stem;
  return true;
}

Status rewrite_draft(const fs::path& draft, const fs::path& source, const fs::path& staging, const fs::path& final_dir,
                     std::set<std::string>& warnings, OutsideMedia outside) {
  // Either draft file may be absent; that is no error, and the other one is still processed.
  if (!is_file_following_links(draft)) return ok();
  // Uses read_json and not read_json_kept, because the whole value is written back and each member
  // dropped in parsing would be lost from the draft.
  auto value = read_json(draft);
  if (!value) return fail(std::move(value.error()));
  if (auto done = reconnect_resources(*value, source, staging, final_dir, warnings, outside); !done) return done;
  return write_json(draft, *value);
}

Status finish_import(const fs::path& source, const fs::path& staging, const fs::path& final_dir,
                     OutsideMedia outside) {
  // Shared by both drafts, so a warning that they both raise is noted once.
  std::set<std::string> warnings;
  for (const char* name : {"draft_content.json", "template-2.tmp"}) {
    if (auto done = rewrite_draft(staging / "preset_draft" / name, source, staging, final_dir, warnings, outside);
        !done) {
      return done;
    }
  }
  // std::set holds them sorted in byte order already.
  Json notes{{"warnings", Json(std::vector<std::string>(warnings.begin(), warnings.end()))}};
  // The notes must be in place before the rename, which publishes the folder with everything in
  // it.
  if (auto written = write_json(staging / "cover-import.json", notes); !written) return written;
  std::error_code ec;
  fs::rename(staging, final_dir, ec);
  if (ec) return fail_fmt("保存封面模板失败：{}", ec.message());
  return ok();
}

// Only the two limits vary. The too_large text names 1GB outright, matching the default
// max_total_size of 1'073'741'824 bytes (1024 cubed), so a new default needs a new text as well.
constexpr zip::ExtractRules cover_zip_rules(const CoverZipLimits& limits) {
  return zip::ExtractRules{
      .open_file = "读取封面 ZIP 失败：{}",
      .open_archive = "封面 ZIP 无效：{}",
      .open_entry = "读取封面 ZIP 条目失败：{}",
      .unsafe_name = "封面 ZIP 包含不安全路径。",
      .create_dir = "创建封面目录失败：{}",
      .create_file = "创建封面文件失败：{}",
      .write_data = "解压封面文件失败：{}",
      .max_entries = limits.max_entries,
      .too_many_entries = "封面模板文件过多，请检查 ZIP 内容。",
      .max_total_size = limits.max_total_size,
      .too_large = "封面模板解压后超过 1GB，请检查 ZIP 内容。",
      .refuse_links = true,
      .link_refused = "封面 ZIP 不能包含符号链接。",
      .refuse_drive_prefix = true,
      .restore_permissions = false,
  };
}

}  // namespace

Result<fs::path> zip_template(const fs::path& zip_path, const fs::path& staging_dir, const CoverZipLimits& limits) {
  std::error_code ec;
  fs::create_directories(staging_dir, ec);
  if (ec) return fail_fmt("创建封面解压目录失败：{}", ec.message());
  if (auto extracted = zip::extract_zip_with_rules(zip_path, staging_dir, cover_zip_rules(limits)); !extracted) {
    return fail(std::move(extracted.error()));
  }
  // A template at the archive's root wins, and its child folders are then not searched.
  if (is_file_following_links(template_draft(staging_dir))) return staging_dir;
  fs::directory_iterator it(staging_dir, ec);
  if (ec) return fail_fmt("读取解压封面失败：{}", ec.message());
  std::vector<fs::path> found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (is_file_following_links(template_draft(it->path()))) found.push_back(it->path());
  }
  // Only children holding a draft were collected, so one template beside unrelated folders passes,
  // while none or two templates are refused.
  if (found.size() != 1) return fail("封面 ZIP 必须只包含一套带 preset_draft/draft_content.json 的模板。");
  return found.front();
}

// Works on Unicode scalars, not bytes, so one replaced character gives one underscore: "My
// cover.v2" becomes "My_cover_v2". Since dots and slashes are replaced too, the id is a single
// folder name and cannot begin with the dot that makes refresh_library skip an entry.
Result<std::string> clean_template_id(std::string_view text) {
  std::string id;
  id.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = next_scalar(text, pos);
    if (c == U'-' || is_unicode_alphabetic(c) || is_unicode_number(c)) {
      append_utf8(id, c);
    } else {
      id.push_back('_');
    }
  }
  if (id.empty() || id == "." || id == "..") return fail("封面模板名称无效。");
  return id;
}

Status copy_tree(const fs::path& source_dir, const fs::path& target_dir) {
  return copy_tree_within(source_dir, target_dir, 0);
}

Result<std::string> import_directory(const fs::path& source_dir, const fs::path& library_dir,
                                     const std::optional<std::string>& name, const ImportOptions& options) {
  std::error_code ec;
  // Canonical paths resolve links and "..", so the containment test below compares real locations.
  // Both folders must already exist.
  const fs::path source = fs::canonical(source_dir, ec);
  if (ec) return fail_fmt("读取封面模板目录失败：{}", ec.message());
  const fs::path library = fs::canonical(library_dir, ec);
  if (ec) return fail_fmt("解析封面模板库失败：{}", ec.message());
  // The staging folder lies in the library, so a source containing the library would have the copy
  // walk into its own output.
  if (library == source || path_strictly_inside(library, source)) return fail("封面模板源目录不能包含目标模板库。");
  // A trial run before anything is written: the analysis result is discarded and "import" is only
  // a placeholder id. A folder that refresh_library could not list is turned away here.
  if (auto tested = analyze_cover_template(source, "import"); !tested) return fail(std::move(tested.error()));

  std::string base_text = "cover";
  if (name) {
    base_text = *name;
  } else if (auto final_name = path_final_name(source)) {
    base_text = *final_name;
  }
  auto base = clean_template_id(base_text);
  if (!base) return fail(std::move(base.error()));
  // An id is taken if anything of that name is in the library or the caller reserved it.
  const auto taken = [&](const std::string& id) {
    return entry_exists(library_dir / id) ||
           std::find(options.taken_ids.begin(), options.taken_ids.end(), id) != options.taken_ids.end();
  };
  std::string id = *base;
  // Numbering starts at 2: with "cover" and "cover_2" taken, the result is "cover_3".
  for (std::uint64_t counter = 2; taken(id); ++counter) id = fmt::format("{}_{}", *base, counter);

  const fs::path final_dir = library_dir / id;
  // Sits in the library next to final_dir, so the rename stays within one parent folder, and the
  // leading dot keeps it out of refresh_library's listing.
  const fs::path staging = library_dir / (".import-" + id);
  // An interrupted import can leave this folder behind, and copying over it would mix its old
  // files into the new template.
  if (entry_exists(staging)) {
    fs::remove_all(staging, ec);
    if (ec) return fail_fmt("清理封面暂存目录失败：{}", ec.message());
  }
  if (auto copied = copy_tree(source, staging); !copied) return fail(std::move(copied.error()));
  if (auto finished = finish_import(source, staging, final_dir, options.outside_media); !finished) {
    remove_quietly(staging);
    return fail(std::move(finished.error()));
  }
  return id;
}

Status seed_builtin_cover_templates(const fs::path& builtin_dir, const fs::path& library_dir) {
  std::error_code ec;
  fs::directory_iterator it(builtin_dir, ec);
  if (ec) return fail_fmt("读取内置封面模板失败：{}", ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path entry = it->path();
    if (!is_file_following_links(template_draft(entry))) continue;
    const std::string raw = entry.filename().native();
    // A folder name that is not valid UTF-8 is imported as "cover".
    auto id = clean_template_id(is_valid_utf8(raw) ? raw : std::string("cover"));
    if (!id) return fail(std::move(id.error()));
    // Makes seeding repeatable: after a failure partway, the next run passes over what was already
    // imported. Without it, import_directory would add a second copy under a numbered id.
    if (entry_exists(library_dir / *id)) continue;
    if (auto imported = import_directory(entry, library_dir, *id); !imported) return fail(std::move(imported.error()));
  }
  if (ec) return fail_fmt("读取内置封面模板失败：{}", ec.message());
  return ok();
}

Result<Json> import_cover_template(const AppHandle* app, const std::string& path) {
  // This takes the library lock and releases it on return, so it has to finish before the lock is
  // acquired below.
  if (auto library = ensure_cover_template_library(app); !library) return library;
  auto lock = CoverLibraryLock::acquire();
  if (!lock) return fail(std::move(lock.error()));
  const fs::path library = cover_template_library_dir();
  // The leading dot matters because refresh_library runs while this folder still exists.
  const fs::path zip_staging = library / fmt::format(".zip-{}", current_unix_time_nanos());
  // Removed whatever the outcome, an escaping exception included.
  struct StagingRemoval {
    const fs::path& folder;
    ~StagingRemoval() {
      if (entry_exists(folder)) remove_quietly(folder);
    }
  } removal{zip_staging};

  auto imported = [&]() -> Result<Json> {
    auto state = load_state(library);
    if (!state) return fail(std::move(state.error()));
    ImportOptions options;
    // refresh_library skips hidden ids by folder name, so a new template given one of them would
    // stay invisible.
    options.taken_ids = state->hidden_template_ids;
    const auto source_path = path_from_text(path);
    if (!source_path) return fail("读取封面模板目录失败：路径包含空字符");
    std::optional<std::string> name;
    fs::path source = *source_path;
    if (is_zip_path(source, name)) {
      auto unpacked = zip_template(source, zip_staging);
      if (!unpacked) return fail(std::move(unpacked.error()));
      source = *unpacked;
      // Drafts from an archive get LeaveAsIs for media outside the template, whereas a picked
      // folder keeps the default Copy.
      options.outside_media = OutsideMedia::LeaveAsIs;
    }
    if (auto id = import_directory(source, library, name, options); !id) return fail(std::move(id.error()));
    auto refreshed_state = load_state(library);
    if (!refreshed_state) return fail(std::move(refreshed_state.error()));
    return refresh_library(library, *refreshed_state);
  }();
  return imported;
}

}  // namespace kanvo::cover_layout_templates

// The preset backup of a template; see preset_backup.h.
#include "video_template_library/preset_backup.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/helpers.h"
#include "base/path_name.h"
#include "base/paths.h"
#include "base/text.h"
#include "draft_reading/preset_folder.h"
#include "video_template_analysis/preset_draft.h"

namespace kanvo::video_template_library {

namespace fs = std::filesystem;

namespace {

bool is_beat_file(const fs::path& path) { return ascii_lower(path.extension().native()) == ".beat"; }

bool is_preset_folder(const fs::path& source) {
  return is_dir_following_links(source) && is_dir_following_links(source / "preset_draft");
}

std::optional<fs::path> resolved(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return out;
}

// The existing part of the path resolved, the rest appended; a folder that is still to be
// created is placed where it will be.
std::optional<fs::path> resolved_as_far_as_exists(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  return out;
}

// The nearest enclosing folder named "combination" in any case (the editor's preset root),
// else two levels up, else the source itself.
fs::path resource_root(const fs::path& source) {
  const fs::path start = resolved(source).value_or(source);
  const std::vector<fs::path> parts(start.begin(), start.end());
  for (std::size_t n = parts.size(); n > 0; --n) {
    if (ascii_lower(parts[n - 1].native()) != "combination") continue;
    fs::path root;
    for (std::size_t i = 0; i < n; ++i) root /= parts[i];
    return root;
  }
  fs::path grandparent = path_names(source).grandparent;
  return grandparent.empty() ? source : grandparent;
}

// A draft reference as a path below `Resources`; nothing when it is empty, climbs out with a
// ".." component or holds a NUL that would cut the path short.
std::optional<fs::path> reference_path(std::string reference) {
  std::replace(reference.begin(), reference.end(), '\\', '/');
  const std::size_t start = reference.find_first_not_of('/');
  if (start == std::string::npos) return std::nullopt;
  reference.erase(0, start);
  std::size_t from = 0;
  while (from <= reference.size()) {
    const std::size_t slash = std::min(reference.find('/', from), reference.size());
    if (std::string_view(reference).substr(from, slash - from) == "..") return std::nullopt;
    from = slash + 1;
  }
  return path_from_text(reference);
}

// References in the order of their lowered text, one per case-blind spelling (the first
// collected wins).
std::vector<std::string> unique_references(const Json& draft) {
  std::vector<std::string> refs;
  draft_reading::collect_resource_refs(draft, refs);
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(refs.size());
  for (auto& ref : refs) keyed.emplace_back(ascii_lower(ref), std::move(ref));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  const std::string* kept = nullptr;
  for (auto& [lowered, ref] : keyed) {
    if (kept != nullptr && *kept == lowered) continue;
    kept = &lowered;
    out.push_back(std::move(ref));
  }
  return out;
}

Status remove_old_backup(const fs::path& backup_parent, const fs::path& backup) {
  std::error_code ec;
  const fs::path parent = fs::canonical(backup_parent, ec);
  if (ec) return fail_fmt("读取模板副本根目录失败：{}", ec.message());
  const fs::path old = fs::canonical(backup, ec);
  if (ec) return fail_fmt("读取待更新模板副本失败：{}", ec.message());
  // Strictly inside: a backup that resolves to its parent ("." or a link to it) would take
  // the whole library with it.
  if (!path_strictly_inside(old, parent)) return fail("模板副本目录不在用户数据目录中，已取消覆盖。");
  fs::remove_all(old, ec);
  if (ec) return fail_fmt("清理旧模板副本失败：{}", ec.message());
  return ok();
}

}  // namespace

Result<std::optional<fs::path>> copy_template_preset_backup(const fs::path& source, const fs::path& backup_parent,
                                                            std::string_view name) {
  if (!is_preset_folder(source)) return std::optional<fs::path>();
  const fs::path backup = backup_parent / fs::path(std::string(name));

  const auto real_source = resolved(source);
  if (const auto real_backup = resolved(backup); real_source && real_backup) {
    if (*real_source == *real_backup) return std::optional<fs::path>(backup);
    if (path_strictly_inside(*real_source, *real_backup)) return std::optional<fs::path>(*real_source);
  }
  // A backup below its own source would be copied into itself until the disk is full.
  if (const auto planned = resolved_as_far_as_exists(backup); real_source && planned) {
    if (path_strictly_inside(*planned, *real_source)) return fail("模板副本目录位于预设目录中，已取消复制。");
  }

  std::error_code ec;
  fs::create_directories(backup_parent, ec);
  if (ec) return fail_fmt("创建模板副本目录失败：{}", ec.message());
  // A dangling link counts as something there: it is reported, not written through.
  if (fs::symlink_status(backup, ec).type() != fs::file_type::not_found && !ec) {
    if (auto removed = remove_old_backup(backup_parent, backup); !removed) return fail(removed.error());
  }
  if (auto copied = copy_template_preset_dir(source, backup); !copied) return fail(copied.error());
  if (auto copied = copy_template_referenced_resources(source, backup); !copied) return fail(copied.error());
  return std::optional<fs::path>(backup);
}

Status copy_template_preset_dir(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return fail_fmt("创建模板副本目录失败：{}", ec.message());
  fs::directory_iterator it(source, ec);
  if (ec) return fail_fmt("读取模板目录失败：{}", ec.message());
  // Links are never followed, so the walk cannot loop; its depth is bounded by the length of
  // a path the system can open.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path from = it->path();
    const fs::path to = target / from.filename();
    const fs::file_status status = it->symlink_status(ec);
    if (ec) return fail_fmt("读取模板文件类型失败：{}", ec.message());
    if (fs::is_regular_file(status)) {
      if (is_beat_file(from)) continue;
      fs::create_directories(to.parent_path(), ec);
      if (ec) return fail_fmt("创建模板副本子目录失败：{}", ec.message());
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
      if (ec) return fail_fmt("复制模板文件失败：{} -> {}：{}", display_path(from), display_path(to), ec.message());
    } else if (fs::is_directory(status)) {
      if (auto copied = copy_template_preset_dir(from, to); !copied) return copied;
    }
  }
  if (ec) return fail_fmt("读取模板目录项失败：{}", ec.message());
  return ok();
}

Status copy_template_referenced_resources(const fs::path& source, const fs::path& backup) {
  if (!is_file_following_links(source / "preset_draft" / "draft_content.json")) return ok();
  const std::string vanished = fmt::format("读取模板资源引用失败：{}", kNotRegularFileText);
  auto draft = video_template_analysis::read_preset_draft(
      source, {.missing = vanished, .read = "读取模板资源引用失败：{}", .parse = "解析模板资源引用失败：{}"});
  if (!draft) return fail(draft.error());

  const std::vector<std::string> refs = unique_references(*draft);
  if (refs.empty()) return ok();
  const fs::path resources = resource_root(source) / "Resources";
  if (!is_dir_following_links(resources)) return ok();
  const fs::path destination = backup / "Resources";

  for (const std::string& ref : refs) {
    const auto relative = reference_path(ref);
    if (!relative) continue;
    const fs::path from = resources / *relative;
    if (!is_file_following_links(from) || is_beat_file(from)) continue;
    const fs::path to = destination / *relative;
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (ec) return fail_fmt("创建本地模板资源目录失败：{}", ec.message());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      return fail_fmt("复制本地模板资源失败：{} -> {}：{}", display_path(from), display_path(to), ec.message());
    }
  }
  return ok();
}

}  // namespace kanvo::video_template_library

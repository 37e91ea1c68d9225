// Imported preset packages and the lifting of a lone top folder; see preset_import.h.
#include "preset_library/preset_import.h"

#include <system_error>

#include <fmt/format.h>

#include "base/helpers.h"
#include "base/paths.h"
#include "base/text.h"
#include "draft_reading/preset_folder.h"
#include "engine_bridge/runtime_install.h"
#include "preset_library/preset_install.h"
#include "preset_library/preset_store.h"
#include "zip/extract.h"

namespace kanvo::preset_library {

namespace fs = std::filesystem;

namespace {

// Turns paths picked by the user into installed presets, and tidies unpacked packages by lifting a
// lone top folder. Each path is sorted into ZIP package, preset folder or folder of presets; all
// three routes end in install_record, which turns the installation's result into a record, so
// errors travel as data and the loop goes on. The lifting works in two stages:
// flatten_single_root_dir only reads and plans, then apply_flatten_plan checks the plan and
// renames. The order of those renames matters, because an entry may bear the name of the folder it
// is leaving.
constexpr std::string_view kTempRootPrefix = ".kanvo-root-";

ImportPresetResult failure(std::string source_path, std::string message) {
  return ImportPresetResult{std::move(source_path), false, std::move(message), std::nullopt};
}

// Passes no folder name, so the preset is installed under the last name of `preset_dir`; for a ZIP
// that is the unpacked folder, while the record still names the package.
ImportPresetResult install_record(std::string source_path, const fs::path& preset_dir,
                                  std::optional<std::string_view> custom_dir) {
  auto installed = install_preset_from_dir(preset_dir, custom_dir, std::nullopt, kImportCategoryId, kImportCategoryName);
  if (!installed) return failure(std::move(source_path), std::move(installed.error()));
  return ImportPresetResult{std::move(source_path), true, std::move(installed->message),
                            std::move(installed->target_path)};
}

// Only files qualify, so a folder called "x.zip" goes on to the folder checks. The extension's
// case is ignored: "pack.ZIP" counts.
bool is_zip_package(const fs::path& path) {
  if (!is_file_following_links(path)) return false;
  const std::string extension = path.extension().native();  // ".zip" or empty
  if (extension.size() != 4 || extension[0] != '.') return false;
  const std::string_view bytes = std::string_view(extension).substr(1);
  return is_valid_utf8(bytes) && ascii_lower(bytes) == "zip";
}

// With the prefix "zip_" and a clock at 1700000000000000 microseconds, this gives
// "zip_1700000000000000".
std::string dir_name_for_micros(std::string_view prefix) {
  // A clock within 584 000 years of the epoch fits 64 bits in microseconds.
  return fmt::format("{}{}", prefix, static_cast<std::uint64_t>(current_unix_time().micros));
}

void import_zip(const std::string& source, const fs::path& package, std::optional<std::string_view> custom_dir,
                std::vector<ImportPresetResult>& records) {
  const fs::path staging = app_data_dir() / "presets" / "imports" / dir_name_for_micros("zip_");
  if (auto extracted = zip::extract_zip(package, staging); !extracted) {
    records.push_back(failure(source, std::move(extracted.error())));
    return;
  }
  auto preset_dir = draft_reading::find_single_installable_dir(staging);
  if (!preset_dir) {
    records.push_back(failure(source, std::move(preset_dir.error())));
    return;
  }
  records.push_back(install_record(source, *preset_dir, custom_dir));
}

void import_folder_of_presets(const std::string& source, const fs::path& folder,
                              std::optional<std::string_view> custom_dir, std::vector<ImportPresetResult>& records) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    records.push_back(failure(source, fmt::format("读取导入目录失败：{}", ec.message())));
    return;
  }
  bool found = false;
  // An entry that cannot be read ends what can be listed; earlier ones are kept.
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    const fs::path entry = it->path();
    if (!draft_reading::is_preset_folder(entry)) continue;
    found = true;
    // Each record names the preset's own path rather than the folder picked, so one picked folder
    // can yield several records.
    records.push_back(install_record(path_text(entry), entry, custom_dir));
  }
  if (!found) records.push_back(failure(source, std::string(kNoInstallableDir)));
}

// Anything at the path, a dangling link included.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  // A path whose status cannot be read answers false, like a missing one.
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

std::string fs_error_text(const engine_bridge::FsError& error) { return error.text; }

}  // namespace

OrderedJson to_answer_json(const ImportPresetResult& result) {
  OrderedJson json = OrderedJson::object();
  json["source_path"] = result.source_path;
  json["ok"] = result.ok;
  json["message"] = result.message;
  json["target_path"] = result.target_path ? OrderedJson(*result.target_path) : OrderedJson(nullptr);
  return json;
}

std::vector<ImportPresetResult> install_imported_presets(const std::vector<std::string>& paths,
                                                         std::optional<std::string_view> custom_dir) {
  std::vector<ImportPresetResult> records;
  for (const std::string& raw : paths) {
    const std::string source(trim_unicode(raw));
    if (source.empty()) continue;
    const std::optional<fs::path> path = path_from_text(source);
    // The order of these tests matters: a preset folder is also a directory, so it must be
    // recognised before the plain directory case, which would look for presets among its children
    // instead.
    if (!path) {
      records.push_back(failure(source, std::string(kImportUnsupported)));
    } else if (is_zip_package(*path)) {
      import_zip(source, *path, custom_dir, records);
    } else if (draft_reading::is_preset_folder(*path)) {
      records.push_back(install_record(source, *path, custom_dir));
    } else if (is_dir_following_links(*path)) {
      import_folder_of_presets(source, *path, custom_dir, records);
    } else {
      records.push_back(failure(source, std::string(kImportUnsupported)));
    }
  }
  // Reached when the list is empty or holds only blank paths, as {"", " "} does.
  if (records.empty()) records.push_back(failure("", std::string(kImportNothingChosen)));
  return records;
}

Status flatten_single_root_dir(const fs::path& root) {
  if (draft_reading::is_preset_folder(root)) return ok();
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
    if (entries.size() > 1) break;  // more than one: nothing to lift
  }
  if (ec) return fail_fmt("读取解压目录失败：{}", ec.message());
  if (entries.size() != 1) return ok();
  const fs::path single_root = entries.front();
  const fs::file_status own = fs::symlink_status(single_root, ec);
  if (ec || own.type() != fs::file_type::directory) return ok();

  // The listing is finished before anything moves, because renaming entries out of a folder while
  // iterating over it may make the iterator skip some.
  std::vector<FlattenMove> plan;
  fs::directory_iterator inner(single_root, ec);
  for (fs::directory_iterator end; !ec && inner != end; inner.increment(ec)) {
    plan.push_back({inner->path(), root / inner->path().filename()});
  }
  if (ec) return fail_fmt("读取预设根目录失败：{}", ec.message());
  return apply_flatten_plan(root, single_root, plan);
}

// Example: root/A holds A and preset_draft. The inner A cannot go to root/A, which its parent
// occupies, so it waits under a temporary name in `root`; preset_draft moves up, the emptied
// root/A is removed, and the temporary folder takes the name A. `same_name` points into `plan` and
// is recognised by address, so the loops must iterate by reference.
Status apply_flatten_plan(const fs::path& root, const fs::path& single_root, const std::vector<FlattenMove>& plan) {
  const FlattenMove* same_name = nullptr;
  for (const FlattenMove& move : plan) {
    if (move.to != single_root) continue;
    if (same_name != nullptr) return fail("预设缓存目录包含多个同名根目录，无法安全整理。");
    same_name = &move;
  }
  for (const FlattenMove& move : plan) {
    // The entry named like the lone folder is exempt: its destination exists by design and is
    // freed later.
    if (&move != same_name && entry_exists(move.to)) {
      return fail_fmt("预设缓存目录已存在同名项目，已取消覆盖：{}", path_text(move.to));
    }
  }
  fs::path temporary;
  if (same_name != nullptr) {
    temporary = root / dir_name_for_micros(kTempRootPrefix);
    if (entry_exists(temporary)) return fail("预设缓存临时目录已存在，请重试。");
    if (auto error = engine_bridge::rename_directory(same_name->from, temporary)) {
      return fail_fmt("暂存同名预设根目录失败：{}", fs_error_text(*error));
    }
  }
  // From here on a failure leaves the moves made so far in place.
  for (const FlattenMove& move : plan) {
    if (&move == same_name) continue;
    if (auto error = engine_bridge::rename_directory(move.from, move.to)) {
      return fail_fmt("整理预设缓存目录失败：{}", fs_error_text(*error));
    }
  }
  std::error_code ec;
  // remove deletes a directory only when it is empty, so an entry the plan did not cover causes an
  // error here instead of being lost. It returns false without an error code when nothing was
  // there, hence the separate text.
  if (!fs::remove(single_root, ec) || ec) {
    return fail_fmt("清理预设缓存空目录失败：{}", ec ? ec.message() : std::string("目录不存在"));
  }
  if (same_name != nullptr) {
    if (auto error = engine_bridge::rename_directory(temporary, single_root)) {
      return fail_fmt("恢复同名预设根目录失败：{}", fs_error_text(*error));
    }
  }
  return ok();
}

}  // namespace kanvo::preset_library

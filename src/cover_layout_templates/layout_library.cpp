/*
 * Scans the template library into records and publishes them as JSON indexes. A scan creates the
 * library folder if needed, lists it, analyses each subfolder, sorts the records by identifier and
 * then writes the indexes; a listing failure aborts it, while a failed index write ends up as a
 * warning in the result. Scans and the library's removal run under one process-wide mutex, and the
 * locked variant lets a caller join its own writes to the scan. The agent API's answer is the same
 * scan converted to JSON.
 */
#include "cover_layout_templates/layout_library.h"

#include <algorithm>
#include <utility>

#include "base/paths.h"
#include "base/text.h"
#include "engine_bridge/install_guard.h"

namespace kanvo::cover_layout_templates {

namespace fs = std::filesystem;

namespace {

// Not recursive: a thread that already holds it must call scan_layout_templates_locked, because
// scan_layout_templates_inner would lock it a second time.
std::mutex& layout_library_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Kept apart from the library mutex because scans list the library while holding that one; sharing
// a single mutex would make a scan block on itself. The order is library mutex first, then this
// one.
std::mutex& listing_hook_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Touched only under listing_hook_mutex. It starts empty, which list_layout_library takes as no
// reordering.
LayoutListingHook& listing_hook() {
  static LayoutListingHook hook;
  return hook;
}

// Starting from an explicit array makes an empty list come out as an empty array instead of null.
template <class J>
J text_list_json(const std::vector<std::string>& items) {
  J out = J::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

// Keeps the records in the order given, so the caller sorts first. The time is that of building
// the index, not the newest record's `updated_at`.
Json library_index(const std::string& layout_dir, const std::vector<LayoutTemplateRecord>& records) {
  Json templates = Json::array();
  for (const auto& record : records) templates.push_back(to_json(record));
  return Json{{"schema_version", 2},
              {"kind", "layout_template_index"},
              {"layout_dir", layout_dir},
              {"updated_at", current_unix_time().seconds},
              {"templates", std::move(templates)}};
}

// A template needs both flags to be offered to agents. One that is enabled but has `ai_auto_use`
// false is left out here and still appears in the library index.
Json agent_index(const std::vector<LayoutTemplateRecord>& records) {
  Json templates = Json::array();
  for (const auto& record : records) {
    if (record.enabled && record.ai_auto_use) templates.push_back(layout_template_agent_index_value(record));
  }
  return Json{{"schema_version", 2},
              {"kind", "layout_template_agent_index"},
              {"updated_at", current_unix_time().seconds},
              {"templates", std::move(templates)}};
}

void write_or_warn(const fs::path& path, const Json& value, std::vector<std::string>& warnings) {
  if (auto written = write_pretty_json(path, value); !written) warnings.push_back(std::move(written.error()));
}

// Identifiers compared with ASCII letters folded, bytes otherwise (std::string compares its
// bytes unsigned).
bool id_before(const LayoutTemplateRecord& a, const LayoutTemplateRecord& b) {
  // "Layout_B" sorts after "layout_a" here, although plain byte order would put the capital first.
  // Identifiers that differ only in ASCII case compare as equal.
  return ascii_lower(a.layout_id) < ascii_lower(b.layout_id);
}

}  // namespace

// The order of these assignments is the order of the members in the answer, so moving a line
// changes the output.
OrderedJson to_answer_json(const LayoutTemplateListResult& result) {
  OrderedJson out = OrderedJson::object();
  out["layout_dir"] = result.layout_dir;
  out["source_layout_dir"] = result.source_layout_dir;
  out["index_file"] = result.index_file;
  out["user_index_file"] = result.user_index_file;
  out["agent_index_file"] = result.agent_index_file;
  OrderedJson templates = OrderedJson::array();
  for (const auto& record : result.templates) templates.push_back(to_answer_json(record));
  out["templates"] = std::move(templates);
  out["warnings"] = text_list_json<OrderedJson>(result.warnings);
  return out;
}

// Blocks until the current holder is done; the mutex is released when the object is destroyed.
LayoutLibraryLock::LayoutLibraryLock() : lock_(layout_library_mutex()) {}

void set_layout_listing_hook_for_testing(LayoutListingHook hook) {
  std::lock_guard lock(listing_hook_mutex());
  listing_hook() = std::move(hook);
}

// Gives either the complete listing or an error with an empty vector, never a partial list.
// Callers must test `error`, since an empty vector alone also means an empty folder.
std::vector<fs::path> list_layout_library(const fs::path& dir, std::optional<LayoutListingError>& error) {
  error.reset();
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    error = LayoutListingError{ec, false};
    return {};
  }
  while (it != fs::directory_iterator()) {
    entries.push_back(it->path());
    it.increment(ec);
    // Tested after each step so that a read failing halfway is reported instead of passing for a
    // shorter library.
    if (ec) {
      error = LayoutListingError{ec, true};
      return {};
    }
  }
  // The mutex stays locked while the hook runs, so a hook must not list the library or install
  // another hook itself.
  std::lock_guard lock(listing_hook_mutex());
  if (listing_hook()) listing_hook()(entries);
  return entries;
}

// The key `description` carries `ai_description`; the other keys match their field names.
Json layout_template_agent_index_value(const LayoutTemplateRecord& r) {
  return Json{{"layout_id", r.layout_id},
              {"name", r.name},
              {"description", r.ai_description},
              {"ai_auto_use", r.ai_auto_use},
              {"ai_usage_priority", r.ai_usage_priority},
              {"material_fit_note", r.material_fit_note},
              {"material_orientation_requirement", r.material_orientation_requirement},
              {"template_mode", r.template_mode},
              {"standard_subtitle_mode", r.standard_subtitle_mode},
              {"scene_type", r.scene_type},
              {"orientation", r.orientation},
              {"layout_kind", r.layout_kind},
              {"slot_count", r.slot_count},
              {"recommended_subtitle_position", r.recommended_subtitle_position},
              {"fallback_subtitle_position", r.fallback_subtitle_position},
              {"aroll_occupied_positions", text_list_json<Json>(r.aroll_occupied_positions)},
              {"layout_text_occupied_positions", text_list_json<Json>(r.layout_text_occupied_positions)},
              {"is_default", r.is_default}};
}

Result<LayoutTemplateListResult> scan_layout_templates_inner(bool write_layout_configs) {
  const LayoutLibraryLock lock;
  return scan_layout_templates_locked(write_layout_configs, lock);
}

// The unnamed parameter is there for the compiler: a caller cannot get here without having a
// LayoutLibraryLock object, and nothing reads it.
Result<LayoutTemplateListResult> scan_layout_templates_locked(bool write_layout_configs,
                                                              const LayoutLibraryLock& /*held*/) {
  std::vector<std::string> warnings;
  const fs::path dir = user_layout_template_dir();
  const std::string dir_text = path_text(dir);
  std::error_code ec;
  // An existing folder is no error, so a first run yields an empty library and still writes its
  // indexes.
  fs::create_directories(dir, ec);
  if (ec) return fail_fmt("创建布局模板目录失败：{}，{}", dir_text, ec.message());

  std::optional<LayoutListingError> listing_error;
  const std::vector<fs::path> entries = list_layout_library(dir, listing_error);
  // Leaving here keeps the earlier index files as they were; an incomplete listing would otherwise
  // drop templates from them.
  if (listing_error) {
    if (listing_error->entry_failed) return fail_fmt("读取布局模板目录项失败：{}", listing_error->code.message());
    return fail_fmt("读取布局模板目录失败：{}，{}", dir_text, listing_error->code.message());
  }

  std::vector<LayoutTemplateRecord> records;
  for (const fs::path& entry : entries) {
    // Plain files are passed over, among them the index files that the scan itself writes into
    // this folder.
    if (!is_dir_following_links(entry)) continue;
    if (auto record = analyze_layout_template_dir(entry, warnings, write_layout_configs)) {
      records.push_back(std::move(*record));
    }
  }
  // Sorting makes the order in the answer and in the indexes follow the identifiers instead of the
  // directory listing.
  std::stable_sort(records.begin(), records.end(), id_before);

  LayoutTemplateListResult result;
  result.layout_dir = dir_text;
  result.source_layout_dir = dir_text;
  result.index_file = path_text(dir / "layout-template-index.json");
  result.user_index_file = path_text(user_layout_template_index_path());
  result.agent_index_file = path_text(dir / kLayoutAgentIndexFileName);

  // Built once, so both places it is written to carry the same timestamp. The copy inside the
  // library is refreshed only with write-back, while the user index and the agent index are
  // rewritten by every successful scan.
  const Json index = library_index(dir_text, records);
  if (write_layout_configs) write_or_warn(dir / "layout-template-index.json", index, warnings);
  write_or_warn(user_layout_template_index_path(), index, warnings);
  write_or_warn(dir / kLayoutAgentIndexFileName, agent_index(records), warnings);

  // Moved last, because both index builders above still read `records` and the writes still add to
  // `warnings`.
  result.templates = std::move(records);
  result.warnings = std::move(warnings);
  return result;
}

Status clear_dir(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return ok();
  // Removes links as links: what a link inside the folder points to is left alone.
  fs::remove_all(path, ec);
  if (ec) return fail_fmt("清理目录失败：{}，{}", path_text(path), ec.message());
  return ok();
}

Result<bool> clear_user_layout_template_package() {
  auto guard = engine_bridge::resource_install_guard();
  if (!guard) return fail(std::move(guard.error()));
  const LayoutLibraryLock lock;
  const fs::path library = user_layout_template_dir();
  const fs::path downloads = layout_package_downloads_dir();
  // Must be worked out before the removals, which would make it false every time. If clearing the
  // library fails, the downloads are not touched.
  const bool existed = exists_following_links(library) || exists_following_links(downloads);
  if (auto cleared = clear_dir(library); !cleared) return fail(std::move(cleared.error()));
  if (auto cleared = clear_dir(downloads); !cleared) return fail(std::move(cleared.error()));
  return existed;
}

LayoutTemplatesResponse workbench_layout_templates_response(const AppHandle* /*app*/) {
  // Without write-back the templates' layout.json files stay as they are, but the request still
  // rewrites the user index and the agent index. Warnings from the scan travel in a 200 answer.
  auto scanned = scan_layout_templates_inner(false);
  if (!scanned) {
    return {500, Json{{"ok", false}, {"error", "layout_templates_failed"}, {"message", scanned.error()}}};
  }
  Json templates = Json::array();
  for (const auto& record : scanned->templates) templates.push_back(to_json(record));
  return {200, Json{{"ok", true},
                    {"layout_dir", scanned->layout_dir},
                    {"source_layout_dir", scanned->source_layout_dir},
                    {"index_file", scanned->index_file},
                    {"user_index_file", scanned->user_index_file},
                    {"agent_index_file", scanned->agent_index_file},
                    {"templates", std::move(templates)},
                    {"warnings", text_list_json<Json>(scanned->warnings)}}};
}

}  // namespace kanvo::cover_layout_templates

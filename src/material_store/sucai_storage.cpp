// storage.json is read whole on every call, so a relocation is seen at once by every reader
// (the agent API reads it from its own threads); any problem with it means the default folder.
#include "material_store/sucai_storage.h"

#include <system_error>

#include "base/atomic_file.h"
#include "base/helpers.h"
#include "base/paths.h"
#include "base/text.h"
#include "material_store/sucai_db.h"
#include "material_store/sucai_delete.h"
#include "material_store/sucai_paths.h"

namespace kanvo::material_store {

namespace fs = std::filesystem;

namespace {

// The file holds one short path; anything much larger is not ours.
constexpr std::uintmax_t kMaxStorageConfigBytes = 64 * 1024;

// Reads the recorded base folder, or nothing when a step fails. The size is tested before the file
// is read, so an oversized one is not loaded; a missing file already stops there through `ec`.
std::optional<fs::path> stored_libraries_dir() {
  const fs::path config = sucai_storage_config_path();
  std::error_code ec;
  const auto size = fs::file_size(config, ec);
  if (ec || size > kMaxStorageConfigBytes) return std::nullopt;
  auto text = read_regular_file(config);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  auto value = parse_json(*text);
  if (!value || !value->is_object()) return std::nullopt;
  const auto stored = json_str(*value, "library_base_dir");
  if (!stored) return std::nullopt;
  // Stored text passes the same rules as typed text, so a hand-edited relative path such as
  // "media/lib" falls back to the default folder.
  auto folder = normalize_sucai_storage_path(*stored);
  if (!folder) return std::nullopt;
  return *folder;
}

}  // namespace

fs::path sucai_storage_config_path() { return sucai_data_dir() / "storage.json"; }

fs::path default_sucai_libraries_dir() { return sucai_data_dir() / "libraries"; }

fs::path sucai_libraries_dir() { return stored_libraries_dir().value_or(default_sucai_libraries_dir()); }

Status write_sucai_libraries_dir(const fs::path& folder) {
  const OrderedJson config = {
      {"library_base_dir", display_path(folder)},
      {"updated_at", unix_micros_i64(current_unix_time())},
  };
  PrettyJsonOptions options;
  options.final_line_feed = false;
  options.messages.create_folder = "创建素材库配置目录失败：{}";
  options.messages.serialise = "生成素材库保存目录配置失败：{}";
  options.messages.write = AtomicWriteMessages::all("保存素材库保存目录失败：{}");
  return atomic_write_pretty_json(sucai_storage_config_path(), config, options);
}

Result<fs::path> normalize_sucai_storage_path(std::string_view text) {
  const std::string cleaned = clean_user_path_text(text);
  // The Unicode trim serves just this emptiness test; the path below is built from `cleaned`, so
  // what the trim would remove is kept.
  if (trim_unicode(cleaned).empty()) return fail("保存目录不能为空。");
  auto path = path_from_text(cleaned);
  // `front()` needs a non-empty string, which the test above guarantees. "~/lib" and "lib" are
  // both refused here, since neither begins with '/'.
  if (!path || cleaned.front() != '/') return fail("请填写完整的保存目录路径。");
  return *path;
}

Status allow_sucai_asset_dir(const AppHandle& app, const fs::path& folder) {
  if (!app.asset_scope) return ok();
  // The scope compares canonical paths, so a folder reached through a link has to be added under
  // its real location.
  const fs::path target = canonical_or_self(folder);
  if (auto added = app.asset_scope->allow_dir(target); !added) {
    return fail_fmt("允许素材库预览目录失败：{}，{}", display_path(target), added.error());
  }
  return ok();
}

// The base folder is looked up when the port is called, not when it is bound, so a relocation in
// between is honoured. Both lambdas hold `app` by reference.
void bind_sucai_asset_setup(shell::SetupPorts& ports, const AppHandle& app) {
  ports.allow_sucai_libraries_dir = [&app] { return allow_sucai_asset_dir(app, sucai_libraries_dir()); };
  ports.allow_sucai_thumbnails_dir = [&app] { return allow_sucai_asset_dir(app, sucai_thumbnail_dir()); };
}

Result<Json> get_sucai_storage_status() {
  // Opened first because both counts need the connection; if this fails, no partial status is
  // returned.
  auto db = open_sucai_db();
  if (!db) return fail(db.error());
  return Json{
      {"default_library_base_dir", display_path(default_sucai_libraries_dir())},
      {"library_base_dir", display_path(sucai_libraries_dir())},
      {"library_count", row_count(*db, "SELECT COUNT(*) FROM libraries")},
      {"material_count", row_count(*db, "SELECT COUNT(*) FROM materials")},
  };
}

}  // namespace kanvo::material_store

// The import gathers every source (walk, sort, fingerprint, duplicates) before it takes the
// write lock, so the outside skill never waits on a folder listing; the rows are then written
// in one IMMEDIATE transaction with ids counted up in memory.
#include "material_store/sucai_import.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <set>

#include "base/hashing.h"
#include "base/paths.h"
#include "base/posix_io.h"
#include "base/text.h"
#include "bridge/app_handle.h"
#include "material_store/sucai_db.h"
#include "material_store/sucai_paths.h"
#include "material_store/sucai_status.h"

namespace kanvo::material_store {

namespace fs = std::filesystem;
using posix_io::errno_text;
using sqlite::Database;

namespace {

std::mutex& hooks_mutex() {
  static std::mutex mutex;
  return mutex;
}

SucaiImportTestHooks& hooks() {
  static SucaiImportTestHooks value;
  return value;
}

SucaiImportTestHooks current_hooks() {
  std::lock_guard lock(hooks_mutex());
  return hooks();
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

std::optional<std::string_view> sucai_media_type_of_name(std::string_view file_name) {
  const std::string name = utf8_lossy(file_name);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string ext = ascii_lower(std::string_view(name).substr(dot + 1));
  static constexpr std::string_view kVideo[] = {"mp4", "mov", "m4v", "avi", "mkv", "flv",
                                                "wmv", "mpg", "3gp", "webm", "mpeg"};
  static constexpr std::string_view kImage[] = {"jpg", "png", "gif", "bmp", "tif", "jpeg", "webp", "tiff"};
  if (std::find(std::begin(kVideo), std::end(kVideo), ext) != std::end(kVideo)) return "video";
  if (std::find(std::begin(kImage), std::end(kImage), ext) != std::end(kImage)) return "image";
  return std::nullopt;
}

// The name after the last separator of a path text.
std::string_view sucai_last_name(std::string_view text) {
  const auto slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

// The walk on path texts: building std::filesystem::path values (each splits itself into
// components) costs more than listing the folders. Each folder once, by identity, so a bind
// mount or a loop cannot send the walk round forever.
Status sucai_walk_media(const std::string& folder, std::vector<std::string>& out,
                        const std::function<std::optional<int>(const fs::path&)>& listing_failure) {
  std::vector<std::string> stack{folder};
  std::set<FolderIdentity> visited;
  while (!stack.empty()) {
    const std::string current = std::move(stack.back());
    stack.pop_back();
    const fs::path current_path(current);
    if (!visited.insert(folder_identity(current_path)).second) continue;

    std::optional<int> injected = listing_failure ? listing_failure(current_path) : std::nullopt;
    std::unique_ptr<DIR, DirCloser> dir(injected ? nullptr : ::opendir(current.c_str()));
    if (!dir) {
      return fail_fmt("读取素材目录失败：{}，{}", display_path(current_path), errno_text(injected.value_or(errno)));
    }
    const bool ends_with_separator = !current.empty() && current.back() == '/';
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) {
        if (errno != 0) return fail_fmt("读取素材目录项失败：{}", errno_text(errno));
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = entry->d_type;
      if (type != DT_REG && type != DT_DIR && type != DT_UNKNOWN) continue;  // links and the rest
      const bool media = type != DT_DIR && sucai_media_type_of_name(name).has_value();
      if (type == DT_REG && !media) continue;
      std::string child;
      child.reserve(current.size() + 1 + name.size());
      child.append(current);
      if (!ends_with_separator) child.push_back('/');
      child.append(name);
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::lstat(child.c_str(), &st) != 0) {
          return fail_fmt("读取素材文件类型失败：{}，{}", display_path(fs::path(child)), errno_text(errno));
        }
        type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
      }
      if (type == DT_REG) {
        if (media) out.push_back(std::move(child));
      } else if (type == DT_DIR) {
        stack.push_back(std::move(child));
      }
    }
  }
  return ok();
}

// A file to queue, with what its row needs.
struct QueuedFile {
  std::string original_path;
  std::string file_name;
  std::string_view type;
  std::string fingerprint;
};

// The outcome of gathering every source, before anything is written.
struct ImportPlan {
  std::vector<QueuedFile> queued;
  Json imported = Json::array();
  Json skipped = Json::array();
};

Json skipped_entry(std::string_view reason, std::string source) {
  Json entry = Json::object();
  entry["reason"] = reason;
  entry["source"] = std::move(source);
  return entry;
}

// A gathered file with its display text and sort key, each worked out once.
struct SucaiKeyedFile {
  std::string key;  // the display text with A-Z lower-cased
  std::string shown;
  std::string text;  // the path's own bytes
};

SucaiKeyedFile sucai_keyed_file(std::string text, std::string shown) {
  std::string key = ascii_lower(shown);
  return {std::move(key), std::move(shown), std::move(text)};
}

void sort_sucai_keyed_files(std::vector<SucaiKeyedFile>& files) {
  std::stable_sort(files.begin(), files.end(), [](const SucaiKeyedFile& a, const SucaiKeyedFile& b) {
    if (a.key != b.key) return a.key < b.key;
    return a.text < b.text;
  });
}

// The fingerprint from a sort key, which is already the lower-cased display text.
std::string sucai_fingerprint_of_key(std::string key, Sha256& hash) {
  std::replace(key.begin(), key.end(), '\\', '/');
  hash.update(key);
  return "path:" + hash.finish_hex();
}

// The files of one source, in queue order; nothing when it holds no medium. The source is
// canonical, so every text is absolute: its display form is then just its bytes read as
// UTF-8 (only texts starting with a backslash lose a prefix there).
Result<std::vector<SucaiKeyedFile>> gather_source(const fs::path& canonical) {
  std::vector<std::string> found;
  std::error_code ec;
  const auto status = fs::status(canonical, ec);
  if (fs::is_regular_file(status)) {
    if (sucai_media_type(canonical)) found.push_back(canonical.native());
  } else if (fs::is_directory(status)) {
    if (auto walked = sucai_walk_media(canonical.native(), found, current_hooks().listing_failure); !walked) {
      return fail(walked.error());
    }
  }
  std::vector<SucaiKeyedFile> files;
  files.reserve(found.size());
  for (std::string& file : found) {
    std::string shown = utf8_lossy(file);
    files.push_back(sucai_keyed_file(std::move(file), std::move(shown)));
  }
  sort_sucai_keyed_files(files);
  return files;
}

Result<ImportPlan> plan_import(const std::vector<std::string>& sources, SucaiFingerprintSet& known) {
  ImportPlan plan;
  Sha256 hash;
  for (const std::string& source : sources) {
    const auto path = path_from_text(source);
    struct stat st {};
    if (!path || ::stat(path->c_str(), &st) != 0) {
      plan.skipped.push_back(skipped_entry("路径不存在", source));
      continue;
    }
    std::error_code ec;
    const fs::path canonical = fs::canonical(*path, ec);
    if (ec) return fail_fmt("读取素材来源失败：{}，{}", source, ec.message());
    auto files = gather_source(canonical);
    if (!files) return fail(files.error());
    if (files->empty()) {
      plan.skipped.push_back(skipped_entry("没有找到图片或视频素材", display_path(canonical)));
      continue;
    }
    for (SucaiKeyedFile& file : *files) {
      // The stored path is text: a name that is not UTF-8 would be queued under a replacement
      // path naming no file, and two such names would look like one.
      if (!is_valid_utf8(file.text)) {
        plan.skipped.push_back(skipped_entry("文件名不是有效的 UTF-8 文本", std::move(file.shown)));
        continue;
      }
      std::string fingerprint = sucai_fingerprint_of_key(std::move(file.key), hash);
      if (!known.insert(fingerprint)) {
        plan.skipped.push_back(skipped_entry("素材库中已存在相同路径", std::move(file.shown)));
        continue;
      }
      Json entry = Json::object();
      entry["source"] = file.shown;
      entry["status"] = "pending";
      plan.imported.push_back(std::move(entry));
      const std::string_view name = sucai_last_name(file.text);
      plan.queued.push_back({std::move(file.shown), utf8_lossy(name), *sucai_media_type_of_name(name),
                             std::move(fingerprint)});
    }
  }
  return plan;
}

Status write_import(Database& db, std::string_view library_id, const std::vector<QueuedFile>& queued,
                    std::int64_t now) {
  // Fingerprints are hashes, so new rows land all over both fingerprint indexes. With the
  // default page cache a large import spills those pages and reads them back many times. Only
  // speed depends on it, so a refusal changes nothing else.
  (void)db.exec("PRAGMA cache_size = -131072");
  auto tx = sqlite::ImmediateTransaction::begin(db);
  if (!tx) return fail_fmt("打开素材导入事务失败：{}", tx.error());
  if (!queued.empty()) {
    auto upsert = db.prepare(
        "INSERT INTO source_materials (id, library_id, original_path, file_name, type, fingerprint, status, "
        "error_message, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'pending', '', ?7, ?7) "
        "ON CONFLICT(library_id, fingerprint) DO UPDATE SET original_path = excluded.original_path, "
        "file_name = excluded.file_name, type = excluded.type, "
        "status = CASE WHEN source_materials.status = 'completed' THEN 'completed' ELSE 'pending' END, "
        "error_message = '', updated_at = excluded.updated_at");
    if (!upsert) return fail_fmt("写入待整理素材失败：{}", upsert.error());
    // Another writer may have queued one of these files since the fingerprints were read: that
    // row keeps its id. One prepared lookup serves every file.
    auto lookup = db.prepare("SELECT id FROM source_materials WHERE library_id = ?1 AND fingerprint = ?2 LIMIT 1");
    if (!lookup) return fail_fmt("读取已有素材编号失败：{}", lookup.error());
    SucaiIdAllocator ids(SucaiIdFamily::Source);
    for (const QueuedFile& file : queued) {
      lookup->reset();
      if (auto bound = lookup->bind_all(library_id, file.fingerprint); !bound) {
        return fail_fmt("读取已有素材编号失败：{}", bound.error());
      }
      auto found = lookup->step();
      if (!found) return fail_fmt("读取已有素材编号失败：{}", found.error());
      auto id = *found ? Result<std::string>(lookup->column_text(0)) : ids.next(db);
      if (!id) return fail(id.error());
      upsert->reset();
      auto bound = upsert->bind_all(*id, library_id, file.original_path, file.file_name, file.type,
                                    file.fingerprint, now);
      if (!bound) return fail_fmt("写入待整理素材失败：{}", bound.error());
      if (auto done = upsert->run(); !done) return fail_fmt("写入待整理素材失败：{}", done.error());
    }
  }
  auto touch = db.prepare("UPDATE libraries SET updated_at = ?1 WHERE id = ?2");
  if (!touch) return fail_fmt("更新素材库状态失败：{}", touch.error());
  if (auto bound = touch->bind_all(now, library_id); !bound) return fail_fmt("更新素材库状态失败：{}", bound.error());
  if (auto done = touch->run(); !done) return fail_fmt("更新素材库状态失败：{}", done.error());
  if (auto committed = tx->commit(); !committed) return fail_fmt("保存素材导入失败：{}", committed.error());
  return ok();
}

Result<std::string> library_name(Database& db, std::string_view library_id) {
  auto select = db.prepare("SELECT name, root_path FROM libraries WHERE id = ?1 LIMIT 1");
  if (!select) return fail_fmt("读取素材库失败：{}", select.error());
  if (auto bound = select->bind(1, library_id); !bound) return fail_fmt("读取素材库失败：{}", bound.error());
  auto row = select->step();
  if (!row) return fail_fmt("读取素材库失败：{}", row.error());
  if (!*row) return fail("素材库不存在。");
  if (select->column_type(0) != sqlite::ColumnType::Text) return fail("读取素材库失败：Invalid column type at index: 0");
  return utf8_lossy(select->column_text(0));
}

}  // namespace

std::optional<std::string_view> sucai_media_type(const fs::path& path) {
  return sucai_media_type_of_name(path.filename().native());
}

std::string sucai_fingerprint(const fs::path& path) {
  Sha256 hash;
  return sucai_fingerprint_of_key(sucai_sort_key(path), hash);
}

std::string sucai_sort_key(const fs::path& path) { return ascii_lower(display_path(path)); }

void sort_sucai_media_files(std::vector<fs::path>& files) {
  std::vector<SucaiKeyedFile> keyed;
  keyed.reserve(files.size());
  for (const auto& file : files) keyed.push_back(sucai_keyed_file(file.native(), display_path(file)));
  sort_sucai_keyed_files(keyed);
  for (std::size_t i = 0; i < files.size(); ++i) files[i] = fs::path(std::move(keyed[i].text));
}

Status sucai_collect_media_files(const fs::path& folder, std::vector<fs::path>& out) {
  std::vector<std::string> found;
  const Status walked = sucai_walk_media(folder.native(), found, current_hooks().listing_failure);
  out.reserve(out.size() + found.size());
  for (std::string& file : found) out.emplace_back(std::move(file));
  return walked;
}

Result<SucaiFingerprintSet> sucai_existing_fingerprints(Database& db, std::string_view library_id) {
  // UNION ALL: the set drops repeats itself, so SQLite need not build a temporary table for that.
  auto select = db.prepare(
      "SELECT fingerprint FROM materials WHERE library_id = ?1 AND fingerprint != '' "
      "UNION ALL SELECT fingerprint FROM source_materials WHERE library_id = ?1 AND fingerprint != ''");
  if (!select) return fail(select.error());
  if (auto bound = select->bind(1, library_id); !bound) return fail(bound.error());
  SucaiFingerprintSet out;
  for (;;) {
    auto row = select->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    out.insert(select->column_text_view(0));
  }
  return out;
}

fs::path sucai_skill_dir(const AppHandle* app) { return kanvo_agent_kit_dir(app) / "skills" / "kanvo-sucai-skill"; }

Result<Json> import_sucai_materials_blocking(std::string_view library_id, const std::vector<std::string>& source_paths) {
  const std::string id(trim_unicode(library_id));
  if (id.empty()) return fail("素材库不能为空。");
  std::vector<std::string> sources;
  for (const auto& raw : source_paths) {
    std::string cleaned = clean_user_path_text(raw);
    // Blank inside its quotes counts as missing too.
    if (!trim_unicode(cleaned).empty()) sources.push_back(std::move(cleaned));
  }
  if (sources.empty()) return fail("请先拖入或填写素材来源路径。");

  auto db = open_sucai_db();
  if (!db) return fail(db.error());
  auto name = library_name(*db, id);
  if (!name) return fail(name.error());
  auto known = sucai_existing_fingerprints(*db, id);
  if (!known) return fail_fmt("读取已有素材指纹失败：{}", known.error());
  if (const auto hook = current_hooks().after_fingerprints) hook();

  const std::int64_t now = unix_micros_i64(current_unix_time());
  auto plan = plan_import(sources, *known);
  if (!plan) return fail(plan.error());
  if (auto written = write_import(*db, id, plan->queued, now); !written) return fail(written.error());

  auto status = get_sucai_db_status();
  if (!status) return fail(status.error());
  const auto count = plan->queued.size();
  Json result = Json::object();
  result["copied"] = plan->imported;
  result["copied_count"] = count;
  result["imported"] = std::move(plan->imported);
  result["imported_count"] = count;
  result["library_id"] = id;
  result["library_name"] = std::move(*name);
  result["library_root"] = "";
  result["skipped_count"] = plan->skipped.size();
  result["skipped"] = std::move(plan->skipped);
  result["status"] = std::move(*status);
  return result;
}

void set_sucai_import_hooks_for_testing(SucaiImportTestHooks value) {
  std::lock_guard lock(hooks_mutex());
  hooks() = std::move(value);
}

}  // namespace kanvo::material_store

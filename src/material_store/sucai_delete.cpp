// The deletion holds the write lock from its first read through the file checks to the
// commit, so what it checked is what it deletes. Any refusal rolls back with nothing removed.
#include "material_store/sucai_delete.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/path_name.h"
#include "base/paths.h"
#include "base/posix_io.h"
#include "base/text.h"
#include "material_store/sucai_db.h"
#include "material_store/sucai_paths.h"
#include "material_store/sucai_status.h"

namespace kanvo::material_store {

namespace fs = std::filesystem;
using posix_io::errno_text;
using sqlite::Database;

namespace {

// Deletes one library material: its rows, its media file and its cached thumbnail.
// delete_sucai_material opens the database and calls delete_material_with, which reads the record
// into this struct, checks that the path lies inside the library root, is a regular file and is
// used by no other material, then deletes rows, removes the file and commits. The thumbnail
// follows only after the commit, and trouble with it becomes a warning instead of a failure. The
// order matters: the file cannot be brought back, so everything that can refuse comes before its
// removal.
struct MaterialForDeletion {
  std::string library_id;
  std::string path;
  std::string relative_path;
  std::string fingerprint;
  std::string root_path;
};

// The join supplies the library's root folder, which the path checks need. An unknown id gets its
// own message, without the read-failure prefix.
Result<MaterialForDeletion> read_material(Database& db, const std::string& id) {
  auto select = db.prepare(
      "SELECT m.library_id, m.path, m.relative_path, m.fingerprint, l.root_path FROM materials m "
      "JOIN libraries l ON l.id = m.library_id WHERE m.id = ?1 LIMIT 1");
  if (!select) return fail_fmt("读取素材失败：{}", select.error());
  if (auto bound = select->bind(1, id); !bound) return fail_fmt("读取素材失败：{}", bound.error());
  auto row = select->step();
  if (!row) return fail_fmt("读取素材失败：{}", row.error());
  if (!*row) return fail("没有找到要删除的素材。");
  return MaterialForDeletion{select->column_text(0), select->column_text(1), select->column_text(2),
                             select->column_text(3), select->column_text(4)};
}

// Every component a plain name or "."; no root and no "..".
bool relative_components_plain(const fs::path& relative) {
  // Joining a path that has a root would discard the library folder altogether.
  if (relative.has_root_path()) return false;
  for (const auto& part : relative) {
    // Looks at whole components, so "a/../b" is refused although it would stay inside, while a
    // name such as "..a" passes.
    if (part == "..") return false;
  }
  return true;
}

// Another material names this file when its full path resolves to the same canonical path.
// One stat per row narrows the search to rows of the same inode; only those are resolved.
Result<bool> file_shared(Database& db, const std::string& id, const fs::path& canonical) {
  struct stat own {};
  if (::stat(canonical.c_str(), &own) != 0) return false;
  auto select = db.prepare(
      "SELECT m.path, m.relative_path, l.root_path FROM materials m JOIN libraries l ON l.id = m.library_id "
      "WHERE m.id != ?1");
  if (!select) return fail_fmt("读取素材文件引用失败：{}", select.error());
  if (auto bound = select->bind(1, id); !bound) return fail_fmt("读取素材文件引用失败：{}", bound.error());
  for (;;) {
    auto row = select->step();
    if (!row) return fail_fmt("读取素材文件引用失败：{}", row.error());
    if (!*row) return false;
    const auto full = path_from_text(
        sucai_material_full_path(select->column_text(2), select->column_text(1), select->column_text(0)));
    // A row whose path cannot be converted, or below whose file cannot be reached, cannot name
    // this file and is passed over.
    if (!full) continue;
    struct stat other {};
    // Inode numbers are unique only within one device, so both fields must match.
    if (::stat(full->c_str(), &other) != 0 || other.st_dev != own.st_dev || other.st_ino != own.st_ino) continue;
    std::error_code ec;
    const fs::path resolved = fs::canonical(*full, ec);
    // A hard link has the same inode but another canonical path, so it does not count as sharing:
    // removing one name leaves the other one usable. The same file reached through a symbolic link
    // resolves to the same path and does count.
    if (!ec && resolved == canonical) return true;
  }
}

// The table is not part of the schema batch in sucai_db.cpp, so a database may lack it, and
// preparing a statement that names a missing table fails.
Result<bool> thumbnail_table_present(Database& db) {
  auto select =
      db.prepare("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='material_thumbnails')");
  if (!select) return fail_fmt("读取缩略图索引状态失败：{}", select.error());
  auto row = select->step();
  if (!row) return fail_fmt("读取缩略图索引状态失败：{}", row.error());
  return *row && select->column_int64(0) != 0;
}

Result<std::optional<std::string>> thumbnail_of(Database& db, const std::string& id) {
  auto select = db.prepare("SELECT path FROM material_thumbnails WHERE material_id=?1");
  if (!select) return fail_fmt("读取缩略图索引失败：{}", select.error());
  if (auto bound = select->bind(1, id); !bound) return fail_fmt("读取缩略图索引失败：{}", bound.error());
  auto row = select->step();
  if (!row) return fail_fmt("读取缩略图索引失败：{}", row.error());
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(select->column_text(0));
}

template <class... Args>
Status run(Database& db, std::string_view sql, const std::string& failure_prefix, const Args&... args) {
  auto statement = db.prepare(sql);
  if (!statement) return fail(failure_prefix + statement.error());
  if (auto bound = statement->bind_all(args...); !bound) return fail(failure_prefix + bound.error());
  if (auto done = statement->run(); !done) return fail(failure_prefix + done.error());
  return ok();
}

// Dependent rows go before the materials row, and embeddings before the segments they may refer
// to, so the order holds whether or not the connection enforces foreign keys. It runs inside the
// caller's transaction and does not commit.
Status delete_rows(Database& db, const std::string& id, const MaterialForDeletion& material, bool thumbnails) {
  static constexpr std::pair<std::string_view, std::string_view> kTables[] = {
      {"material_usage_events", "素材使用记录"},
      {"material_embeddings", "素材向量"},
      {"material_segments", "素材片段"},
  };
  for (const auto& [table, label] : kTables) {
    if (auto done = run(db, fmt::format("DELETE FROM {} WHERE material_id=?1", table), fmt::format("删除{}失败：", label), id);
        !done) {
      return done;
    }
  }
  if (thumbnails) {
    if (auto done = run(db, "DELETE FROM material_thumbnails WHERE material_id=?1", "删除缩略图索引失败：", id); !done) {
      return done;
    }
  }
  if (auto done = run(db, "DELETE FROM materials WHERE id=?1", "删除素材记录失败：", id); !done) return done;
  // source_materials.fingerprint defaults to the empty string, so updating with an empty one could
  // mark an unrelated source of the same library as deleted.
  if (!trim_unicode(material.fingerprint).empty()) {
    // The arguments follow the parameter numbers, not their places in the text: library id is ?1,
    // fingerprint ?2 and the time ?3. The fingerprint is compared as stored, untrimmed, and a
    // source that does not exist is no error.
    return run(db, "UPDATE source_materials SET status='deleted',updated_at=?3 WHERE library_id=?1 AND fingerprint=?2",
               "标记原始素材来源失败：", material.library_id, material.fingerprint,
               unix_micros_i64(current_unix_time()));
  }
  return ok();
}

}  // namespace

// fs::remove reports no error for a file that is already missing, so that case counts as success.
std::error_code remove_material_file(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  return ec;
}

fs::path sucai_thumbnail_dir() { return sucai_data_dir() / "thumbnails"; }

Result<std::vector<std::string>> delete_material_with(Database& db, std::string_view material_id,
                                                      const fs::path& thumbnail_dir, const RemoveFile& remove_file) {
  const std::string id(trim_unicode(material_id));
  if (id.empty()) return fail("素材不能为空。");
  auto tx = sqlite::ImmediateTransaction::begin(db);
  if (!tx) return fail_fmt("打开素材删除事务失败：{}", tx.error());
  auto material = read_material(db, id);
  if (!material) return fail(material.error());

  const fs::path root(material->root_path);
  // A relative root would depend on the process's working directory.
  if (!root.is_absolute()) return fail("素材库目录不是有效的绝对路径，已停止删除。");
  // With a blank relative path the stored path is used on its own, so there are no components to
  // check here; the comparison with the root below covers it.
  if (!trim_unicode(material->relative_path).empty() && !relative_components_plain(material->relative_path)) {
    return fail("素材相对路径超出素材库目录，已停止删除。");
  }
  const std::string full_text = sucai_material_full_path(material->root_path, material->relative_path, material->path);
  const auto full = path_from_text(full_text);
  if (!full || !full->is_absolute()) return fail("素材路径不是有效的绝对路径，已停止删除。");
  auto canonical_root = canonicalize_allow_missing(root);
  if (!canonical_root) return fail_fmt("无法验证素材库目录：{}", canonical_root.error());
  auto canonical = canonicalize_allow_missing(*full);
  if (!canonical) return fail_fmt("无法验证素材文件路径：{}", canonical.error());
  // Compares resolved paths, so it also covers a folder inside the library that is a symbolic link
  // to somewhere else, which the check of the components cannot see.
  if (!path_strictly_inside(*canonical, *canonical_root)) {
    return fail_fmt("素材文件不在素材库目录内，已停止删除：{}", full_text);
  }

  struct stat st {};
  bool file_exists = true;
  // lstat does not follow a link in the last component, so a symbolic link is seen as such and
  // refused below as not a regular file.
  if (::lstat(full->c_str(), &st) != 0) {
    if (errno != ENOENT) return fail_fmt("读取素材文件失败：{}，{}", full_text, errno_text(errno));
    // A missing file does not stop the deletion: the sharing check and the removal are skipped and
    // the rows still go.
    file_exists = false;
  } else if (!S_ISREG(st.st_mode)) {
    return fail_fmt("素材路径不是普通文件，已停止删除：{}", full_text);
  }
  if (file_exists) {
    auto shared = file_shared(db, id, *canonical);
    if (!shared) return fail(shared.error());
    if (*shared) return fail("其他素材记录仍引用同一个本地文件，已停止删除，避免损坏其他素材。");
  }

  auto thumbnails = thumbnail_table_present(db);
  if (!thumbnails) return fail(thumbnails.error());
  std::optional<std::string> thumbnail;
  if (*thumbnails) {
    // Has to be read now, because delete_rows removes the row that holds the path.
    auto found = thumbnail_of(db, id);
    if (!found) return fail(found.error());
    thumbnail = std::move(*found);
  }
  if (auto deleted = delete_rows(db, id, *material, *thumbnails); !deleted) return fail(deleted.error());

  if (file_exists) {
    // Runs after the row deletions but before the commit: a failed statement leaves the file
    // alone, and a failed removal returns without a commit, so the rows come back.
    const std::error_code ec = remove_file(*canonical);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return fail_fmt("删除素材文件失败，数据库记录已保留：{}，{}", display_path(*canonical), ec.message());
    }
  }
  if (auto committed = tx->commit(); !committed) {
    // The file is gone while the rows are back. A retry gets through because lstat then reports
    // ENOENT, which leads to the branch that deletes only the rows.
    if (file_exists) return fail_fmt("素材文件已删除，但数据库提交失败：{}。请重试删除以清理残留记录。", committed.error());
    return fail_fmt("素材删除记录提交失败：{}", committed.error());
  }

  std::vector<std::string> warnings;
  if (thumbnail) {
    if (auto warning = remove_thumbnail(db, thumbnail_dir, *thumbnail)) warnings.push_back(std::move(*warning));
  }
  return warnings;
}

// Gives nothing when the cache file is removed or was already missing, otherwise the text of a
// warning. It expects the material's own row to be deleted already, since the reference query
// would otherwise find it and keep the file.
std::optional<std::string> remove_thumbnail(Database& db, const fs::path& thumbnail_dir, std::string_view thumbnail_path) {
  const auto wrap = [](const std::string& detail) { return fmt::format("素材已删除，但缩略图缓存未清理：{}", detail); };
  const std::string shown = utf8_lossy(thumbnail_path);
  const auto path = path_from_text(thumbnail_path);
  if (!path) return wrap(fmt::format("缓存路径不在预期目录内或不是普通文件：{}", shown));
  struct stat st {};
  if (::lstat(path->c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return wrap(fmt::format("{}，{}", shown, errno_text(errno)));
  }
  std::error_code folder_ec;
  std::error_code path_ec;
  const fs::path folder = fs::canonical(thumbnail_dir, folder_ec);
  const fs::path canonical = fs::canonical(*path, path_ec);
  // fs::canonical fails for a path that does not exist, so a missing thumbnail folder also ends in
  // "not inside", and nothing is removed.
  const bool inside = !folder_ec && !path_ec && path_strictly_inside(canonical, folder);
  if (!S_ISREG(st.st_mode) || !inside) {
    return wrap(fmt::format("缓存路径不在预期目录内或不是普通文件：{}", shown));
  }
  auto still = db.prepare("SELECT EXISTS(SELECT 1 FROM material_thumbnails WHERE path=?1)");
  if (!still) return wrap(fmt::format("无法确认缓存引用：{}", still.error()));
  // Binds the stored text and not the version made for display, in which replaced bytes could keep
  // it from matching.
  if (auto bound = still->bind(1, thumbnail_path); !bound) return wrap(fmt::format("无法确认缓存引用：{}", bound.error()));
  auto row = still->step();
  if (!row) return wrap(fmt::format("无法确认缓存引用：{}", row.error()));
  if (*row && still->column_int64(0) != 0) return wrap("其他素材仍引用此缓存，已保留。");
  std::error_code ec;
  fs::remove(*path, ec);
  if (ec) return wrap(fmt::format("{}，{}", shown, ec.message()));
  return std::nullopt;
}

Result<Json> delete_sucai_material(std::string_view material_id) {
  auto db = open_sucai_db();
  if (!db) return fail(db.error());
  auto warnings = delete_material_with(*db, material_id, sucai_thumbnail_dir(), remove_material_file);
  if (!warnings) return fail(warnings.error());
  // Read after the commit, so the status describes the database without the material.
  auto status = get_sucai_db_status();
  if (!status) return fail(status.error());
  Json out = Json::object();
  out["status"] = std::move(*status);
  out["warnings"] = *warnings;
  return out;
}

}  // namespace kanvo::material_store

// A library's folder is removed only after its rows are committed, and only when nothing else
// can lose files by it: the base folder itself and folders shared with another library's root
// (which an upserted library can name) stay where they are.
#include "material_store/sucai_library.h"


#include <vector>

#include "base/entries.h"
#include "base/paths.h"
#include "base/sqlite.h"
#include "base/text.h"
#include "material_store/sucai_db.h"
#include "material_store/sucai_paths.h"
#include "material_store/sucai_status.h"
#include "material_store/sucai_storage.h"

namespace kanvo::material_store {

namespace fs = std::filesystem;
using sqlite::Database;

namespace {

// Counting the bare name, 999 names are tried in all.
constexpr int kMaxFolderSuffix = 999;


// Takes a decoded character, not a byte. The default case covers the control ranges, and 0x80 to
// 0x9F also occur as bytes inside ordinary UTF-8 text: U+4E00 is E4 B8 80, which a byte-wise test
// would break.
bool replaced_in_folder_name(char32_t c) {
  switch (c) {
    case '/':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
      return true;
    default:
      return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  }
}

// Either lies inside the other (or they are one folder).
bool folders_overlap(const fs::path& a, const fs::path& b) {
  // Compares whole path components, so /lib/cat and /lib/cats are apart although one text begins
  // with the other, while /lib/cat and /lib/cat/old overlap.
  return components_start_with(a, b) || components_start_with(b, a);
}

// The stored root of the library; nothing when no row names the id.
Result<std::optional<std::string>> library_root(Database& db, const std::string& id) {
  auto select = db.prepare("SELECT root_path FROM libraries WHERE id = ?1 LIMIT 1");
  if (!select) return fail_fmt("读取素材库失败：{}", select.error());
  if (auto bound = select->bind(1, id); !bound) return fail_fmt("读取素材库失败：{}", bound.error());
  auto row = select->step();
  if (!row) return fail_fmt("读取素材库失败：{}", row.error());
  // An unknown id is an empty success, not a failure, so a deletion can go on and remove rows
  // still carrying that id.
  if (!*row) return std::optional<std::string>();
  // SQLite columns may hold values of other types. Refusing one here stops the deletion before any
  // row is gone.
  if (select->column_type(0) != sqlite::ColumnType::Text) return fail("读取素材库失败：素材库目录不是文本");
  return std::optional<std::string>(select->column_text(0));
}

// The order matters: embeddings and segments find their rows through a subquery on materials, so
// they must be deleted while those materials still exist. The library's own row goes last. Each
// statement carries its own failure text, and the id is the one bound value throughout.
Status delete_library_rows(Database& db, const std::string& id) {
  static constexpr std::pair<std::string_view, std::string_view> kStatements[] = {
      {"DELETE FROM material_usage_events WHERE library_id = ?1", "删除素材使用记录失败：{}"},
      {"DELETE FROM material_embeddings WHERE material_id IN (SELECT id FROM materials WHERE library_id = ?1)",
       "删除素材向量失败：{}"},
      {"DELETE FROM material_segments WHERE material_id IN (SELECT id FROM materials WHERE library_id = ?1)",
       "删除素材片段失败：{}"},
      {"DELETE FROM materials WHERE library_id = ?1", "删除素材记录失败：{}"},
      {"DELETE FROM source_materials WHERE library_id = ?1", "删除待整理素材失败：{}"},
      {"DELETE FROM collections WHERE library_id = ?1", "删除素材分组失败：{}"},
      {"DELETE FROM libraries WHERE id = ?1", "删除素材库失败：{}"},
  };
  auto tx = sqlite::ImmediateTransaction::begin(db);
  if (!tx) return fail_fmt("打开素材库删除事务失败：{}", tx.error());
  for (const auto& [sql, failure] : kStatements) {
    // Leaving here skips the commit, so the deletions made so far are not saved as a partial
    // result.
    if (auto done = run_sucai_statement(db, sql, failure, id); !done) return done;
  }
  if (auto committed = tx->commit(); !committed) return fail_fmt("保存素材库删除失败：{}", committed.error());
  return ok();
}

// Whether the library folder may go: absolute, strictly inside the base folder, and clear of
// every root still recorded. Reading those roots failing means it may not.
Result<std::optional<fs::path>> removable_library_folder(Database& db, const std::string& root_text) {
  // Must run after the library's rows are deleted. Its own root would otherwise still be among the
  // recorded ones, overlap with itself and keep the folder in place every time. An empty result
  // means "leave the folder alone" and is not an error.
  const auto root = path_from_text(root_text);
  if (!root || !root->is_absolute() || !exists_following_links(*root)) return std::optional<fs::path>();
  std::error_code ec;
  const fs::path folder = fs::canonical(*root, ec);
  if (ec) return std::optional<fs::path>();
  // The base is resolved like the folder, because a link in only one of the two paths would make
  // the component comparison miss.
  const fs::path base = canonical_or_self(sucai_libraries_dir());
  // The first test demands that the folder lies in the base; the second rules out the base itself,
  // since equal paths start with each other.
  if (!components_start_with(folder, base) || components_start_with(base, folder)) return std::optional<fs::path>();

  auto select = db.prepare("SELECT root_path FROM libraries");
  if (!select) return fail_fmt("删除素材库文件目录失败：{}", select.error());
  for (;;) {
    auto row = select->step();
    if (!row) return fail_fmt("删除素材库文件目录失败：{}", row.error());
    if (!*row) break;
    // A relative root names no folder of its own; only absolute ones can overlap.
    const auto other = path_from_text(select->column_text(0));
    if (!other || !other->is_absolute()) continue;
    // Resolving the other root catches a library that names the same folder through a link. One
    // overlap in either direction is enough to keep the folder.
    if (folders_overlap(folder, canonical_or_self(*other))) return std::optional<fs::path>();
  }
  return std::optional<fs::path>(folder);
}


}  // namespace

// Replaces first and trims after, so underscores made from refused characters at the ends go too:
// "../cats?" becomes ".._cats_" and then "cats". A result can therefore never be "." or "..", nor
// start with a dot.
std::string sanitize_sucai_library_folder_name(std::string_view text) {
  std::string replaced;
  replaced.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    // next_scalar moves pos past the character it returns, which is why the loop has no step of
    // its own.
    const char32_t c = next_scalar(text, pos);
    if (replaced_in_folder_name(c)) replaced.push_back('_');
    else append_utf8(replaced, c);
  }
  // Testing single bytes is enough here: these three are ASCII and never occur inside a multi-byte
  // UTF-8 character.
  const auto is_trimmed = [](char c) { return c == ' ' || c == '.' || c == '_'; };
  std::size_t begin = 0;
  std::size_t end = replaced.size();
  while (begin < end && is_trimmed(replaced[begin])) ++begin;
  while (end > begin && is_trimmed(replaced[end - 1])) --end;
  // When everything was trimmed, begin equals end and the result is empty, which
  // create_sucai_library refuses.
  return replaced.substr(begin, end - begin);
}

Result<fs::path> unique_sucai_library_dir_in(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail_fmt("创建素材库根目录失败：{}", ec.message());
  const fs::path first = folder / fs::path(std::string(name));
  // The bare name counts as number one, so numbering starts at 2: "cats", then "cats-2", then
  // "cats-3".
  if (!entry_present(first)) return first;
  for (int n = 2; n <= kMaxFolderSuffix; ++n) {
    const fs::path candidate = folder / fs::path(fmt::format("{}-{}", name, n));
    if (!entry_present(candidate)) return candidate;
  }
  return fail("无法生成可用的素材库目录。");
}

// The folder is made before the row is inserted, so a row is never written for a folder that could
// not be created. The row keeps the trimmed name as typed, and only the folder uses the sanitised
// form: "Cats: old" is stored as such but lives in "Cats_ old".
Result<Json> create_sucai_library(std::string_view name) {
  const std::string trimmed(trim_unicode(name));
  if (trimmed.empty()) return fail("素材库名称不能为空。");
  const std::string folder_name = sanitize_sucai_library_folder_name(trimmed);
  if (folder_name.empty()) return fail("素材库名称不能只包含特殊字符。");
  auto folder = unique_sucai_library_dir_in(sucai_libraries_dir(), folder_name);
  if (!folder) return fail(folder.error());
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return fail_fmt("创建素材库文件目录失败：{}", ec.message());

  auto db = open_sucai_db();
  if (!db) return fail(db.error());
  const std::int64_t now = unix_micros_i64(current_unix_time());
  auto id = next_sucai_id(*db, SucaiIdFamily::Library);
  if (!id) return fail(id.error());
  // This text is what a later deletion reads back to find the folder.
  const std::string root_path = display_path(*folder);
  // ?4 is used twice, so a new library starts with equal created_at and updated_at.
  if (auto inserted = run_sucai_statement(*db,
                                          "INSERT INTO libraries (id, name, root_path, description, created_at, "
                                          "updated_at) VALUES (?1, ?2, ?3, '', ?4, ?4)",
                                          "创建素材库失败：{}", *id, trimmed, root_path, now);
      !inserted) {
    return fail(inserted.error());
  }
  // Read after the insert so that the snapshot includes the new library.
  auto status = get_sucai_db_status();
  if (!status) return fail(status.error());
  return Json{{"library_id", *id}, {"root_path", root_path}, {"status", std::move(*status)}};
}

// The root text is the key and is compared as text after trimming: "/media/a" and "/media/a/" are
// two libraries. No check is made that the folder exists.
Result<Json> upsert_sucai_library(std::string_view name, std::string_view root_path,
                                  const std::optional<std::string>& description) {
  const std::string trimmed_name(trim_unicode(name));
  const std::string trimmed_root(trim_unicode(root_path));
  if (trimmed_name.empty() || trimmed_root.empty()) return fail("素材库名称和路径不能为空。");

  auto db = open_sucai_db();
  if (!db) return fail(db.error());
  const std::int64_t now = unix_micros_i64(current_unix_time());
  // A known root yields its present id, which sends the insert below into its conflict branch; an
  // unknown root gets a new id.
  auto id = existing_or_next_sucai_id(*db, SucaiIdFamily::Library,
                                      "SELECT id FROM libraries WHERE root_path = ?1 LIMIT 1", {trimmed_root});
  if (!id) return fail(id.error());
  // created_at is not in the update list, so it keeps the time of the first save. The description
  // is replaced on every save, and leaving it out stores an empty one.
  if (auto saved = run_sucai_statement(
          *db,
          "INSERT INTO libraries (id, name, root_path, description, created_at, updated_at) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?5) ON CONFLICT(id) DO UPDATE SET name = excluded.name, "
          "root_path = excluded.root_path, description = excluded.description, updated_at = excluded.updated_at",
          "保存素材库失败：{}", *id, trimmed_name, trimmed_root, description.value_or(std::string()), now);
      !saved) {
    return fail(saved.error());
  }
  return get_sucai_db_status();
}

// A folder that is already gone is no error for remove_all, so its absence counts as success.
std::error_code remove_library_tree(const fs::path& folder) {
  std::error_code ec;
  // remove_all removes links met inside the tree as links, never what they point at.
  fs::remove_all(folder, ec);
  return ec;
}

// The remover is a parameter, so a caller can supply its own; it is called at most once, and only
// with a folder that removable_library_folder has cleared.
Result<Json> delete_sucai_library_with(std::string_view library_id, const RemoveTree& remove) {
  const std::string id(trim_unicode(library_id));
  if (id.empty()) return fail("素材库不能为空。");
  auto db = open_sucai_db();
  if (!db) return fail(db.error());
  // Read before the rows are deleted, because the root is stored in one of them.
  auto root = library_root(*db, id);
  if (!root) return fail(root.error());
  // The rows are committed from here on. A failure further down reports an error, yet the library
  // is already gone from the database and only its folder may remain.
  if (auto deleted = delete_library_rows(*db, id); !deleted) return fail(deleted.error());

  // Two separate absences end without touching the disk: no row named the id, or the folder has to
  // stay.
  if (*root) {
    auto folder = removable_library_folder(*db, **root);
    if (!folder) return fail(folder.error());
    if (*folder) {
      if (const std::error_code ec = remove(**folder)) return fail_fmt("删除素材库文件目录失败：{}", ec.message());
    }
  }
  return with_status();
}

Result<Json> delete_sucai_library(std::string_view library_id) {
  return delete_sucai_library_with(library_id, remove_library_tree);
}

Result<Json> clear_sucai_pending_sources(std::string_view library_id) {
  const std::string id(trim_unicode(library_id));
  if (id.empty()) return fail("素材库不能为空。");
  auto db = open_sucai_db();
  if (!db) return fail(db.error());

  auto select = db->prepare("SELECT 1 FROM libraries WHERE id = ?1 LIMIT 1");
  if (!select) return fail_fmt("读取素材库失败：{}", select.error());
  if (auto bound = select->bind(1, id); !bound) return fail_fmt("读取素材库失败：{}", bound.error());
  auto found = select->step();
  if (!found) return fail_fmt("读取素材库失败：{}", found.error());
  // Without this check an unknown id would look like a library with nothing to clear.
  if (!*found) return fail("素材库不存在。");
  // Ends the SELECT, which stopped at its first row and would otherwise stay open on this
  // connection during the writes below.
  select->reset();

  const std::int64_t now = unix_micros_i64(current_unix_time());
  // Sources in any other status stay in the table.
  if (auto cleared = run_sucai_statement(
          *db,
          "DELETE FROM source_materials WHERE library_id = ?1 AND status IN ('pending', 'failed', 'processing')",
          "清除待整理素材失败：{}", id);
      !cleared) {
    return fail(cleared.error());
  }
  // Must be read before the UPDATE below, which would replace the count with its own.
  const std::int64_t cleared_count = db->changes();
  // When nothing was cleared, the library keeps its old updated_at.
  if (cleared_count > 0) {
    if (auto touched = run_sucai_statement(*db, "UPDATE libraries SET updated_at = ?1 WHERE id = ?2",
                                           "更新素材库状态失败：{}", now, id);
        !touched) {
      return fail(touched.error());
    }
  }
  auto status = get_sucai_db_status();
  if (!status) return fail(status.error());
  return Json{{"cleared_count", cleared_count}, {"status", std::move(*status)}};
}

}  // namespace kanvo::material_store

// The relocation checks everything it can before it writes: the new base folder must be
// empty, writable and apart from the current base and from every library folder. Copies come
// first; storage.json and the database are changed only when every library has been copied.
#include "material_store/sucai_relocate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <set>

#include "base/paths.h"
#include "base/posix_io.h"
#include "base/sqlite.h"
#include "base/text.h"
#include "material_store/sucai_db.h"
#include "material_store/sucai_library.h"
#include "material_store/sucai_paths.h"
#include "material_store/sucai_status.h"
#include "material_store/sucai_storage.h"

namespace kanvo::material_store {

namespace fs = std::filesystem;
using sqlite::Database;

namespace {

// Guards the hook below, which one thread may replace while another is copying. Both are function
// statics, so they are built on first use.
std::mutex& fault_mutex() {
  static std::mutex mutex;
  return mutex;
}

RelocationFsFault& fault_hook() {
  static RelocationFsFault hook;
  return hook;
}

// The hook is copied under the lock and called after it is released, so a slow hook blocks nobody
// and one that replaces itself does not deadlock on the mutex. With no hook set the answer is the
// zero error code, which callers read as "go on with the real step".
std::error_code injected(RelocationFsStep step, const fs::path& path) {
  RelocationFsFault hook;
  {
    std::lock_guard lock(fault_mutex());
    hook = fault_hook();
  }
  return hook ? hook(step, path) : std::error_code();
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `target` (existing or not) would lie inside `source`, seen through links and bind
// mounts: some existing folder on the target's way up is the source folder itself.
bool holds_by_identity(const fs::path& source, const fs::path& target) {
  // For source /lib and target /lib/x/y with neither x nor y present, stat fails twice, then /lib
  // matches and the answer is true. A source that cannot be examined holds nothing.
  struct stat own {};
  if (::stat(source.c_str(), &own) != 0) return false;
  fs::path current = target;
  for (;;) {
    struct stat st {};
    if (::stat(current.c_str(), &st) == 0 && same_file(st, own)) return true;
    fs::path parent = current.parent_path();
    // The root is its own parent and a relative path runs out to an empty one; both end the climb.
    if (parent.empty() || parent == current) return false;
    current = std::move(parent);
  }
}

// One open folder of the walk: where its entries go and how far its listing has been read.
struct CopyFrame {
  fs::path target;
  fs::directory_iterator entries;
};

// One copy run. enter checks and opens a folder and pushes its frame, run advances the top frame,
// and copy_entry either copies a file or calls enter for a subfolder. A failed Status stops the
// whole run, while trouble with one entry goes to the caller's warnings, which must outlive this
// object.
class FolderCopy {
 public:
  explicit FolderCopy(std::vector<std::string>& warnings) : warnings_(warnings) {}

  // The listing is walked with a stack of open folders rather than by recursion, so a deep
  // tree cannot exhaust the thread's stack; the order is that of the recursive copy.
  Status run(const fs::path& source, const fs::path& target) {
    if (auto opened = enter(source, target); !opened) return opened;
    while (!stack_.empty()) {
      CopyFrame& frame = stack_.back();
      // A default-built iterator is the end marker, so this folder is finished and its parent
      // resumes where it stopped.
      if (frame.entries == fs::directory_iterator()) {
        stack_.pop_back();
        continue;
      }
      // Entry and target are taken by value: advancing the iterator replaces the entry it shows,
      // and copy_entry may push a frame, which can move the stack's storage and leave the frame
      // reference dangling.
      const fs::directory_entry entry = *frame.entries;
      const fs::path folder_target = frame.target;
      std::error_code ec;
      frame.entries.increment(ec);
      if (ec) {
        // The listing cannot go on past an unreadable entry.
        warnings_.push_back(fmt::format("读取素材库目录项失败，已跳过：{}", ec.message()));
        // The end marker makes the next round pop this folder; the entry already read is still
        // copied below.
        frame.entries = fs::directory_iterator();
      }
      if (auto done = copy_entry(entry, folder_target); !done) return done;
    }
    return ok();
  }

 private:
  Status enter(const fs::path& source, const fs::path& target) {
    // Asked for every subfolder too, because a bind mount below the source may lead to a folder
    // that holds the target. Without it a copy of /a into /a/b would find b in its own listing and
    // go on into /a/b/b.
    if (holds_by_identity(source, target)) {
      return fail_fmt("创建素材库目标目录失败：{}", fmt::format("{} 位于 {} 之内", display_path(target),
                                                                  display_path(source)));
    }
    // The folder is recorded before it is opened, so one whose listing fails is not tried again
    // under another name. A repeat gets no target folder, only the warning.
    if (!visited_.insert(folder_identity(source)).second) {
      warnings_.push_back(fmt::format("读取素材库目录失败，已跳过：{}，{}", display_path(source), "目录已复制过"));
      return ok();
    }
    // The target is made before the source is listed, so an empty folder is still reproduced and
    // an unreadable one leaves an empty folder behind. Failing to create stops the copy; failing
    // to list costs just this folder.
    std::error_code ec = injected(RelocationFsStep::CreateFolder, target);
    if (!ec) fs::create_directories(target, ec);
    if (ec) return fail_fmt("创建素材库目标目录失败：{}", ec.message());
    ec = injected(RelocationFsStep::ListFolder, source);
    fs::directory_iterator entries;
    if (!ec) entries = fs::directory_iterator(source, ec);
    if (ec) {
      warnings_.push_back(fmt::format("读取素材库目录失败，已跳过：{}，{}", display_path(source), ec.message()));
      return ok();
    }
    stack_.push_back({target, std::move(entries)});
    return ok();
  }

  Status copy_entry(const fs::directory_entry& entry, const fs::path& folder_target) {
    if (const std::error_code ec = injected(RelocationFsStep::ReadEntry, entry.path())) {
      warnings_.push_back(fmt::format("读取素材库目录项失败，已跳过：{}", ec.message()));
      return ok();
    }
    const fs::path target = folder_target / entry.path().filename();
    // symlink_status does not follow links, so a link to a folder or a file is neither kind below
    // and is passed over.
    std::error_code ec = injected(RelocationFsStep::ReadKind, entry.path());
    fs::file_status kind;
    if (!ec) kind = entry.symlink_status(ec);
    if (ec) {
      warnings_.push_back(fmt::format("读取素材库文件类型失败：{}，{}", display_path(entry.path()), ec.message()));
      return ok();
    }
    if (fs::is_directory(kind)) return enter(entry.path(), target);
    if (!fs::is_regular_file(kind)) return ok();
    // enter has already made this folder; creating it again does nothing when it exists and
    // restores it if it has vanished since.
    fs::create_directories(folder_target, ec);
    if (ec) return fail_fmt("创建素材文件目录失败：{}", ec.message());
    ec = injected(RelocationFsStep::CopyFile, entry.path());
    // copy_file gives the new file the source's permission bits.
    if (!ec) fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, ec);
    // The Status stays ok after a failed file, so the warning is the only sign that it was left
    // behind.
    if (ec) {
      warnings_.push_back(fmt::format("复制素材文件失败，已跳过：{}，{}", display_path(entry.path()), ec.message()));
    }
    return ok();
  }

  std::vector<std::string>& warnings_;
  std::vector<CopyFrame> stack_;
  std::set<FolderIdentity> visited_;
};

struct LibraryRow {
  std::string id;
  std::string name;
  std::string root_path;
};

// What copy_library settled for one library, kept until rewrite_move uses it. old_folder is empty
// when the stored root was unusable, though stored_root still keeps a relative root's text.
struct Move {
  std::string library_id;
  fs::path stored_root;  // the root as the database held it
  fs::path old_folder;   // the same, links resolved
  fs::path new_folder;
};

// The new base folder must list nothing at all, hidden names included.
Status check_empty(const fs::path& base) {
  // Opening the listing is enough, since the iterator leaves out "." and ".." and equals the end
  // marker only when nothing else is there. This runs before check_writable, whose probe would
  // count as content if its removal failed.
  std::error_code ec = injected(RelocationFsStep::ListFolder, base);
  fs::directory_iterator entries;
  if (!ec) entries = fs::directory_iterator(base, ec);
  if (ec) return fail_fmt("读取素材库保存目录失败：{}，{}", display_path(base), ec.message());
  if (entries != fs::directory_iterator()) return fail("请选择一个空目录作为素材库保存位置，避免与已有素材冲突。");
  return ok();
}

// Tries a real file creation, because permission bits alone do not reveal a read-only volume or a
// full disk.
Status check_writable(const fs::path& base) {
  const fs::path probe =
      base / fmt::format(".kanvo-storage-write-test-{}", static_cast<std::uint64_t>(current_unix_time().micros));
  std::error_code ec = injected(RelocationFsStep::WriteProbe, probe);
  if (!ec) {
    // O_EXCL and O_NOFOLLOW make the open fail if the name is already taken, even by a link, so no
    // existing file is opened or emptied.
    posix_io::UniqueFd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) ec = std::error_code(errno, std::system_category());
  }
  if (ec) return fail_fmt("素材库保存目录不可写，请选择有权限的目录：{}，{}", display_path(base), ec.message());
  std::error_code ignored;
  fs::remove(probe, ignored);
  return ok();
}

// Reads the whole list before any copying starts, so no query stays open during long copies. The
// order by created_at lets the oldest library choose its folder name first.
Result<std::vector<LibraryRow>> read_libraries(Database& db) {
  auto select = db.prepare("SELECT id, name, root_path FROM libraries ORDER BY created_at ASC");
  if (!select) return fail_fmt("读取素材库目录失败：{}", select.error());
  std::vector<LibraryRow> rows;
  for (;;) {
    auto row = select->step();
    if (!row) return fail_fmt("读取素材库目录失败：{}", row.error());
    if (!*row) return rows;
    rows.push_back({select->column_text(0), select->column_text(1), select->column_text(2)});
  }
}

// The first non-empty of: the old folder's last name, the library's name (both sanitised),
// the id.
std::string folder_name_for(const LibraryRow& library, const fs::path& old_folder) {
  if (const auto last = last_path_component(old_folder)) {
    std::string name = sanitize_sucai_library_folder_name(path_text(*last));
    if (!name.empty()) return name;
  }
  std::string name = sanitize_sucai_library_folder_name(library.name);
  return name.empty() ? library.id : name;
}

Result<Move> copy_library(const LibraryRow& library, const fs::path& new_base, std::vector<std::string>& warnings) {
  // A root holding a NUL would name some shorter path on disk, and a relative one whatever the
  // working folder happens to hold: both count as missing.
  const auto stored_root = path_from_text(library.root_path);
  const auto root = stored_root && stored_root->is_absolute() ? stored_root : std::nullopt;
  const fs::path old_folder = root ? canonical_or_self(*root) : fs::path();
  // Each library carries its own root, which may lie outside the current base, so the caller's
  // check of the two bases does not cover it. With new base /n, the roots /n, /n/lib and / are all
  // refused.
  if (root && (paths_are_same(old_folder, new_base) || path_is_inside(new_base, old_folder) ||
               path_is_inside(old_folder, new_base))) {
    return fail("新的保存目录不能和已有素材库目录互相包含，请选择一个空的独立目录。");
  }
  auto new_folder = unique_sucai_library_dir_in(new_base, folder_name_for(library, old_folder));
  if (!new_folder) return fail(new_folder.error());

  const bool same = root && paths_are_same(old_folder, *new_folder);
  // A root that is missing, unusable or not a folder takes the other branch: the new folder is
  // created empty, a warning is added, and the library still gets its Move so that its database
  // paths are rewritten.
  if (!same && root && is_dir_following_links(old_folder)) {
    if (auto copied = copy_sucai_dir_recursive(old_folder, *new_folder, warnings); !copied) return fail(copied.error());
  } else {
    if (!same) {
      warnings.push_back(fmt::format("素材库目录不存在，已仅同步数据库路径：{}",
                                     root ? display_path(old_folder) : utf8_lossy(library.root_path)));
    }
    std::error_code ec;
    fs::create_directories(*new_folder, ec);
    if (ec) return fail_fmt("创建素材库目录失败：{}", ec.message());
  }
  return Move{library.id, stored_root.value_or(fs::path()), old_folder, *new_folder};
}

// The stored relative path when it is not blank; else the rest of the stored path below the
// root as stored, or below the resolved root (compared as stored, not resolved); else the file
// name. The stored text comes first: a root reached through a link resolves elsewhere, and two
// libraries under one link target would otherwise both fall to their bare file names.
std::string relocated_relative_path(const std::string& path, const std::string& relative_path,
                                    const std::string& file_name, const fs::path& stored_root,
                                    const fs::path& old_folder) {
  if (!trim_unicode(relative_path).empty()) return relative_path;
  const auto stored = path_from_text(path);
  // The test for an empty root matters: an empty prefix leads every path, so an unusable root
  // would otherwise match everything.
  const auto below = [&](const fs::path& root) {
    return stored && !root.empty() && components_start_with(*stored, root);
  };
  const fs::path& prefix_root = below(stored_root) ? stored_root : old_folder;
  if (below(prefix_root)) {
    // With root /m/lib and stored path /m/lib/a/b.mp4 the iterator skips "/", "m" and "lib",
    // leaving a/b.mp4. The skip stops at the empty element of a trailing separator, as
    // components_start_with does, so /m/lib/ gives the same rest.
    auto it = stored->begin();
    for (auto prefix = prefix_root.begin(); prefix != prefix_root.end() && !prefix->empty(); ++prefix) ++it;
    std::string rest;
    for (; it != stored->end(); ++it) {
      if (it->empty()) continue;
      if (!rest.empty()) rest.push_back('/');
      rest += path_text(*it);
    }
    for (char& c : rest) {
      if (c == '\\') c = '/';
    }
    return rest;
  }
  return file_name;
}

// Runs inside the transaction of rewrite_paths and neither begins nor commits one. The values are
// passed in the order of the parameter numbers, so the id comes first although it stands last in
// the SQL.
Status rewrite_move(Database& db, const Move& move, std::int64_t now) {
  if (auto done = run_sucai_statement(db, "UPDATE libraries SET root_path = ?2, updated_at = ?3 WHERE id = ?1",
                                      "更新素材库目录失败：{}", move.library_id, display_path(move.new_folder), now);
      !done) {
    return done;
  }
  struct MaterialPath {
    std::string id;
    std::string path;
    std::string relative_path;
  };
  // New paths are gathered first and written after the query's block has ended: in SQLite, whether
  // a running SELECT sees rows updated on the same connection is undefined.
  std::vector<MaterialPath> rewritten;
  {
    auto select = db.prepare("SELECT id, path, relative_path, file_name FROM materials WHERE library_id = ?1");
    if (!select) return fail_fmt("读取素材路径失败：{}", select.error());
    if (auto bound = select->bind(1, move.library_id); !bound) return fail_fmt("读取素材路径失败：{}", bound.error());
    for (;;) {
      auto row = select->step();
      if (!row) return fail_fmt("读取素材路径失败：{}", row.error());
      if (!*row) break;
      std::string relative = relocated_relative_path(select->column_text(1), select->column_text(2),
                                                     select->column_text(3), move.stored_root, move.old_folder);
      const fs::path joined = move.new_folder / fs::path(relative);
      rewritten.push_back({select->column_text(0), display_path(joined), std::move(relative)});
    }
  }
  for (const auto& material : rewritten) {
    if (auto done = run_sucai_statement(
            db, "UPDATE materials SET path = ?2, relative_path = ?3, updated_at = ?4 WHERE id = ?1",
            "更新素材文件路径失败：{}", material.id, material.path, material.relative_path, now);
        !done) {
      return done;
    }
  }
  return ok();
}

// All libraries change together: the first failure returns before the commit. One time is taken
// for the whole batch, so every rewritten row carries the same updated_at.
Status rewrite_paths(Database& db, const std::vector<Move>& moves) {
  const std::int64_t now = unix_micros_i64(current_unix_time());
  auto tx = sqlite::ImmediateTransaction::begin(db);
  if (!tx) return fail_fmt("打开素材库保存目录事务失败：{}", tx.error());
  for (const auto& move : moves) {
    if (auto done = rewrite_move(db, move, now); !done) return done;
  }
  if (auto committed = tx->commit(); !committed) return fail_fmt("保存素材库保存目录失败：{}", committed.error());
  return ok();
}

}  // namespace

void set_relocation_fs_fault_for_testing(RelocationFsFault fault) {
  std::lock_guard lock(fault_mutex());
  fault_hook() = std::move(fault);
}

Status copy_sucai_dir_recursive(const fs::path& source, const fs::path& target, std::vector<std::string>& warnings) {
  return FolderCopy(warnings).run(source, target);
}

Result<Json> update_sucai_storage_dir(const AppHandle& app, std::string_view new_base_dir) {
  const fs::path current_base = canonical_or_self(sucai_libraries_dir());
  auto typed = normalize_sucai_storage_path(new_base_dir);
  if (!typed) return fail(typed.error());
  std::error_code ec;
  // The folder must exist before it is resolved, or canonical_or_self would return the typed text
  // and a link into the current base would go unnoticed. It is not removed again when a later
  // check refuses it.
  fs::create_directories(*typed, ec);
  if (ec) return fail_fmt("创建素材库保存目录失败：{}", ec.message());
  const fs::path new_base = canonical_or_self(*typed);

  if (paths_are_same(current_base, new_base)) return fail("新的保存目录不能和当前保存目录相同。");
  if (path_is_inside(new_base, current_base) || path_is_inside(current_base, new_base)) {
    return fail("新的保存目录不能和当前保存目录互相包含，请选择一个空的独立目录。");
  }
  if (auto empty = check_empty(new_base); !empty) return fail(empty.error());
  if (auto writable = check_writable(new_base); !writable) return fail(writable.error());

  auto db = open_sucai_db();
  if (!db) return fail(db.error());
  auto libraries = read_libraries(*db);
  if (!libraries) return fail(libraries.error());

  std::vector<std::string> warnings;
  std::vector<Move> moves;
  // The first library that fails ends the command before storage.json or the database is changed;
  // files copied so far stay in the new base.
  for (const auto& library : *libraries) {
    auto move = copy_library(library, new_base, warnings);
    if (!move) return fail(move.error());
    moves.push_back(std::move(*move));
  }

  if (auto written = write_sucai_libraries_dir(new_base); !written) return fail(written.error());
  // A refusal here is only a warning, and the paths are still rewritten.
  if (auto allowed = allow_sucai_asset_dir(app, new_base); !allowed) warnings.push_back(allowed.error());
  std::int64_t moved = 0;
  if (!moves.empty()) {
    if (auto rewritten = rewrite_paths(*db, moves); !rewritten) return fail(rewritten.error());
    for (const auto& move : moves) {
      // Counts libraries whose folder changed, including those whose old folder was missing and
      // had nothing to copy.
      if (!paths_are_same(move.old_folder, move.new_folder)) ++moved;
    }
  }

  // Both are read after the commit, so the answer shows the new base and the rewritten paths.
  auto storage = get_sucai_storage_status();
  if (!storage) return fail(storage.error());
  auto status = get_sucai_db_status();
  if (!status) return fail(status.error());
  return Json{{"moved", moved}, {"status", std::move(*status)}, {"storage", std::move(*storage)},
              {"warnings", std::move(warnings)}};
}

}  // namespace kanvo::material_store

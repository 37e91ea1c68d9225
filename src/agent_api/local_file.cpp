/*
 * Turns the path in a request's query into a file answer, a redirect or a refusal. The path is
 * resolved to its canonical form, must be a regular file that is not a secret one, and must then
 * be covered by a folder or published file that LocalFileCoverage compares by device and inode.
 * Settings, the material database and the task roots supply the candidates, and the first match
 * ends the search. Only then is the file opened, and type, size and range are settled on that one
 * descriptor, which the answer takes along for sending.
 */
#include "agent_api/local_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "agent_api/agent_paths.h"
#include "base/guarded.h"
#include "base/helpers.h"
#include "base/paths.h"
#include "base/posix_io.h"
#include "base/sqlite.h"
#include "base/text.h"
#include "material_store/sucai_db.h"
#include "material_store/sucai_paths.h"
#include "material_store/sucai_storage.h"
#include "shell/agent_context.h"

namespace kanvo::agent_api {
namespace {

namespace fs = std::filesystem;

struct LocalFileContentType {
  std::string_view extension;
  std::string_view type;
};

// Extensions are stored in lower case without the dot, as local_file_content_type looks them up. A
// type beginning with video/ or audio/ also changes the answer to a request without a range, see
// local_file_is_media.
constexpr std::array<LocalFileContentType, 13> kLocalFileContentTypes = {{
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"webp", "image/webp"},
    {"gif", "image/gif"},
    {"webm", "video/webm"},
    {"mp4", "video/mp4"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"m4a", "audio/mp4"},
    {"aac", "audio/aac"},
    {"json", "application/json; charset=utf-8"},
}};

// Missing, irregular, secret and uncovered files share this answer, so a caller cannot tell from
// it whether a file outside the covered folders exists.
AgentApiResponse local_file_not_found() { return short_error(404, "file_not_found"); }

bool local_file_is_media(std::string_view content_type) {
  return content_type.starts_with("video/") || content_type.starts_with("audio/");
}

// C0, DEL and C1 controls: a redirect carrying one could split the Location header.
bool local_file_has_control(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Whole characters are tested, not bytes: U+0085 is the two bytes C2 85 in UTF-8, while the
    // byte 80 is also the harmless second half of "À" (C3 80).
    const char32_t c = next_scalar(text, pos);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

// An unsigned decimal: one optional '+', then at least one digit, within 64 bits.
std::optional<std::uint64_t> local_file_range_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(ch - '0');
    // Tested before the multiplication, which would otherwise wrap silently. With
    // 1844674407370955161 read so far, a next digit 5 gives exactly the 64-bit maximum and passes,
    // while 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Bytes start..end of an open file as a 206 answer sent from disk; nothing when the file is
// shorter than the stretch (it shrank since the size was taken).
std::optional<AgentApiResponse> local_file_range_from_fd(std::shared_ptr<posix_io::UniqueFd> fd,
                                                         std::string_view content_type, std::uint64_t total,
                                                         std::uint64_t start, std::uint64_t end) {
  struct stat info {};
  // `end` is inclusive, so a file of 100 bytes can serve end 99 but not end 100.
  if (::fstat(fd->get(), &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) <= end) {
    return std::nullopt;
  }
  FileAnswer answer;
  answer.content_type = std::string(content_type);
  answer.status = 206;
  answer.extra_headers = {{"Accept-Ranges", "bytes"}, {"Content-Range", fmt::format("bytes {}-{}/{}", start, end, total)}};
  // The length counts both ends: 0 to 99 is 100 bytes. Sharing the descriptor keeps the file open
  // until the answer is done with it, even if its name is removed meanwhile.
  answer.stretch = FileStretch{std::move(fd), start, end - start + 1};
  return answer;
}

using LocalFileKey = std::pair<dev_t, ino_t>;

// stat follows links, so a link and its target give the same key, and so do two spellings of one
// path. A path that cannot be examined has no key and matches nothing.
std::optional<LocalFileKey> local_file_key(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return LocalFileKey{info.st_dev, info.st_ino};
}

// Decides whether the requested file is covered, root by root, cheapest first. Folder roots are
// compared by identity with the file's folders (a root reached through a link is its target);
// single files by identity first, confirmed by their canonical form.
class LocalFileCoverage {
 public:
  // `key` must belong to `canonical`; is_file relies on the two describing the same file.
  LocalFileCoverage(fs::path canonical, LocalFileKey key) : canonical_(std::move(canonical)), key_(key) {}

  // True when the root is one of the folders above the file, at whatever depth. An empty or
  // missing root covers nothing.
  bool covers_folder(const fs::path& root) {
    if (root.empty()) return false;
    const auto key = local_file_key(root);
    if (!key) return false;
    // The folder keys are collected once, at the first root that exists, so each further root
    // costs a single stat and a lookup.
    if (!ancestors_ready_) {
      ancestors_ready_ = true;
      // The canonical path has no links, so its folders are exactly the file's folders.
      for (fs::path folder = canonical_.parent_path();; folder = folder.parent_path()) {
        if (const auto folder_key = local_file_key(folder)) ancestors_.insert(*folder_key);
        // The root folder is its own parent, which ends the walk after its key was added. For
        // /a/b/c.mp4 the set holds /a/b, /a and /.
        if (folder == folder.parent_path() || folder.empty()) break;
      }
    }
    return ancestors_.contains(*key);
  }

  bool covers_folder_text(std::string_view text) {
    if (text.empty()) return false;
    const auto path = path_from_text(text);
    return path && covers_folder(*path);
  }

  // The cheap identity test turns away nearly all candidates before the costlier canonical call.
  // The second test matters for hard links: another name of the same inode passes the first but
  // resolves to a different path, and is not accepted.
  bool is_file(const fs::path& candidate) {
    if (candidate.empty()) return false;
    const auto key = local_file_key(candidate);
    if (!key || *key != key_) return false;
    std::error_code error;
    const fs::path resolved = fs::canonical(candidate, error);
    return !error && resolved == canonical_;
  }

  const fs::path& canonical() const { return canonical_; }

 private:
  fs::path canonical_;
  LocalFileKey key_;
  bool ancestors_ready_ = false;
  std::set<LocalFileKey> ancestors_;
};

// The material database, opened read-only on first use; a missing or unreadable one has no rows.
class LocalFileMaterials {
 public:
  // A failing step ends the scan like the last row does, so a database error means not covered.
  // The column text is used before the next step, which would invalidate it.
  bool covers_library_root(LocalFileCoverage& coverage) {
    if (!open()) return false;
    auto statement = db_->prepare("SELECT root_path FROM libraries");
    if (!statement) return false;
    for (;;) {
      auto row = statement->step();
      if (!row || !*row) return false;
      if (coverage.covers_folder_text(statement->column_text_view(0))) return true;
    }
  }

  // Works in two passes: rows whose text equals the requested or canonical path are checked on
  // disk at once, the others only after the scan. A direct hit thus avoids a stat for every
  // material before it, while a path spelled differently, such as through a link, is still found.
  bool covers_material_file(LocalFileCoverage& coverage, std::string_view requested_text) {
    if (!open()) return false;
    // The LEFT JOIN keeps materials without a library, whose root then reads as empty text.
    auto statement = db_->prepare(
        "SELECT m.path, m.relative_path, COALESCE(l.root_path, '') FROM materials m "
        "LEFT JOIN libraries l ON l.id = m.library_id");
    if (!statement) return false;
    const std::string canonical_text = path_text(coverage.canonical());
    std::vector<std::string> others;
    for (;;) {
      auto row = statement->step();
      if (!row || !*row) break;
      std::string full = material_store::sucai_material_full_path(
          statement->column_text_view(2), statement->column_text_view(1), statement->column_text_view(0));
      // Most pages ask for a material by the very text the library gave them.
      if (full == requested_text || full == canonical_text) {
        if (const auto path = path_from_text(full); path && coverage.is_file(*path)) return true;
      }
      others.push_back(std::move(full));
    }
    // Rows gathered before a failed step are still tried here.
    for (const std::string& text : others) {
      if (const auto path = path_from_text(text); path && coverage.is_file(*path)) return true;
    }
    return false;
  }

 private:
  // The attempt is remembered even when it fails, so the second query of a request does not try
  // again.
  bool open() {
    if (!tried_) {
      tried_ = true;
      const fs::path file = material_store::sucai_db_path();
      std::error_code error;
      if (fs::is_regular_file(file, error)) {
        if (auto db = sqlite::Database::open(file, sqlite::OpenMode::ReadOnly)) db_.emplace(std::move(*db));
      }
    }
    return db_.has_value();
  }

  bool tried_ = false;
  std::optional<sqlite::Database> db_;
};

// Returns a copy, so the lock is released before the folder is looked up on disk. An empty text
// counts as no folder in covers_folder_text.
std::string local_file_context_draft_dir(const AgentContextHandle& context) {
  if (!context) return {};
  auto locked = context->lock(shell::kAgentContextLockBroken);
  // A broken lock: the context's folder is skipped, the route itself has no lock answer.
  if (!locked) return {};
  return (*locked)->draft_output_dir;
}

// Reads the folders saved in the context file, in addition to the one held in memory. A missing
// document, "paths" object or key simply covers nothing.
bool local_file_covers_context_file_paths(LocalFileCoverage& coverage) {
  const auto document = json_file_value(agent_context_file_path());
  if (!document) return false;
  const Json* paths = json_obj(*document, "paths");
  if (paths == nullptr) return false;
  for (const std::string_view key : {"preset_dir", "draft_output_dir"}) {
    if (const auto text = json_str(*paths, key); text && coverage.covers_folder_text(*text)) return true;
  }
  return false;
}

bool local_file_visit(const std::function<void(const LocalPathVisitor&)>& walk,
                      const std::function<bool(const fs::path&)>& test) {
  if (!walk) return false;
  bool hit = false;
  walk([&](const fs::path& path) {
    // The returned value must stop the walk: if it went on after a match, the next candidate would
    // overwrite `hit`.
    hit = test(path);
    return hit;
  });
  return hit;
}

// Whether `text` names `folder` or something below it, by text alone.
bool local_file_text_below(std::string_view text, std::string_view folder) {
  while (folder.size() > 1 && folder.ends_with('/')) folder.remove_suffix(1);
  if (folder.empty() || !text.starts_with(folder)) return false;
  // The character after the folder must be a slash, so /t/job1 leads /t/job1/a.mp4 but not
  // /t/job10/a.mp4. The folder "/" needs its own test because it already ends in the slash.
  return text.size() == folder.size() || text[folder.size()] == '/' || folder == "/";
}

// The registered task folders: those whose text already leads the requested path are tried
// first, so playing a task's video does not look at every other task's folder.
bool local_file_covers_task_dir(LocalFileCoverage& coverage, std::string_view requested_text,
                                const LocalFileTaskRoots& tasks) {
  if (!tasks.task_dirs) return false;
  std::vector<fs::path> later;
  const std::string canonical_text = path_text(coverage.canonical());
  bool hit = false;
  // Matching text only decides which folder is tried first; covers_folder still has the last word.
  // A request for /t/a/../b/x.mp4 leads with /t/a by text, yet the file is not in that folder.
  tasks.task_dirs([&](const fs::path& dir) {
    const std::string& text = dir.native();
    if (local_file_text_below(requested_text, text) || local_file_text_below(canonical_text, text)) {
      hit = coverage.covers_folder(dir);
      if (hit) return true;
    }
    later.push_back(dir);
    return false;
  });
  // The remaining folders are checked after the walk has ended, and only if no early one matched.
  if (hit) return true;
  return std::any_of(later.begin(), later.end(), [&](const fs::path& dir) { return coverage.covers_folder(dir); });
}

// The order goes from single folders to a query over libraries, then the task folders, and last
// the lists of single files, which may be long. One LocalFileMaterials serves both material
// checks, so the database is opened at most once per request.
bool local_file_is_covered(LocalFileCoverage& coverage, std::string_view requested_text, const AppHandle* app,
                           const AgentContextHandle& context, const LocalFileTaskRoots& tasks) {
  if (coverage.covers_folder(app_data_dir())) return true;
  if (coverage.covers_folder(kanvo_agent_kit_dir(app))) return true;
  if (coverage.covers_folder(material_store::sucai_libraries_dir())) return true;
  if (coverage.covers_folder_text(local_file_context_draft_dir(context))) return true;
  if (local_file_covers_context_file_paths(coverage)) return true;
  LocalFileMaterials materials;
  if (materials.covers_library_root(coverage)) return true;
  if (local_file_covers_task_dir(coverage, requested_text, tasks)) return true;
  if (materials.covers_material_file(coverage, requested_text)) return true;
  return local_file_visit(tasks.task_source_files, [&](const fs::path& file) { return coverage.is_file(file); });
}

AgentApiResponse local_file_read_failed(int error) {
  return short_error(400, fmt::format("读取文件失败：{}", posix_io::errno_text(error)));
}

// With a known size the open descriptor is handed to the answer. Without one there is no length to
// announce from disk, so the content is read into memory and the descriptor closes on return.
AgentApiResponse local_file_whole(posix_io::UniqueFd fd, std::string_view content_type,
                                  std::optional<std::uint64_t> size) {
  FileAnswer answer;
  answer.content_type = std::string(content_type);
  answer.status = 200;
  answer.extra_headers = {{"Accept-Ranges", "bytes"}};
  if (size) {
    // Sent from disk: the same bytes without holding a long video in memory.
    answer.stretch = FileStretch{std::make_shared<posix_io::UniqueFd>(std::move(fd)), 0, *size};
    return answer;
  }
  if (const int error = posix_io::read_all(fd.get(), answer.body); error != 0) return local_file_read_failed(error);
  return answer;
}

}  // namespace

std::string_view local_file_content_type(const fs::path& path) {
  const std::string extension = path.extension().native();
  // Fewer than two bytes means no extension or a lone dot. For "clip.MP4" the extension is ".MP4",
  // which loses its dot and becomes "mp4"; a file named just ".mp4" has no extension and gets the
  // general type.
  if (extension.size() < 2 || !is_valid_utf8(extension)) return "application/octet-stream";
  const std::string lowered = ascii_lower(std::string_view(extension).substr(1));
  for (const auto& entry : kLocalFileContentTypes) {
    if (entry.extension == lowered) return entry.type;
  }
  return "application/octet-stream";
}

// Nothing is returned for malformed, multiple or unsatisfiable ranges alike, and the route then
// answers as if no Range header had been sent. An empty file has no valid range, and size - 1
// below would wrap for it.
std::optional<ByteRange> parse_local_file_range(std::string_view value, std::uint64_t size) {
  if (size == 0) return std::nullopt;
  std::string_view rest = trim_unicode(value);
  if (!rest.starts_with("bytes=")) return std::nullopt;
  rest.remove_prefix(6);
  if (rest.find(',') != std::string_view::npos) return std::nullopt;
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view start_text = trim_unicode(rest.substr(0, dash));
  const std::string_view end_text = trim_unicode(rest.substr(dash + 1));
  ByteRange range;
  if (start_text.empty()) {
    const auto suffix = local_file_range_number(end_text);
    if (!suffix) return std::nullopt;
    // A suffix counts from the end: with 1000 bytes, "bytes=-200" gives 800 to 999 and
    // "bytes=-5000" the whole file. "bytes=-0" gives start 1000, which the check after both
    // branches refuses.
    range.start = size - std::min(*suffix, size);
    range.end = size - 1;
  } else {
    const auto start = local_file_range_number(start_text);
    if (!start) return std::nullopt;
    range.start = *start;
    range.end = size - 1;
    if (!end_text.empty()) {
      const auto end = local_file_range_number(end_text);
      if (!end) return std::nullopt;
      // An end past the file is cut to its last byte, so "bytes=900-5000" of 1000 bytes becomes
      // 900 to 999.
      range.end = std::min(*end, size - 1);
    }
  }
  if (range.start >= size || range.start > range.end) return std::nullopt;
  // Long stretches are cut, not refused: "bytes=0-" on a 20 MiB file yields 0 to 8388607, and the
  // player asks again for what follows.
  range.end = std::min(range.end, range.start + (kLocalFileRangeLimit - 1));
  return range;
}

// Makes no coverage check and follows links, so the path must already be one that may be served.
// The caller also keeps start <= end, since the length is computed unsigned.
std::optional<AgentApiResponse> range_response_for_file(const fs::path& path, std::string_view content_type,
                                                        std::uint64_t total, std::uint64_t start, std::uint64_t end) {
  auto fd = std::make_shared<posix_io::UniqueFd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd->valid()) return std::nullopt;
  return local_file_range_from_fd(std::move(fd), content_type, total, start, end);
}

AgentApiResponse handle_agent_local_file(const AppHandle* app, const AgentContextHandle& context,
                                         std::string_view query, const HeaderMap& headers,
                                         const LocalFileTaskRoots& tasks) {
  const auto value = query_param(query, "path");
  if (!value) return short_error(400, "missing_path");
  // Web addresses are handled before any path work, because they name no local file and need no
  // coverage.
  if (value->starts_with("http://") || value->starts_with("https://")) {
    if (local_file_has_control(*value)) return short_error(400, "invalid_redirect");
    return RedirectAnswer{*value};
  }

  // A NUL cannot name a file: refused before any system call.
  const auto requested = path_from_text(*value);
  if (!requested || requested->empty()) return local_file_not_found();
  std::error_code error;
  // Resolving needs an existing file and removes links and "..", so the checks below judge the
  // real location and not the spelling of the request.
  fs::path canonical = fs::canonical(*requested, error);
  if (error) return local_file_not_found();
  struct stat info {};
  if (::stat(canonical.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return local_file_not_found();
  // Tested on the resolved path, so a link with a harmless name does not hide the file, and before
  // coverage, so lying in a covered folder does not admit it.
  if (is_secret_data_file(canonical)) return local_file_not_found();
  LocalFileCoverage coverage(canonical, LocalFileKey{info.st_dev, info.st_ino});
  if (!local_file_is_covered(coverage, *value, app, context, tasks)) return local_file_not_found();

  const std::string_view content_type = local_file_content_type(canonical);
  // The resolved path has no links left; one put in its place since is not followed.
  posix_io::UniqueFd fd(::open(canonical.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) return local_file_read_failed(errno);
  struct stat opened {};
  // Without a size neither ranges nor sending from disk can be set up, so the whole content is
  // read instead.
  if (::fstat(fd.get(), &opened) != 0) return local_file_whole(std::move(fd), content_type, std::nullopt);
  // The name may have been given to something else since the first check. O_NONBLOCK keeps the
  // open from hanging on a FIFO, and this test then turns it down.
  if (!S_ISREG(opened.st_mode)) return local_file_not_found();
  const auto size = static_cast<std::uint64_t>(opened.st_size);
  // An empty file has no last byte: size - 1 would wrap in the range arithmetic below.
  if (size == 0) return local_file_whole(std::move(fd), content_type, size);

  // Ranges are sent from disk like whole files: idle players must not hold megabytes each.
  auto shared = std::make_shared<posix_io::UniqueFd>(std::move(fd));
  if (const auto range_header = headers.find("range"); range_header != headers.end()) {
    if (const auto range = parse_local_file_range(range_header->second, size)) {
      // The descriptor is passed as a shared copy, so it is still there for the fallbacks below
      // when the file has shrunk below the range.
      if (auto answer = local_file_range_from_fd(shared, content_type, size, range->start, range->end)) {
        return std::move(*answer);
      }
    }
  }
  // Media without a usable range gets its first stretch as a 206: a 20 MiB video answers "bytes
  // 0-8388607/20971520", a shorter clip than the limit arrives complete.
  if (local_file_is_media(content_type)) {
    const std::uint64_t end = std::min(size - 1, kLocalFileRangeLimit - 1);
    if (auto answer = local_file_range_from_fd(shared, content_type, size, 0, end)) return std::move(*answer);
  }
  FileAnswer answer;
  answer.content_type = std::string(content_type);
  answer.status = 200;
  answer.extra_headers = {{"Accept-Ranges", "bytes"}};
  answer.stretch = FileStretch{std::move(shared), 0, size};
  return answer;
}

// The handler owns the task roots, while the app handle is only borrowed for the length of the
// call.
RouteHandler local_file_route(LocalFileTaskRoots tasks) {
  return [tasks = std::move(tasks)](const AgentApiCall& call) {
    return handle_agent_local_file(&call.app, call.context, call.query, call.headers, tasks);
  };
}

}  // namespace kanvo::agent_api
